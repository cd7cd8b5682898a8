/* Whole-rectangle copies against the per-pixel model, for every layout,
 * scale mode, grey option, arithmetic and a set of rectangle placements. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/cpu.h"
#include "convert/conversion.h"
#include "convert/timestamp.h"
#include "tests/convert/reference.h"

namespace {

using ref::CopyRequest;
using ref::Destination;
using ref::Frame;

// x, y, w and h count source pixels, and RunCase scales them for the doubled modes. The
// destination position is used as given, and offset moves the start of the buffer to vary its
// alignment.
struct Placement {
    uint32_t x, y, w, h, destinationX, destinationY, offset;
};

// Each entry stays inside the 37 by 29 frames it is used with: the fourth ends at column 1 + 34 =
// 35 and row 4 + 24 = 28.
const Placement kPlacements[] = {
    {0, 0, 37, 29, 0, 0, 0}, /* whole frame */
    {3, 5, 21, 17, 5, 3, 1}, /* odd origin, odd size, odd destination */
    {2, 2, 19, 13, 2, 1, 2}, /* even origin, odd size */
    {1, 4, 34, 24, 1, 0, 3}, /* odd x, even y */
    {0, 1, 32, 2, 3, 2, 0},  /* odd first row, then a lone last row */
    {6, 0, 7, 1, 0, 0, 2},   /* one row */
};

// The time-stamp setting is shared by the process, so each test runs with it at 1 and puts it back
// to 0 afterwards.
class ConvertTest : public ::testing::Test {
  protected:
    void SetUp() override { velk::OverrideTimestampAvailable(1); }
    void TearDown() override { velk::OverrideTimestampAvailable(0); }
};

// Compares the whole buffers, including padding and the bytes around the rectangle, so stray
// writes are found as well as wrong pixels. Positions count from the base address: a byte just
// before it is reported as -1, in row 0 at column byte -1.
std::string FirstDifference(const Destination &got, const Destination &want) {
    for (size_t i = 0; i < got.bytes.size(); ++i) {
        if (got.bytes[i] != want.bytes[i]) {
            long rel = long(i) - long(got.offset);
            char text[160];
            std::snprintf(text, sizeof text, "byte %ld (row %ld, column byte %ld): got %d want %d",
                          rel, rel / got.pitch, rel % got.pitch, got.bytes[i], want.bytes[i]);
            return text;
        }
    }
    return "";
}

/* Runs one copy through CopyToBuffer and the model; returns the first
 * difference, empty when they agree. */
std::string RunCase(Frame &f, uint32_t mode, uint32_t type, uint32_t extraFlags, const Placement &p,
                    uint32_t cpuMask = velk::CpuMask()) {
    // Mode 7 is not a mode of the movie. The movie then stays at mode 0, and the request carries
    // ScaleModeMask in its flags instead.
    f.SetMode(mode == 7 ? 0 : mode);
    const bool wide = mode == 3 || mode == 4 || mode == 5;
    const bool tall = mode == 1 || mode == 2 || mode == 4 || mode == 5;
    // The rectangle is given in scaled pixels, so that each mode covers the same source pixels.
    // With both directions doubled, 21 by 17 at 3,5 becomes 42 by 34 at 6,10.
    CopyRequest q{type,
                  extraFlags | (mode == 7 ? ScaleModeMask : 0u) | CopyAll,
                  p.destinationX,
                  p.destinationY,
                  p.x * (wide ? 2 : 1),
                  p.y * (tall ? 2 : 1),
                  p.w * (wide ? 2 : 1),
                  p.h * (tall ? 2 : 1)};
    // Wide enough for a doubled row at four bytes per pixel plus the destination shift. A width of
    // 37 gives (74 + 16) * 4 + 3 = 363, and the odd pitch makes successive rows start at different
    // alignments.
    const int32_t pitch = int32_t((2 * f.fileWidth + 16) * 4 + 3);
    const uint32_t rows = 2 * f.fileHeight + 8;
    Destination got = ref::MakeDestination(pitch, rows, p.offset);
    // Copied before anything is written, so both buffers hold the same background and untouched
    // bytes compare equal.
    Destination want = got;
    ref::ModelCopyRect(f, q, want);
    // CopyFrame takes the processor mask as its last argument, which lets a case run at a chosen
    // kernel level.
    uint32_t result =
        velk::CopyFrame(f.movie.get(), got.Base(), pitch, rows, q.destinationX, q.destinationY, q.x,
                        q.y, q.w, q.h, q.type | q.flags, cpuMask);
    if (result != 0) return "unexpected late result";
    return FirstDifference(got, want);
}

TEST_F(ConvertTest, EveryLayoutModeGreyAndArithmeticMatchesModel) {
    Frame withAlpha(37, 29, true, 1);
    Frame plain(37, 29, false, 2);
    int failures = 0;
    std::string levels = ref::ForEachPackedLevel([&](const char *level, uint32_t cpuMask) {
        for (uint32_t type = 1; type <= 14; ++type)
            for (uint32_t mode = 0; mode <= 7; ++mode)
                for (uint32_t grey = 0; grey < 2; ++grey)
                    for (uint32_t scalar = 0; scalar < 2; ++scalar)
                        for (const Placement &p : kPlacements)
                            for (Frame *f : {&withAlpha, &plain}) {
                                // The frame without alpha is run only for types 5 to 8, which
                                // keeps the large number of combinations down.
                                if (f == &plain && (type < 5 || type > 8)) continue;
                                uint32_t extra = (grey ? uint32_t(Grayscale) : 0u) |
                                                 (scalar ? uint32_t(NoMmx) : 0u);
                                std::string diff = RunCase(*f, mode, type, extra, p, cpuMask);
                                // The count goes up for each differing case, but only the first
                                // ten are printed. The check after the loops still fails on any of
                                // them.
                                if (!diff.empty() && ++failures <= 10)
                                    ADD_FAILURE()
                                        << level << " type " << type << " mode " << mode << " grey "
                                        << grey << " scalar " << scalar << " rect " << p.x << ","
                                        << p.y << " " << p.w << "x" << p.h << " at "
                                        << p.destinationX << "," << p.destinationY
                                        << (f == &plain ? " no alpha" : "") << ": " << diff;
                            }
    });
    EXPECT_EQ(failures, 0);
    // Without this the test could pass on a machine where no packed level ran at all.
    EXPECT_NE(levels.find("sse2"), std::string::npos);
}

/* Wide enough rows that every vector width runs full steps and a tail. */
TEST_F(ConvertTest, WideRowsMatchModelAtEveryKernelLevel) {
    // 203 pixels are six runs of 32 and a tail of 11. The second placement starts at an odd column
    // and on a shifted buffer, so the full steps also run from there.
    Frame f(203, 6, true, 9);
    const Placement wide[] = {{0, 0, 203, 6, 0, 0, 0}, {1, 1, 200, 5, 3, 0, 1}};
    int failures = 0;
    ref::ForEachPackedLevel([&](const char *level, uint32_t cpuMask) {
        for (uint32_t type = 1; type <= 14; ++type)
            for (uint32_t mode : {0u, 1u, 3u, 4u})
                for (uint32_t grey = 0; grey < 2; ++grey)
                    for (const Placement &p : wide) {
                        std::string diff =
                            RunCase(f, mode, type, grey ? uint32_t(Grayscale) : 0u, p, cpuMask);
                        if (!diff.empty() && ++failures <= 10)
                            ADD_FAILURE() << level << " type " << type << " mode " << mode
                                          << " grey " << grey << ": " << diff;
                    }
    });
    EXPECT_EQ(failures, 0);
}

TEST_F(ConvertTest, RevisionPreHExchangesRedAndBlueAndYuvPlanes) {
    Frame f(37, 29, false, 3);
    int failures = 0;
    for (uint32_t type : {1u, 3u, 10u, 13u, 14u})
        for (uint32_t scalar = 0; scalar < 2; ++scalar)
            for (const Placement &p : kPlacements) {
                // The revision flag goes in with the request, so the copy and the model both
                // receive it, and the comparison covers the exchange in scalar and packed
                // arithmetic.
                std::string diff =
                    RunCase(f, 0, type, RevisionPreH | (scalar ? uint32_t(NoMmx) : 0u), p);
                if (!diff.empty() && ++failures <= 5)
                    ADD_FAILURE() << "type " << type << ": " << diff;
            }
    EXPECT_EQ(failures, 0);
}

/* Every (luma, U) and (luma, V) pairing through a whole-row main run, so the
 * packed lanes meet every table value; the luma > 235 lanes must show the
 * uncapped packed luma. */
TEST_F(ConvertTest, PackedArithmeticCoversEveryLumaChromaPairing) {
    // 128 by 512 luma pixels give 64 by 256 chroma samples, each shared by a 2 by 2 luma square.
    // One chroma row keeps U fixed at i while its 64 squares of four carry all 256 luma values.
    Frame f(128, 512, false, 4);
    for (uint32_t i = 0; i < 256; ++i)
        for (uint32_t j = 0; j < 64; ++j) {
            f.Second(j, i) = uint8_t(i);                 /* U */
            // Down a column, V passes through all 256 values while the four lumas stay the same,
            // so each luma also meets each V. The step of 37 varies V along the row: in row 0,
            // column 1 pairs V 37 with lumas 4 to 7.
            f.First(j, i) = uint8_t((i + 37 * j) & 255); /* V */
            for (uint32_t k = 0; k < 4; ++k)
                f.Luma(2 * j + (k & 1), 2 * i + (k >> 1)) = uint8_t(4 * j + k);
        }
    ref::ForEachPackedLevel([&](const char *level, uint32_t cpuMask) {
        for (uint32_t type : {3u, 1u, 10u, 7u})
            for (uint32_t scalar = 0; scalar < 2; ++scalar) {
                EXPECT_EQ(RunCase(f, 0, type, scalar ? uint32_t(NoMmx) : 0u,
                                  {0, 0, 128, 512, 0, 0, 0}, cpuMask),
                          "")
                    << level << " type " << type << " scalar " << scalar;
            }
    });
    /* Spot values from the definitions: luma 255 with neutral chroma. */
    Frame white(16, 2, false, 5);
    for (uint32_t x = 0; x < 16; ++x) white.Luma(x, 0) = white.Luma(x, 1) = 255;
    // A chroma value of 128 adds nothing to any colour, so the output shows the luma expansion
    // alone. A 16 by 2 frame has a single chroma row of 8 samples.
    for (uint32_t x = 0; x < 8; ++x) white.First(x, 0) = white.Second(x, 0) = 128;
    uint8_t out[2][128];
    for (uint32_t scalar = 0; scalar < 2; ++scalar) {
        // A pitch of 64 is exactly 16 pixels of four bytes, so the two rows fill the 128 bytes of
        // each buffer.
        CopyToBuffer(white.movie.get(), out[scalar], 64, 2, 0, 0, 0, 0, 16, 2,
                     SurfaceBgrx32 | CopyAll | (scalar ? uint32_t(NoMmx) : 0u));
    }
    EXPECT_EQ(out[1][0], 254); /* table luma saturates at 254 */
    EXPECT_EQ(out[0][0], 255); /* packed luma 278 clamps to 255 */
}

TEST_F(ConvertTest, BottomUpBufferReceivesFrameRightSideUp) {
    Frame f(20, 10, false, 6);
    for (uint32_t type : {2u, 3u, 10u, 13u}) {
        const int32_t pitch = 20 * 4;
        Destination top = ref::MakeDestination(pitch, 10, 0), bottom = top;
        CopyToBuffer(f.movie.get(), top.Base(), pitch, 10, 0, 0, 0, 0, 20, 10, type | CopyAll);
        /* Given its first byte, a bottom-up buffer holds the picture's last row first. */
        CopyToBuffer(f.movie.get(), bottom.Base(), -pitch, 10, 0, 0, 0, 0, 20, 10, type | CopyAll);
        // Row r of the top-down buffer must equal row 9 - r of the other, so row 0 is found in the
        // last one. Only the picture bytes are compared, because narrower layouts do not fill the
        // 80-byte pitch.
        for (uint32_t r = 0; r < 10; ++r)
            EXPECT_EQ(0, std::memcmp(top.Base() + r * pitch, bottom.Base() + (9 - r) * pitch,
                                     20 * ref::BytesPerPixel(int(type))))
                << "type " << type << " row " << r;
    }
}

TEST_F(ConvertTest, EmptyOrInvalidRequestsWriteNothing) {
    Frame f(20, 10, false, 7);
    Destination d = ref::MakeDestination(80, 10, 0);
    const std::vector<uint8_t> before = d.bytes;
    struct Case {
        uint32_t x, y, w, h, flags;
    } cases[] = {
        {0, 0, 0, 10, SurfaceBgrx32},
        {0, 0, 20, 0, SurfaceBgrx32},
        {20, 0, 5, 5, SurfaceBgrx32},
        {0, 10, 5, 5, SurfaceBgrx32},
        {0, 0, 20, 10, 0},
        {0, 0, 20, 10, CopyAll},
    };
    // The cases are an empty width, an empty height, an origin just past the right or bottom edge,
    // and flags without a layout. A copy made in time returns 0 as well, so it is the unchanged
    // buffer that proves nothing was written.
    for (const Case &c : cases) {
        EXPECT_EQ(CopyToBuffer(f.movie.get(), d.Base(), 80, 10, 0, 0, c.x, c.y, c.w, c.h, c.flags),
                  0u);
        EXPECT_EQ(d.bytes, before);
    }
    // A null movie or a null buffer must be turned away with 0 before either is used.
    EXPECT_EQ(CopyToBuffer(nullptr, d.Base(), 80, 10, 0, 0, 0, 0, 20, 10, SurfaceBgrx32), 0u);
    EXPECT_EQ(CopyToBuffer(f.movie.get(), nullptr, 80, 10, 0, 0, 0, 0, 20, 10, SurfaceBgrx32), 0u);
    /* Doubled-width movie: a 1-pixel request scales to 0 source pixels. */
    f.SetMode(3);
    EXPECT_EQ(
        CopyToBuffer(f.movie.get(), d.Base(), 80, 10, 0, 0, 0, 0, 1, 10, SurfaceBgrx32 | CopyAll),
        0u);
    EXPECT_EQ(d.bytes, before);
}

TEST_F(ConvertTest, YuvOddDestinationStartsOnePixelRightAndLosesOne) {
    Frame f(16, 2, false, 8);
    for (uint32_t type : {13u, 14u}) {
        Destination d = ref::MakeDestination(64, 2, 0);
        const std::vector<uint8_t> before = d.bytes;
        CopyToBuffer(f.movie.get(), d.Base(), 64, 2, 1, 0, 0, 0, 16, 2, type | CopyAll);
        /* Pixels 0-1 of the destination are untouched; source pixels 0..13
         * land at destination 2..15 (odd width 15 drops its last pixel). */
        EXPECT_EQ(0, std::memcmp(d.Base(), before.data() + d.offset, 4));
        // The layouts take two bytes per pixel, so destination pixel 2 starts at byte 4. Type 13
        // has luma in the even bytes and type 14 in the odd ones, which puts the second luma at
        // byte 6 or 7.
        const uint8_t y0 = f.Luma(0, 0), y1 = f.Luma(1, 0);
        EXPECT_EQ(d.Base()[4 + (type == 14 ? 1 : 0)], y0);
        EXPECT_EQ(d.Base()[4 + (type == 14 ? 3 : 2)], y1);
        // Byte 32 is destination pixel 16, the first one after the shortened run, so the copy must
        // stop before it.
        EXPECT_EQ(0, std::memcmp(d.Base() + 32, before.data() + d.offset + 32, 4));
    }
}

} // namespace

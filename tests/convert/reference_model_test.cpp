/* Frame conversion against an independent per-pixel model of the colour
 * arithmetic (table and packed) and of whole-rectangle copies, and the
 * changed-region split against an independent greedy model. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/clock.h"
#include "convert/conversion.h"
#include "convert/timestamp.h"
#include "tests/convert/reference.h"
#include "velk/convert.h"
#include "velk/movie.h"

namespace {

/* ---- independent model of the pixel arithmetic ---- */

int Clamp(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}
// Luma below 16 counts as 16 and luma above 235 as 235, then the distance from 16 is scaled by
// 38154/32768 and rounded down. So 16 gives 0, and 235 gives 219 * 38154 >> 15 = 254, one short of
// what Grey returns for it.
int LumaTab(int y) {
    return (std::min(std::max(y - 16, 0), 219) * 38154) >> 15;
}
// 4 * 19077 over 65536 is the same ratio as 38154 over 32768, so the result equals LumaTab up to
// 235. At 255 it is 278 against 254 there, and the surplus still counts when a negative chroma
// term is added before the clamp.
int LumaPacked(int y) {
    return (std::max(y - 16, 0) * 4 * 19077) >> 16;
} /* uncapped above 235 */
// The division truncates toward zero, where a right shift would round down: coefficient 66101 with
// sample 127 gives -2, not -3. A sample of 128 contributes nothing.
int Contribution(int coefficient, int sample) {
    return coefficient * (sample - 128) / 32768;
}
int Grey(int y) {
    return y <= 16 ? 0 : y >= 235 ? 255 : (y - 16) * 255 / 219;
}

// Width and bit position of the blue, green and red fields of a 16-bit pixel, then the constants
// of packed grey: k scales luma straight to a grey level, max caps that level, and multiplying by
// m copies it into all three fields.
struct Field16 {
    int bw, bp, gw, gp, rw, rp, k, max, m;
};
// Call it for types 7 and up only, since the default case answers with the layout of type 12.
// Where a field is wider than the grey level, m puts the level in the field's top bits: 0x0841
// starts green at bit 6 although the field starts at bit 5.
Field16 FieldsOf(int type) {
    switch (type) {
    case 7:
        return {4, 0, 4, 4, 4, 8, 4769, 15, 0x0111};
    case 8:
    case 9:
        return {5, 0, 5, 5, 5, 10, 9538, 31, 0x0421};
    case 10:
        return {5, 0, 6, 5, 5, 11, 9538, 31, 0x0841};
    case 11:
        return {6, 0, 5, 6, 5, 11, 9538, 31, 0x0842};
    default:
        return {6, 0, 6, 6, 4, 12, 4769, 15, 0x1104};
    }
}

// Types 13 and 14 would also get 2 here, but the YUV branch of the rectangle test counts its two
// bytes per pixel itself.
int Bpp(int type) {
    return type <= 2 ? 3 : type <= 6 ? 4 : 2;
}

/* One RGB-family pixel. u: byte of plane A (second plane, or first with
 * RevisionPreH), v: byte of plane B; the tables are reordered with preH. */
std::vector<uint8_t> Pixel(int type, int y, int u, int v, int a, bool alphaPlane, bool grey,
                           bool packed, bool preH) {
    int r = 0, g = 0, b = 0;
    uint32_t p16 = 0;
    const bool sixteen = type >= 7;
    const Field16 f = sixteen ? FieldsOf(type) : Field16{};
    // Keeps the top bits of an 8-bit value without rounding, so the value must already be clamped
    // to 0..255. For example, 254 in five bits at position 10 becomes 31 << 10 = 0x7c00.
    auto field = [](int value, int width, int pos) {
        return uint32_t(value >> (8 - width)) << pos;
    };
    if (grey) {
        // Packed grey does not go through 8 bits for the 16-bit layouts. With type 10 and luma 235
        // the level is 31 and the pixel 31 * 0x0841 = 0xffdf, while packing the 8-bit value 254
        // would also set the lowest green bit and give 0xffff.
        if (packed) {
            r = g = b = Clamp(LumaPacked(y));
            if (sixteen)
                p16 = uint32_t(std::min((std::max(y - 16, 0) * f.k) >> 16, f.max) * f.m) & 0xffff;
        } else {
            r = g = b = Grey(y);
        }
    } else {
        const int l = packed ? LumaPacked(y) : LumaTab(y);
        /* Working tables: normal (CbBlue, CbGreen | CrGreen, CrRed) or reversed. */
        const int blueA = preH ? 52299 : 66101, greenA = preH ? -26639 : -12837;
        // With preH the coefficients change places as well as the planes, so blue is scaled by
        // what is otherwise red's factor. At luma 16 and u = 255, blue is 256 before clamping in
        // the normal order and 202 in the reversed one.
        const int greenB = preH ? -12837 : -26639, redB = preH ? 66101 : 52299;
        b = Clamp(l + Contribution(blueA, u));
        // Each chroma term is truncated on its own before the sum. At u = v = 127 both green terms
        // are 0, whereas one division of the combined product would give 1.
        g = Clamp(l + Contribution(greenA, u) + Contribution(greenB, v));
        r = Clamp(l + Contribution(redB, v));
    }
    // Packed grey has already filled p16; building it again from r, g and b would lose the
    // difference in the low bits.
    if (sixteen && !(grey && packed))
        p16 = field(b, f.bw, f.bp) | field(g, f.gw, f.gp) | field(r, f.rw, f.rp);
    const int alpha = alphaPlane ? a : 0;
    switch (type) {
    case 1:
        return {uint8_t(b), uint8_t(g), uint8_t(r)};
    case 2:
        return {uint8_t(r), uint8_t(g), uint8_t(b)};
    case 3:
        return {uint8_t(b), uint8_t(g), uint8_t(r), 0};
    case 4:
        return {uint8_t(r), uint8_t(g), uint8_t(b), 0};
    case 5:
        return {uint8_t(b), uint8_t(g), uint8_t(r), uint8_t(alpha)};
    case 6:
        return {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(alpha)};
    default:
        break;
    }
    // Four alpha bits go above the three 4-bit colour fields, which end at bit 11. Type 8 has room
    // for one bit only, so alpha 128 and up sets bit 15 and anything lower leaves it clear.
    if (alphaPlane && type == 7) p16 |= uint32_t(alpha & 0xf0) << 8;
    if (alphaPlane && type == 8) p16 = (p16 & 0x7fff) | (uint32_t(alpha & 0x80) << 8);
    // The 16-bit pixel is stored low byte first.
    return {uint8_t(p16), uint8_t(p16 >> 8)};
}

/* ---- a hand-built Movie around planes we fill ---- */

struct TestFrame {
    // Width and height are the unscaled picture size; pitch and rows are that size rounded up to
    // whole 16x16 blocks.
    uint32_t width, height, pitch, rows;
    // The planes vector holds luma, then the first and second chroma plane; the map has one byte
    // per block. Movie keeps raw pointers into these vectors, so they must not be resized, nor the
    // frame copied, while the movie is in use.
    std::vector<uint8_t> planes, alpha, map;
    Movie movie{};

    TestFrame(uint32_t w, uint32_t h, bool withAlpha) : width(w), height(h) {
        // Half the size, rounded up, is raised to a multiple of 8, which makes the luma plane a
        // multiple of 16. A 77x45 picture gets 40x24 chroma samples, pitch 80, 48 rows and 5 * 3 =
        // 15 blocks.
        const uint32_t cw = ((w + 1) / 2 + 7) & ~7u, ch = ((h + 1) / 2 + 7) & ~7u;
        pitch = 2 * cw, rows = 2 * ch;
        planes.assign(size_t(pitch) * rows * 3 / 2, 0);
        if (withAlpha) alpha.assign(size_t(pitch) * rows, 0);
        const uint32_t blocks = (pitch / 16) * (rows / 16);
        map.assign(blocks + 16, 0);
        movie.Width = w, movie.Height = h, movie.FileWidth = w, movie.FileHeight = h;
        movie.LumaPitch = pitch, movie.LumaRows = rows, movie.ChromaWidth = cw,
        movie.ChromaHeight = ch;
        // Both frame buffers are the same memory, so the picture read does not depend on which of
        // them is current.
        movie.FrameBuffers[0] = movie.FrameBuffers[1] = planes.data();
        if (withAlpha) movie.AlphaBuffers[0] = movie.AlphaBuffers[1] = alpha.data();
        movie.BlockMap = map.data();
        movie.BlockColumns = pitch / 16;
        movie.BlockCount = blocks;
        movie.DirtyRectCount = -1;
    }
    // The mode goes into the flag bits from 28 up. The movie size is worked out from the stored
    // picture size and not from its own last value, so repeated calls do not double it again. Mode
    // 6 leaves both dimensions as they are.
    void SetMode(uint32_t mode) {
        movie.Flags = (movie.Flags & ~ScaleModeMask) | (mode << 28);
        const bool wide = mode == 3 || mode == 4 || mode == 5,
                   tall = mode == 1 || mode == 2 || mode == 4 || mode == 5;
        movie.Width = width * (wide ? 2 : 1);
        movie.Height = height * (tall ? 2 : 1);
    }
    uint8_t &Luma(uint32_t x, uint32_t y) { return planes[size_t(y) * pitch + x]; }
    uint8_t &First(uint32_t cx, uint32_t cy) {
        return planes[size_t(pitch) * rows + size_t(cy) * (pitch / 2) + cx];
    }
    // A chroma plane takes a quarter of the luma size, so the second one starts at 5/4 of it: for
    // pitch 80 and 48 rows, the first is at byte 3840 and the second at 4800.
    uint8_t &Second(uint32_t cx, uint32_t cy) {
        return planes[size_t(pitch) * rows * 5 / 4 + size_t(cy) * (pitch / 2) + cx];
    }
    // Valid only for a frame built with alpha; otherwise the vector is empty.
    uint8_t &Alpha(uint32_t x, uint32_t y) { return alpha[size_t(y) * pitch + x]; }
};

class ReferenceModel : public ::testing::Test {
  protected:
    void SetUp() override {
        velk::OverrideTimestampAvailable(1);
    } /* lead A, duplicate: deterministic */
    // The override outlives the fixture object, so it is put back to 0 for the tests that follow.
    void TearDown() override { velk::OverrideTimestampAvailable(0); }
};

/* Every luma value against fixed chroma samples at the table extremes, for
 * every RGB-like layout, both arithmetics, grey, alpha and RevisionPreH. The
 * 256-pixel rows run entirely through the main routines. */
TEST_F(ReferenceModel, ColourArithmeticEveryLumaAtChromaExtremes) {
    TestFrame f(256, 2, true);
    const int samples[][2] = {{128, 128}, {0, 0},   {255, 255}, {0, 255},
                              {255, 0},   {1, 254}, {127, 129}, {16, 240}};
    // One counter serves all levels and samples, so at most eight mismatches are printed while
    // every one is counted.
    int failures = 0;
    ref::ForEachPackedLevel([&](const char *level, uint32_t cpuMask) {
        for (auto [u, v] : samples) {
            // Column x holds luma x and alpha 255 - x. The two are never equal, so a mix-up of the
            // planes shows at every column.
            for (uint32_t x = 0; x < 256; ++x)
                for (uint32_t r = 0; r < 2; ++r)
                    f.Luma(x, r) = uint8_t(x), f.Alpha(x, r) = uint8_t(255 - x);
            for (uint32_t preH = 0; preH < 2; ++preH) {
                for (uint32_t cx = 0; cx < 128;
                     ++cx) { /* plane A is the second plane unless RevisionPreH */
                    // The value u goes to whichever plane is read as plane A, which lets the model
                    // take u and v unchanged for both plane orders. Both luma rows share chroma
                    // row 0, so no other row needs filling.
                    f.Second(cx, 0) = uint8_t(preH ? v : u);
                    f.First(cx, 0) = uint8_t(preH ? u : v);
                }
                for (int type = 1; type <= 12; ++type)
                    for (uint32_t packed = 0; packed < 2; ++packed)
                        for (uint32_t grey = 0; grey < 2; ++grey) {
                            std::vector<uint8_t> out(256 * 4 * 2, 0xCC);
                            // Packed arithmetic has no flag of its own here: it is asked for by
                            // leaving NoMmx out, and cpuMask then selects the level.
                            const uint32_t flags = uint32_t(type) | CopyAll |
                                                   (packed ? 0u : uint32_t(NoMmx)) |
                                                   (grey ? uint32_t(Grayscale) : 0u) |
                                                   (preH ? uint32_t(RevisionPreH) : 0u);
                            velk::CopyFrame(&f.movie, out.data(), 256 * 4, 2, 0, 0, 0, 0, 256, 2,
                                            flags, cpuMask);
                            const bool alphaPlane = type >= 5 && type <= 8;
                            for (uint32_t row = 0; row < 2; ++row)
                                for (int y = 0; y < 256; ++y) {
                                    // The column index doubles as the luma value, so the expected
                                    // pixel is computed from y without reading the frame.
                                    std::vector<uint8_t> want = Pixel(
                                        type, y, u, v, 255 - y, alphaPlane, grey, packed, preH);
                                    const uint8_t *got = out.data() + row * 1024 + y * Bpp(type);
                                    if (std::memcmp(got, want.data(), want.size()) != 0 &&
                                        ++failures <= 8)
                                        ADD_FAILURE()
                                            << level << " type " << type << " packed " << packed
                                            << " grey " << grey << " preH " << preH << " y " << y
                                            << " u " << u << " v " << v << ": got " << int(got[0])
                                            << "," << int(got[1]) << " want " << int(want[0]) << ","
                                            << int(want[1]);
                                }
                        }
            }
        }
    });
    EXPECT_EQ(failures, 0);
}

/* Whole-rectangle copies of random rectangles, destinations, alignments and
 * both buffer directions against a per-pixel model: every source pixel (or
 * pair, for the YUV layouts) lands at its place with the chroma of its own
 * 2x2 cell. Luma is kept <= 235 so the packed colour routines must agree
 * with the table arithmetic everywhere; grey runs with the tables only. */
TEST_F(ReferenceModel, RandomRectanglesMatchPerPixelModel) {
    // The fixed seed makes each run repeat the same rounds. Every draw depends on those before it,
    // so adding or moving one changes all later cases.
    std::mt19937 rng(5);
    TestFrame withAlpha(77, 45, true), plain(77, 45, false);
    for (TestFrame *f : {&withAlpha, &plain}) {
        for (auto &b : f->planes) b = uint8_t(rng());
        for (auto &b : f->alpha) b = uint8_t(rng());
        for (uint32_t i = 0; i < f->pitch * f->rows; ++i)
            f->planes[i] = uint8_t(f->planes[i] % 236);
    }
    int failures = 0;
    for (int round = 0; round < 3000; ++round) {
        TestFrame &f = round % 5 == 0 ? plain : withAlpha;
        // Mode 7 stands for a frame left in mode 0 whose copy flags carry the whole ScaleModeMask;
        // the model expects no scaling from it.
        const uint32_t type = 1 + rng() % 14, mode = rng() % 8;
        const bool grey = rng() % 3 == 0, packed = !grey && rng() % 2, preH = rng() % 4 == 0,
                   up = rng() % 3 == 0;
        f.SetMode(mode == 7 ? 0 : mode);
        const uint32_t colF = (mode == 3 || mode == 4 || mode == 5) ? 2 : 1;
        // The rectangle lies inside the 77x45 picture and is never empty. Sizes are in source
        // pixels and are multiplied by the scale factors for the call.
        const uint32_t x = rng() % 77, y = rng() % 45, w = 1 + rng() % (77 - x),
                       h = 1 + rng() % (45 - y);
        uint32_t dx = rng() % 9, dy = rng() % 5;
        // 98 rows hold the tallest case, 90 doubled rows starting at row 4. The random start
        // offset and the pitch, which need not be a multiple of 4, vary the alignment of the rows.
        const uint32_t offset = rng() % 4, H = 2 * 45 + 8;
        const int32_t P = int32_t((2 * 77 + 10) * 4 + rng() % 4);
        // Both buffers start with the same filler and are compared whole, so a byte written
        // outside the expected area fails the round too.
        std::vector<uint8_t> got(size_t(P) * H + 16, 0x3C);
        std::vector<uint8_t> want = got;
        uint8_t *base = got.data() + offset;
        const uint32_t flags = type | CopyAll | (mode == 7 ? ScaleModeMask : 0u) |
                               (packed ? 0u : uint32_t(NoMmx)) | (grey ? uint32_t(Grayscale) : 0u) |
                               (preH ? uint32_t(RevisionPreH) : 0u);
        CopyToBuffer(&f.movie, base, up ? -P : P, H, dx, dy, x * colF, y * (f.movie.Height / 45),
                     w * colF, h * (f.movie.Height / 45), flags);

        /* The model. Rows: top-down index d is at rowStart(d). */
        uint8_t *wbase = want.data() + offset;
        // With a negative pitch the picture's top row is the last one in memory: d = 0 lies at 97
        // * P from the start.
        auto rowStart = [&](int64_t d) { return wbase + (up ? (int64_t(H) - 1 - d) : d) * P; };
        int64_t shift = 0; /* bytes the layout's first pixel is moved by the YUV entry */
        uint32_t sx0 = x, sw = w;
        const bool yuv = type == 13 || type == 14;
        if (yuv) {
            // The alignment is taken from the buffer the copy really wrote to, since the model's
            // own buffer may sit at a different address.
            const uintptr_t at =
                reinterpret_cast<uintptr_t>(base + (up ? (int64_t(H) - 1 - dy) * P : 0));
            // The two changes cancel out for the position, as (dx + 1) * 2 - 2 = dx * 2, but they
            // flip the parity of dx and so decide what is dropped below.
            if ((at & 3) == 2) shift = -2, dx += 1;
            // YUV pixels go in pairs that must start at an even column on both sides. With dx = 3,
            // sx0 = 5 and ten pixels, this leaves dx = 4, sx0 = 6 and nine pixels, and the mask
            // then cuts the unpaired last one to leave eight.
            if (dx & 1)
                dx += 1, sx0 += sx0 & 1, sw -= 1;
            else if (sx0 & 1)
                sx0 += 1, sw -= 1;
            sw &= ~1u;
        }
        // Mode 6 reads every second luma row and writes every second destination row. For y = 5
        // and h = 7 it takes rows 4, 6 and 8, with chroma rows 2, 2 and 4.
        const uint32_t y0 = mode == 6 ? y / 2 : y, hr = mode == 6 ? h / 2 : h;
        const uint32_t cp = f.pitch / 2;
        const uint8_t *first = f.planes.data() + size_t(f.pitch) * f.rows,
                      *second = first + size_t(cp) * (f.rows / 2);
        const uint8_t *A = preH ? first : second, *B = preH ? second : first;
        for (uint32_t k = 0; k < hr; ++k) {
            const uint32_t lr = mode == 6 ? 2 * (y0 + k) : y0 + k;             /* luma row */
            const uint32_t cr = mode == 6 ? 2 * ((y0 + k) / 2) : (y0 + k) / 2; /* chroma row */
            // Modes 1 and 4 write each source row twice; modes 2, 5 and 6 write it once and skip
            // the next row, which must keep its filler.
            std::vector<int64_t> drows;
            if (mode == 1 || mode == 4)
                drows = {dy + 2 * k, dy + 2 * k + 1};
            else if (mode == 2 || mode == 5 || mode == 6)
                drows = {dy + 2 * k};
            else
                drows = {dy + k};
            for (uint32_t i = 0; i < sw; ++i) {
                const uint32_t c = sx0 + i, ci = cr * cp + c / 2;
                const uint8_t luma = f.Luma(c, lr);
                if (yuv) {
                    // Without column doubling two source pixels share one four-byte group, so odd
                    // ones were written with their neighbour. With doubling, each pixel fills a
                    // group alone, its luma used twice.
                    if (colF == 1 && (i & 1)) continue;
                    const uint8_t u = grey ? 0x80 : A[ci], v = grey ? 0x80 : B[ci];
                    const uint8_t y1 = colF == 1 ? f.Luma(c + 1, lr) : luma;
                    const uint8_t pair[4] = {type == 14 ? u : luma, type == 14 ? luma : u,
                                             type == 14 ? v : y1, type == 14 ? y1 : v};
                    for (int64_t d : drows)
                        std::memcpy(rowStart(d) + shift + int64_t(dx + i * colF) * 2, pair, 4);
                    continue;
                }
                const bool alphaPlane = !f.alpha.empty() && type >= 5 && type <= 8;
                std::vector<uint8_t> px =
                    Pixel(int(type), luma, A[ci], B[ci], alphaPlane ? f.Alpha(c, lr) : 0,
                          alphaPlane, grey, packed, preH);
                for (int64_t d : drows)
                    for (uint32_t k2 = 0; k2 < colF; ++k2)
                        std::memcpy(rowStart(d) + int64_t(dx + i * colF + k2) * Bpp(int(type)),
                                    px.data(), px.size());
            }
        }
        // For YUV types the printed destination column is dx after the pairing adjustments, not
        // the one passed to the copy.
        if (got != want && ++failures <= 8) {
            size_t i = 0;
            while (got[i] == want[i]) ++i;
            ADD_FAILURE() << "round " << round << " type " << type << " mode " << mode << " grey "
                          << grey << " packed " << packed << " preH " << preH << " up " << up
                          << " rect " << x << "," << y << " " << w << "x" << h << " dest " << dx
                          << "," << dy << " offset " << offset << ": first difference at byte "
                          << int64_t(i) - int64_t(offset);
        }
    }
    EXPECT_EQ(failures, 0);
}

/* ---- independent model of the changed-region rectangles ---- */

struct R {
    int32_t l, t, w, h;
    bool operator==(const R &o) const { return l == o.l && t == o.t && w == o.w && h == o.h; }
};

/* Tight box of the marked blocks inside in (16-aligned). */
bool Box(const std::vector<uint8_t> &map, uint32_t stride, R in, R &out) {
    // c1 stays -1 if no block is marked; the function then returns false and leaves out untouched.
    // Blocks in columns 2 to 4 of row 1 give {32, 16, 48, 16}.
    int32_t c0 = 1 << 30, c1 = -1, r0 = 1 << 30, r1 = -1;
    for (int32_t r = in.t / 16; r < (in.t + in.h) / 16; ++r)
        for (int32_t c = in.l / 16; c < (in.l + in.w) / 16; ++c)
            if (map[size_t(r) * stride + c])
                c0 = std::min(c0, c), c1 = std::max(c1, c), r0 = std::min(r0, r),
                r1 = std::max(r1, r);
    if (c1 < 0) return false;
    out = {16 * c0, 16 * r0, 16 * (c1 - c0 + 1), 16 * (r1 - r0 + 1)};
    return true;
}

struct Cut {
    // Area saved by replacing the rectangle with the two boxes; it stays 0 when the rectangle is a
    // single block and cannot be cut.
    int64_t gain = 0;
    R a{}, b{};
};
Cut Best(const std::vector<uint8_t> &map, uint32_t stride, R r) {
    Cut v, hz;
    auto area = [](R x) { return int64_t(x.w) * x.h; };
    if (r.w >= 32) {
        // The cut is at the middle, rounded up to a block edge: a width of 48 splits into 32 and
        // 16. The rectangle is itself a tight box, so its outer columns are marked and neither
        // half comes out empty.
        int32_t s = (r.w / 2 + 15) / 16 * 16;
        Box(map, stride, {r.l, r.t, s, r.h}, v.a),
            Box(map, stride, {r.l + s, r.t, r.w - s, r.h}, v.b);
        v.gain = area(r) - area(v.a) - area(v.b);
    }
    if (r.h >= 32) {
        int32_t s = (r.h / 2 + 15) / 16 * 16;
        Box(map, stride, {r.l, r.t, r.w, s}, hz.a),
            Box(map, stride, {r.l, r.t + s, r.w, r.h - s}, hz.b);
        hz.gain = area(r) - area(hz.a) - area(hz.b);
    }
    // On a tie the cut into left and right halves wins.
    return v.gain < hz.gain ? hz : v;
}

std::vector<R> ModelRects(const std::vector<uint8_t> &map, uint32_t pitch, uint32_t rows,
                          uint32_t width, uint32_t height, uint32_t mode, bool stretched) {
    const uint32_t stride = pitch / 16;
    std::vector<R> work(1);
    if (!Box(map, stride, {0, 0, int32_t(pitch), int32_t(rows)}, work[0])) return {};
    if (stretched) {
        // A stretched display gets the whole block-aligned frame as one rectangle, provided at
        // least one block is marked.
        work[0] = {0, 0, int32_t(pitch), int32_t(rows)};
    } else {
        std::vector<Cut> cuts{Best(map, stride, work[0])};
        while (work.size() < 8) {
            size_t pick = 0;
            // The strict comparison keeps the earliest rectangle on equal gains. Together with the
            // slots chosen below, this fixes which one is split next.
            for (size_t i = 1; i < cuts.size(); ++i)
                if (cuts[i].gain > cuts[pick].gain) pick = i;
            if (cuts[pick].gain <= 0) break;
            // Taken as a copy, because the slot is overwritten and the vector may move its storage
            // below. The first box replaces its parent and the second goes to the end, keeping
            // cuts and work in step.
            const Cut c = cuts[pick];
            work[pick] = c.a;
            work.push_back(c.b);
            cuts[pick] = Best(map, stride, work[pick]);
            cuts.push_back(Best(map, stride, work.back()));
        }
    }
    // Orders by top, then left, in one integer key, which holds as long as left stays below 65536.
    std::stable_sort(work.begin(), work.end(),
                     [](R a, R b) { return (a.t << 16) + a.l < (b.t << 16) + b.l; });
    for (R &r : work) {
        if (mode == 3 || mode == 4 || mode == 5) r.l *= 2, r.w *= 2;
        if (mode == 1 || mode == 2 || mode == 4 || mode == 5) r.t *= 2, r.h *= 2;
        // Blocks may reach past the picture: at width 150 the last one starts at 144 and is cut to
        // 6 pixels. Clipping follows the scaling because width and height are the scaled size.
        if (uint32_t(r.l + r.w) > width) r.w = int32_t(width) - r.l;
        if (uint32_t(r.t + r.h) > height) r.h = int32_t(height) - r.t;
    }
    return work;
}

TEST_F(ReferenceModel, DirtyRectsMatchIndependentGreedySplitOnRandomMaps) {
    std::mt19937 rng(11);
    const uint32_t sizes[][2] = {{150, 100}, {320, 240}, {72, 200}, {640, 48}};
    int failures = 0;
    for (int round = 0; round < 400; ++round) {
        const auto [w, h] = sizes[round % 4];
        TestFrame f(w, h, false);
        const uint32_t mode = std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}[rng() % 7];
        f.SetMode(mode);
        f.movie.LastCopyFlags = mode << 28;
        const uint32_t density = 1 + rng() % 12;
        // Two rounds in three mark 2 to 24 percent of the blocks, the third 8 to 96 percent, so
        // both sparse and crowded maps occur.
        for (uint32_t i = 0; i < f.movie.BlockCount; ++i)
            f.map[i] = (rng() % 100) < density * (round % 3 ? 2 : 8);
        const bool stretched = rng() % 8 == 0;
        // The model runs before the call, so it sees the map exactly as filled.
        const std::vector<R> want =
            ModelRects(f.map, f.pitch, f.rows, f.movie.Width, f.movie.Height, mode, stretched);
        const uint32_t n = ComputeDirtyRects(stretched ? DisplayStretched : 0u, &f.movie);
        std::vector<R> got;
        for (uint32_t i = 0; i < n; ++i)
            got.push_back({f.movie.DirtyRects[i].Left, f.movie.DirtyRects[i].Top,
                           f.movie.DirtyRects[i].Width, f.movie.DirtyRects[i].Height});
        // The comparison includes the order of the rectangles, so the model's sorting counts as
        // well as its boxes.
        if (got != want && ++failures <= 5)
            ADD_FAILURE() << "round " << round << " size " << w << "x" << h << " mode " << mode
                          << ": got " << got.size() << " rects, want " << want.size();
    }
    EXPECT_EQ(failures, 0);
}

} // namespace

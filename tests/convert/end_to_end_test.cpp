/* Through the engine: encode a small movie, open it, decode every frame and
 * copy it out; the copies must match the model applied to the decoded planes,
 * whole and through the changed blocks of each frame. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "convert/timestamp.h"
#include "encoder/encoder.h"
#include "tests/convert/reference.h"
#include "velk/playback.h"

namespace {

// Checks the whole path from encoder to surface copy: RunMovie writes a source, encodes it, opens
// the result and, frame by frame, compares CopyToBuffer with ModelCopyRect run on a shadow Frame
// that receives the decoded planes. This map carries the full copy for each surface type from one
// frame to the next; a changed-blocks copy laid over it must equal the new full copy. It relies on
// frames being visited in order and is emptied between movies, whose buffers differ in size.
std::map<uint32_t, std::vector<uint8_t>> lastCopy;

struct MovieCloser {
    void operator()(Movie *m) const { CloseMovie(m); }
};

/* A still picture with a small square moving over it, so that most blocks
 * stay unchanged from frame to frame. */
void WriteSource(const std::string &path, uint32_t w, uint32_t h, uint32_t frames) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fprintf(f, "YUV4MPEG2 W%u H%u F30:1 Ip A1:1 C420jpeg\n", w, h);
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> y(w * h), u(cw * ch), v(cw * ch);
    for (uint32_t t = 0; t < frames; ++t) {
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) {
                // The square is 12 pixels wide and moves 8 per frame, so at t = 2 it covers
                // columns 16 to 27. Its 240 stands clear of the background, which stays within 20
                // to 219; chroma does not depend on t.
                const bool square = c >= 8 * t && c < 8 * t + 12 && r >= 4 && r < 16;
                y[r * w + c] = uint8_t(square ? 240 : 20 + (c * 3 + r * 2) % 200);
            }
        for (uint32_t r = 0; r < ch; ++r)
            for (uint32_t c = 0; c < cw; ++c) {
                u[r * cw + c] = uint8_t(60 + (c * 5) % 120);
                v[r * cw + c] = uint8_t(200 - (r * 7) % 150);
            }
        std::fputs("FRAME\n", f);
        std::fwrite(y.data(), 1, y.size(), f);
        std::fwrite(u.data(), 1, u.size(), f);
        std::fwrite(v.data(), 1, v.size(), f);
    }
    std::fclose(f);
}

void RunMovie(uint32_t scaleMode, char revision, bool alpha) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string tag = "velk_convert_e2e_" + std::to_string(scaleMode) + revision;
    const std::string path = (dir / (tag + ".vlk")).string(),
                      source = (dir / (tag + ".y4m")).string();
    WriteSource(source, 70, 50, 4);
    velk::EncoderOptions o;
    o.Input = source;
    // The Y4M source carries only Y, U and V, so the movie with alpha takes its frames from the
    // test pattern, set to the same 70x50 size and 4 frames.
    o.TestPattern = alpha;
    o.PatternWidth = 70;
    o.PatternHeight = 50;
    o.PatternFrames = 4;
    o.PatternAlpha = alpha;
    o.PatternTone = false;
    o.ScaleMode = scaleMode;
    o.Revision = revision;
    o.Threads = 1;
    o.Output = path;
    std::string error;
    ASSERT_TRUE(velk::EncodeMovie(o, nullptr, &error)) << error;
    std::unique_ptr<Movie, MovieCloser> movie(
        OpenMovie(path.c_str(), NoThreads | (alpha ? uint32_t(WantAlpha) : 0u)));
    ASSERT_TRUE(movie) << LastError();
    Movie *m = movie.get();
    ASSERT_EQ(m->Flags & ScaleModeMask, scaleMode << 28);

    ref::Frame shadow(m->FileWidth, m->FileHeight, alpha, 1);
    bool someUnchanged = false;
    // The memcpy calls below use the shadow's sizes, so both sides must share one plane layout:
    // 70x50 gives a luma pitch of 80 and 64 rows, 7680 bytes with chroma.
    ASSERT_EQ(shadow.lumaPitch, m->LumaPitch);
    for (uint32_t frame = 1; frame <= m->FrameCount; ++frame) {
        ASSERT_EQ(DecodeFrame(m), 0u);
        if (frame > 1) someUnchanged |= std::memchr(m->BlockMap, 0, m->BlockCount) != nullptr;
        if (alpha) someUnchanged = true; /* the test pattern changes everywhere */
        const uint32_t cur = m->CurrentBuffer & 1;
        std::memcpy(shadow.planes.data(), m->FrameBuffers[cur], shadow.planes.size());
        if (alpha) std::memcpy(shadow.alpha.data(), m->AlphaBuffers[cur], shadow.alpha.size());
        // The model reads mode, revision and grey from the shadow movie's Flags, so they must be
        // mirrored before it runs.
        shadow.SetMode(scaleMode, m->Flags & (RevisionPreH | Grayscale));
        for (uint32_t type : {2u, 5u, 10u, 13u}) {
            const uint32_t bpp = uint32_t(ref::BytesPerPixel(int(type)));
            // The 8 extra bytes per row keep the fill pattern, and whole buffers are compared, so
            // a write past the end of a row fails the test.
            const int32_t pitch = int32_t(m->Width * bpp + 8);
            ref::Destination got = ref::MakeDestination(pitch, m->Height, 0), want = got,
                             blocks = got;
            // With NoMmx the model uses the table formulas for each pixel; the engine calls get
            // the same flag, or rounding would differ.
            ref::ModelCopyRect(shadow, {type, CopyAll | NoMmx, 0, 0, 0, 0, m->Width, m->Height},
                               want);
            CopyToBuffer(m, got.Base(), pitch, m->Height, 0, 0, 0, 0, m->Width, m->Height,
                         type | CopyAll | NoMmx);
            EXPECT_EQ(got.bytes, want.bytes) << "frame " << frame << " type " << type;
            /* Changed blocks over the previous frame's copy give the whole copy. */
            if (frame > 1) {
                blocks.bytes = lastCopy[type];
                CopyToBuffer(m, blocks.Base(), pitch, m->Height, 0, 0, 0, 0, m->Width, m->Height,
                             type | NoMmx);
                EXPECT_EQ(blocks.bytes, got.bytes) << "blocks, frame " << frame << " type " << type;
            }
            lastCopy[type] = got.bytes;
        }
        NextFrame(m);
    }
    EXPECT_TRUE(someUnchanged) << "no frame left a block unchanged";
    // The movie is closed before its file is removed, since some systems refuse to delete an open
    // file.
    movie.reset();
    std::filesystem::remove(path);
    std::filesystem::remove(source);
}

TEST(EndToEnd, DecodedFramesCopyLikeTheModel) {
    velk::OverrideTimestampAvailable(1);
    for (auto [mode, revision, alpha] :
         {std::tuple{0u, 'i', false}, std::tuple{4u, 'i', true}, std::tuple{2u, 'g', false}}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " revision " + revision);
        lastCopy.clear();
        RunMovie(mode, revision, alpha);
    }
    velk::OverrideTimestampAvailable(0);
}

} // namespace

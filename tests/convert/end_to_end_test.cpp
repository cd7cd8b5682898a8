/* Through the engine: encode a small movie, open it, decode every frame and
 * copy it out; the copies must match the model applied to the decoded planes,
 * whole and through the changed blocks of each frame. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>
#include <string>

#include "convert/cpu_features.h"
#include "encoder/encoder.h"
#include "tests/convert/reference.h"
#include "velk/playback.h"

namespace {

std::map<uint32_t, std::vector<uint8_t>> lastCopy;

struct MovieCloser {
    void operator()(Movie *m) const { CloseMovie(m); }
};

void RunMovie(uint32_t scaleMode, char revision, bool alpha) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("velk_convert_e2e_" + std::to_string(scaleMode) + revision + ".vlk"))
                                 .string();
    velk::EncoderOptions o;
    o.TestPattern = true;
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
    std::unique_ptr<Movie, MovieCloser> movie(OpenMovie(path.c_str(), NoThreads | (alpha ? uint32_t(WantAlpha) : 0u)));
    ASSERT_TRUE(movie) << LastError();
    Movie *m = movie.get();
    ASSERT_EQ(m->Flags & ScaleModeMask, scaleMode << 28);

    ref::Frame shadow(m->FileWidth, m->FileHeight, alpha, 1);
    bool someUnchanged = false;
    ASSERT_EQ(shadow.lumaPitch, m->LumaPitch);
    for (uint32_t frame = 1; frame <= m->FrameCount; ++frame) {
        ASSERT_EQ(DecodeFrame(m), 0u);
        if (frame > 1) someUnchanged |= std::memchr(m->BlockMap, 0, m->BlockCount) != nullptr;
        const uint32_t cur = m->CurrentBuffer & 1;
        std::memcpy(shadow.planes.data(), m->FrameBuffers[cur], shadow.planes.size());
        if (alpha) std::memcpy(shadow.alpha.data(), m->AlphaBuffers[cur], shadow.alpha.size());
        shadow.SetMode(scaleMode, m->Flags & (RevisionPreH | Grayscale));
        for (uint32_t type : {2u, 5u, 10u, 13u}) {
            const uint32_t bpp = uint32_t(ref::BytesPerPixel(int(type)));
            const int32_t pitch = int32_t(m->Width * bpp + 8);
            ref::Destination got = ref::MakeDestination(pitch, m->Height, 0), want = got, blocks = got;
            ref::ModelCopyRect(shadow, {type, CopyAll | NoMmx, 0, 0, 0, 0, m->Width, m->Height}, want);
            CopyToBuffer(m, got.Base(), pitch, m->Height, 0, 0, 0, 0, m->Width, m->Height, type | CopyAll | NoMmx);
            EXPECT_EQ(got.bytes, want.bytes) << "frame " << frame << " type " << type;
            /* Changed blocks over the previous frame's copy give the whole copy. */
            if (frame > 1) {
                blocks.bytes = lastCopy[type];
                CopyToBuffer(m, blocks.Base(), pitch, m->Height, 0, 0, 0, 0, m->Width, m->Height, type | NoMmx);
                EXPECT_EQ(blocks.bytes, got.bytes) << "blocks, frame " << frame << " type " << type;
            }
            lastCopy[type] = got.bytes;
        }
        NextFrame(m);
    }
    EXPECT_TRUE(someUnchanged) << "no frame left a block unchanged";
    movie.reset();
    std::filesystem::remove(path);
}

TEST(EndToEnd, DecodedFramesCopyLikeTheModel) {
    velk::OverrideTimestampAvailable(1);
    for (auto [mode, revision, alpha] : {std::tuple{0u, 'i', false}, std::tuple{4u, 'i', true}, std::tuple{2u, 'g', false}}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " revision " + revision);
        lastCopy.clear();
        RunMovie(mode, revision, alpha);
    }
    velk::OverrideTimestampAvailable(0);
}

} // namespace

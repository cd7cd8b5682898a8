/* A movie's decoders take their kernels from the movie's flags: NoMmx
 * keeps every track's transforms on the scalar code. */
#include <gtest/gtest.h>

#include "audio/audio_decoder.h"
#include "audio/fft_simd.h"
#include "base/cpu.h"
#include "engine/movie_fixture.h"
#include "fake_sound.h"
#include "velk/movie.h"

namespace {

using namespace velk;

TEST(OpenMovie, TrackDecodersUseTheMaskOfTheOpenFlags) {
    ASSERT_TRUE(SetSoundSystem(test::ScriptedSoundGetter, nullptr));
    // The scripted settings are shared by the whole process, so they are set back to defaults
    // before the open; a value left by another test would otherwise reach this track.
    test::ScriptedSoundSettings() = test::ScriptedSoundConfig{};
    test::MovieFixture f;
    f.Tracks = {{4096, 22050 | TrackFormatMode1 | TrackFormat16Bit | TrackFormatStereo, 0}};
    f.AddFrame(test::FramePacket({test::NoAudio()}, {1, 2, 3, 4}), true);
    test::TempFile file(f.Build());
    for (uint32_t flags : {0u, uint32_t(NoMmx)}) {
        Movie *m = OpenMovie(file.Path(), NoThreads | flags);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->PlayingTrackCount, 1u);
        ASSERT_NE(m->Tracks[0].Decoder, nullptr);
        const auto *decoder = static_cast<const AudioDecoder *>(m->Tracks[0].Decoder);
        // With flags 0 the expected pointer is looked up from the mask of the running processor
        // instead of being fixed, so the check holds on any machine. With NoMmx it must be null.
        EXPECT_EQ(decoder->Kernels, flags ? nullptr : FftKernelsFor(CpuMask())) << flags;
        CloseMovie(m);
    }
}

} // namespace

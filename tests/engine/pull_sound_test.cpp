/* The pull back end: device sizes and start threshold, discard on restart,
 * underrun reporting, and a whole movie pulled from a second thread at
 * irregular intervals while the engine plays it with both workers running. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "generated_movie.h"
#include "schedule_harness.h"
#include "velk/playback.h"
#include "velk/pull_sound.h"
#include "velk/stats.h"

namespace velk::test {
namespace {

/* A hand-opened pull track inside a minimal Movie record. */
struct PullFixture {
    Movie M{};
    AudioTrack Track{};
    explicit PullFixture(uint32_t frameCount, uint32_t rate = 22050, uint32_t channels = 2) {
        M.FrameCount = frameCount;
        M.FrameRateNumerator = 30;
        M.FrameRateDenominator = 1;
        M.Tracks = &Track;
        M.PlayingTrackCount = 1;
        EXPECT_EQ(GetPullSystem(nullptr)(&Track, rate, 8, channels, 0, &M), 1u);
    }
    ~PullFixture() { Track.SoundClose(&Track); }
    /* Feeds samples counting up from `first`, in whole areas; returns the
     * number of 16-bit samples fed. */
    uint32_t Feed(int16_t first, uint32_t maxSamples) {
        uint32_t fed = 0;
        while (fed < maxSamples && Track.SoundReady(&Track)) {
            void *area;
            uint32_t size;
            if (!Track.SoundGetBuffer(&Track, &area, &size)) break;
            uint32_t n = std::min(size / 2, maxSamples - fed);
            auto *out = static_cast<int16_t *>(area);
            for (uint32_t i = 0; i < n; ++i) out[i] = int16_t(first + fed + i);
            Track.SoundSubmit(&Track, n * 2);
            fed += n;
        }
        return fed;
    }
};

TEST(PullSound, SizesThresholdOrderAndUnderrun) {
    PullFixture f(300);
    /* 22050 Hz stereo 16-bit: chunk 4410 -> 4608, buffer 52920 -> 53248. */
    EXPECT_EQ(f.Track.SubmitUnit, 4608u);
    EXPECT_EQ(f.Track.DeviceBits, 16u) << "always 16-bit, even for an 8-bit track";
    EXPECT_EQ(f.Track.DeviceChannels, 2u);
    EXPECT_EQ(f.Track.SoundSetList, nullptr);
    uint32_t rate = 0, channels = 0;
    ASSERT_EQ(PullTrackFormat(&f.M, 0, &rate, &channels), 1u);
    EXPECT_EQ(rate, 22050u);
    EXPECT_EQ(channels, 2u);

    std::vector<int16_t> out(2000, 77);
    EXPECT_EQ(f.Feed(0, 20000), 20000u);
    EXPECT_EQ(PullSoundAvailable(&f.M, 0), 0u) << "not started below the threshold";
    EXPECT_EQ(PullSound(&f.M, 0, out.data(), 1000), 0u);
    EXPECT_EQ(out[0], 0) << "silence while not started";
    EXPECT_EQ(f.Track.Underrun, 0u);

    /* Threshold reached (the whole buffer): pulls give the samples in order. */
    EXPECT_EQ(f.Feed(20000, 6624), 6624u);
    EXPECT_EQ(PullSoundAvailable(&f.M, 0), 53248u / 4);
    ASSERT_EQ(PullSound(&f.M, 0, out.data(), 1000), 1000u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(out[i], int16_t(i)) << i;
    EXPECT_EQ(f.Track.Underrun, 0u);

    /* Paused: nothing is taken. */
    EXPECT_EQ(f.Track.SoundPause(&f.Track, 1), 1u);
    EXPECT_EQ(PullSound(&f.M, 0, out.data(), 1000), 0u);
    EXPECT_EQ(f.Track.SoundPause(&f.Track, 0), 0u);
    ASSERT_EQ(PullSound(&f.M, 0, out.data(), 10), 10u);
    EXPECT_EQ(out[0], 2000);

    /* Asking for more than is queued: what there is, silence, an underrun. */
    const uint32_t left = PullSoundAvailable(&f.M, 0);
    std::vector<int16_t> big((left + 100) * 2, 5);
    EXPECT_EQ(PullSound(&f.M, 0, big.data(), left + 100), left);
    EXPECT_EQ(big[left * 2 - 1], int16_t(53248 / 2 - 1));
    EXPECT_EQ(big[left * 2], 0);
    EXPECT_EQ(f.Track.Underrun, 1u);
}

TEST(PullSound, RestartDiscardsQueuedSoundAndWaitsForTheThreshold) {
    /* 10 frames at 30 fps of 11025 Hz mono: the whole sound (7350 bytes) is
     * below the buffer (13312), so it starts once all of it is fed. */
    PullFixture f(10, 11025, 1);
    f.Feed(100, 3000);
    EXPECT_EQ(PullSoundAvailable(&f.M, 0), 0u);
    f.Feed(100, 3675 - 3000 + 1000);
    EXPECT_GT(PullSoundAvailable(&f.M, 0), 0u);

    EXPECT_EQ(f.Track.SoundSetOn(&f.Track, 0), 0u);
    EXPECT_EQ(f.Track.SoundReady(&f.Track), 0u) << "a stopped track takes nothing";
    EXPECT_EQ(f.Track.SoundSetOn(&f.Track, 1), 1u);
    /* The consumer's next look gives the discarded space back. */
    EXPECT_EQ(PullSoundAvailable(&f.M, 0), 0u) << "restarted empty";
    f.Feed(-5000, 3675);
    std::vector<int16_t> out(3675);
    ASSERT_EQ(PullSound(&f.M, 0, out.data(), 3675), 3675u);
    EXPECT_EQ(out[0], -5000) << "sound queued before the restart was discarded";
    EXPECT_EQ(out[3674], -5000 + 3674);
}

TEST(PullSound, NonPullTracksAndNullArguments) {
    Movie m{};
    AudioTrack t{};
    m.Tracks = &t;
    m.PlayingTrackCount = 1;
    int16_t buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(PullSound(&m, 0, buffer, 2), 0u);
    EXPECT_EQ(PullSound(&m, 1, buffer, 2), 0u);
    EXPECT_EQ(PullSound(nullptr, 0, buffer, 2), 0u);
    EXPECT_EQ(PullSoundAvailable(&m, 0), 0u);
    EXPECT_EQ(PullTrackFormat(&m, 0, nullptr, nullptr), 0u);
}

/* The application's audio thread: pulls what is queued in chunks of random
 * size at random intervals, never more than it was told is there. */
void Puller(Movie *m, std::atomic<bool> &stop, std::atomic<uint64_t> &pulledFrames,
            std::vector<int16_t> &got) {
    std::mt19937 random(1234);
    std::vector<int16_t> chunk;
    while (!stop.load()) {
        uint32_t want = std::min<uint32_t>(PullSoundAvailable(m, 0), 1 + random() % 3000);
        if (want) {
            chunk.assign(size_t(want) * 2, 0);
            uint32_t n = PullSound(m, 0, chunk.data(), want);
            got.insert(got.end(), chunk.begin(), chunk.begin() + n * 2);
            pulledFrames += n;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    }
}

TEST(PullSound, EveryDecodedSampleIsPulledOnceInOrder) {
    using namespace generated;
    if (!SetSoundSystem(GetPullSystem, nullptr))
        GTEST_SKIP() << "another sound back end already opened tracks in this process";
    const GeneratedMovie gen = GenerateMovie(0);
    MovieFile file(gen.Stream);
    FakeClock clock(1000);
    Movie *m = OpenMovie(file.Path.c_str(), 0);
    ASSERT_NE(m, nullptr) << LastError();
    ASSERT_EQ(m->PlayingTrackCount, 1u);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> pulled{0};
    std::vector<int16_t> got;
    std::thread audio(Puller, m, std::ref(stop), std::ref(pulled), std::ref(got));
    /* Video time may run at most 200 ms ahead of the sound pulled, as if a
     * real device were consuming it. */
    auto pulledMs = [&] { return uint32_t(pulled.load() * 1000 / Rate); };
    for (uint32_t f = 1; f <= Frames; ++f) {
        while (ShouldWait(m)) {
            if (FakeClock::Now() - 1000 < pulledMs() + 200)
                FakeClock::Advance(1);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_EQ(DecodeFrame(m), 0u) << f;
        if (f < Frames) NextFrame(m);
    }
    /* The tail: past the last full frame partial units are fed too. */
    const uint64_t expected = gen.Pcm.size() / 4;
    for (int idle = 0, i = 0; idle < 300 && i < 10000; ++i) {
        const uint64_t before = pulled.load();
        FeedSound(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        idle = pulled.load() == before ? idle + 1 : 0;
    }
    stop = true;
    audio.join();
    PlaybackSummary s;
    GetSummary(m, &s);
    CloseMovie(m);

    EXPECT_EQ(s.SoundSkips, 0u);
    ASSERT_GE(got.size() * 2, gen.Pcm.size()) << "pulled " << pulled.load() << " of " << expected;
    const size_t silence = got.size() * 2 - gen.Pcm.size();
    for (size_t i = 0; i < silence / 2; ++i) ASSERT_EQ(got[i], 0) << "prefill at " << i;
    EXPECT_EQ(std::memcmp(got.data() + silence / 2, gen.Pcm.data(), gen.Pcm.size()), 0)
        << "samples pulled out of order, twice or not at all";
}

} // namespace
} // namespace velk::test

/* Starting and stopping sound: silence priming, the five-minute resync on
 * return to frame 1, underrun recovery and its locks, pause, and a device
 * that refuses to restart. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/worker.h"
#include "schedule_harness.h"
#include "velk/playback.h"

namespace velk::test {
namespace {

// Builds `count` tracks with a 1024-byte ring and 300 bytes of prefill each, over `frames` tiny
// frames. The default lastFullFrame is the largest 32-bit value, so no frame number of these short
// movies lies past it unless a test passes its own limit.
HandMovieDesc Tracks(uint32_t count, uint32_t frames = 4, uint32_t lastFullFrame = 0xFFFFFFFF) {
    HandMovieDesc desc;
    desc.AudioTrackCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        HandTrack t;
        t.FileTrack = i;
        t.RingSize = 1024;
        t.PrefillBytes = 300;
        t.LastFullFrame = lastFullFrame;
        desc.Tracks.push_back(t);
    }
    for (uint32_t f = 0; f < frames; ++f) {
        // Four zero bytes make a packet size of 0 with no sample blocks after it, so a decoded
        // frame brings the ring no samples that could blur the fill levels checked later.
        std::vector<Bytes> audio(count, Bytes{0, 0, 0, 0});
        desc.Frames.push_back(Frame(audio, {static_cast<uint8_t>(f)}));
    }
    return desc;
}

// Lays out a ring by hand, wrapping at RingSize: offset 50 with 100 bytes puts ReadPos at 50 and
// WritePos at 150. The value 0x55 is not silence, so leftovers show up in a comparison with zeros.
// The offset must lie below RingSize and the byte count must not exceed it.
void Fill(AudioTrack &t, uint32_t offset, uint32_t bytes) {
    t.ReadPos = t.Ring + offset;
    for (uint32_t i = 0; i < bytes; ++i) t.Ring[(offset + i) % t.RingSize] = 0x55;
    t.WritePos = t.Ring + (offset + bytes) % t.RingSize;
    t.RingFill = bytes;
}

TEST(ScheduleSound, StopEmptiesEveryRingAndPrimesItWithSilence) {
    FakeClock clock(1000);
    StubDecoders stubs;
    HandMovie m(Tracks(2));
    m.PlayFrame();
    // The 100 old bytes differ from the prefill in number, value and place. A stop that merely
    // topped the ring up, or left the positions alone, would fail the checks below. The new
    // ReadPos is offset 1024 - 300 = 724.
    for (uint32_t i = 0; i < 2; ++i) Fill(m.Track(i), 50, 100);
    EXPECT_EQ(SetSoundRunning(m.Get(), 0), 0u);
    EXPECT_EQ(m->SoundRunning, 0u);
    for (uint32_t i = 0; i < 2; ++i) {
        AudioTrack &t = m.Track(i);
        EXPECT_EQ(t.RingFill, 300u) << i;
        EXPECT_EQ(t.WritePos, t.Ring) << i;
        EXPECT_EQ(t.ReadPos, t.RingEnd - 300) << i; /* wrapped below the ring */
        EXPECT_EQ(m.RingContent(i), Bytes(300, 0)) << i;
        EXPECT_EQ(m.Device(i).SetOnFlags, (std::vector<uint32_t>{0})) << i;
    }
    EXPECT_EQ(SetSoundRunning(m.Get(), 1), 1u);
    EXPECT_EQ(m->SoundRunning, 1u);
    EXPECT_EQ(m->WindowStart, 0u);
    EXPECT_EQ(m.Track(0).RingFill, 300u) << "a restart keeps the primed silence";
}

// The ring is emptied here too, but the 300 bytes of prefill are held back because no frame has
// been decoded yet. The fill therefore drops from 10 to 0.
TEST(ScheduleSound, NoSilenceBeforeFrameOneIsDecoded) {
    FakeClock clock(1000);
    StubDecoders stubs;
    HandMovie m(Tracks(1));
    Fill(m.Track(0), 0, 10);
    SetSoundRunning(m.Get(), 0);
    EXPECT_EQ(m.Track(0).RingFill, 0u);
}

TEST(ScheduleSound, PauseReachesEveryDevice) {
    FakeClock clock(1000);
    StubDecoders stubs;
    HandMovie m(Tracks(2));
    m.PlayFrame();
    EXPECT_EQ(PauseMovie(m.Get(), 1), 1u);
    EXPECT_EQ(PauseMovie(m.Get(), 0), 0u);
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_EQ(m.Device(i).PauseFlags, (std::vector<uint32_t>{1, 0})) << i;
}

TEST(ScheduleSound, RefusedRestartPlaysVideoOnWithoutSound) {
    FakeClock clock(1000);
    StubDecoders stubs;
    HandMovie m(Tracks(1));
    m.PlayFrame();
    NextFrame(m.Get());
    // Frame 1 was decoded at 1000, so frame 2 is due now. The wait seen next can then come only
    // from the stopped sound, not from the frame timing.
    FakeClock::Set(1040);
    /* Stopped on purpose: frames are held until sound runs again. */
    SetSoundRunning(m.Get(), 0);
    EXPECT_EQ(ShouldWait(m.Get()), 1u);
    m.Device(0).RestartResult = 0;
    EXPECT_EQ(SetSoundRunning(m.Get(), 1), 0u);
    EXPECT_EQ(m->SoundRefused, 1u);
    EXPECT_EQ(ShouldWait(m.Get()), 0u);
    /* The next resync tries again, and the device comes back. */
    m.Device(0).RestartResult = 1;
    // No resync is requested yet, so this decode must leave the device alone. In the list below
    // the first 0 and 1 are the explicit stop and the refused start, and the second pair comes
    // from the resync in the next decode.
    DecodeFrame(m.Get());
    NextFrame(m.Get());
    m->ResyncRequested = 1;
    DecodeFrame(m.Get());
    EXPECT_EQ(m.Device(0).SetOnFlags, (std::vector<uint32_t>{0, 1, 0, 1}));
    EXPECT_EQ(m->SoundRefused, 0u);
    EXPECT_EQ(m->SoundRunning, 1u);
}

TEST(ScheduleSound, LoopRestartsSoundOnlyFiveMinutesAfterTheLastRestart) {
    FakeClock clock(1000);
    StubDecoders stubs;
    HandMovie m(Tracks(1, 2));
    // Plays both frames and ends with the step that returns to frame 1, which is where the time
    // since the last restart is judged. The restart itself waits for the next decode of frame 1.
    auto loop = [&] {
        for (int f = 0; f < 2; ++f) {
            m.PlayFrame();
            NextFrame(m.Get());
        }
    };
    loop();
    EXPECT_EQ(m->CurrentFrame, 1u);
    FakeClock::Set(1000 + 300000);
    loop();
    EXPECT_TRUE(m.Device(0).SetOnFlags.empty()) << "exactly five minutes is not more";
    // The next pass decodes its frame 1 when 300201 ms have gone by and still does not restart,
    // because the return to that frame came before the clock was moved.
    FakeClock::Set(1000 + 300001 + 200);
    loop(); /* frame 1 after this is the first at more than five minutes */
    EXPECT_TRUE(m.Device(0).SetOnFlags.empty());
    const uint32_t t = m.PlayFrame();
    EXPECT_EQ(m.Device(0).SetOnFlags, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(m->WindowStart, t);
    EXPECT_EQ(m->ResyncRequested, 0u);
}

/* Idle read of a fake ring: one block per call until the stream ends. */
uint32_t g_idleReads;
// Adds a block without looking at Available or at any lock, so the number of calls shows exactly
// when the caller decided to stop refilling.
uint32_t FakeIdle(IODriver *io) {
    ++g_idleReads;
    io->Used += 8192;
    return 8192;
}

// Frame is the frame being left when the underrun is noticed. With LastFullFrame at 6, frames 2
// and 6 recover while 1, 7 and 8 do not, yet the flag is cleared in every case.
TEST(ScheduleSound, UnderrunRecoveryExceptAtFrameOneAndInTheLastQuarterSecond) {
    struct Case {
        uint32_t Frame;
        bool Recovers;
    } cases[] = {{1, false}, {2, true}, {6, true}, {7, false}, {8, false}};
    for (const Case &c : cases) {
        FakeClock clock(1000);
        StubDecoders stubs;
        HandMovie m(Tracks(1, 8, 6));
        for (uint32_t f = 1; f < c.Frame; ++f) {
            m.PlayFrame();
            NextFrame(m.Get());
        }
        m.PlayFrame();
        m->Input.Idle = FakeIdle;
        // Ten blocks of 8192. Nine reads bring Used to 73728, exactly 90% of 81920, so a refill to
        // any other level would change the count.
        m->Input.Available = 81920;
        m->Input.Used = 0;
        g_idleReads = 0;
        m.Track(0).Underrun = 1;
        NextFrame(m.Get());
        EXPECT_EQ(m.Track(0).Underrun, 0u) << c.Frame;
        EXPECT_EQ(m->SoundSkips, c.Recovers ? 1u : 0u) << c.Frame;
        const std::vector<uint32_t> restarts =
            c.Recovers ? std::vector<uint32_t>{0, 1} : std::vector<uint32_t>{};
        EXPECT_EQ(m.Device(0).SetOnFlags, restarts) << c.Frame;
        /* refilled to 90%: 9 of 10 blocks */
        EXPECT_EQ(g_idleReads, c.Recovers ? 9u : 0u) << c.Frame;
        if (c.Recovers) {
            EXPECT_EQ(m->WindowStart, 0u) << c.Frame;
        }
    }
}

/* The recovery waits for the read lock without holding the sound lock. */
TEST(ScheduleSound, UnderrunRecoveryNeverHoldsOneLockWhileWaitingForTheOther) {
    FakeClock clock(1000);
    StubDecoders stubs;
    HandMovie m(Tracks(1, 4));
    m.PlayFrame();
    NextFrame(m.Get());
    m.PlayFrame();
    // A job without a mutex always reports its lock as taken, so without these two calls the
    // threads would never exclude each other and the test would prove nothing.
    CreateJobMutex(&m->SoundJob);
    CreateJobMutex(&m->Input.ReadJob);
    m->Input.Idle = FakeIdle;
    m->Input.Available = 8192;
    m.Track(0).Underrun = 1;

    // The stages run in order: 1 when the holder has the read lock, 2 when the player is about to
    // call NextFrame, 3 when the holder has made its checks and is about to let go.
    std::atomic<int> stage{0};
    std::atomic<bool> done{false};
    std::thread holder([&] {
        LockJob(&m->Input.ReadJob);
        stage = 1;
        while (stage != 2) std::this_thread::yield();
        // Stage 2 is set before NextFrame is entered, so the player needs this time to reach the
        // read lock and block there.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done) << "recovery went on without the read lock";
        EXPECT_EQ(TryLockJob(&m->SoundJob), 1u) << "recovery holds the sound lock while waiting";
        // The recovery needs the sound lock as well, so it must be given back before the read lock
        // is released.
        UnlockJob(&m->SoundJob);
        stage = 3;
        UnlockJob(&m->Input.ReadJob);
    });
    while (stage != 1) std::this_thread::yield();
    std::thread player([&] {
        stage = 2;
        NextFrame(m.Get());
        done = true;
    });
    player.join();
    holder.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(stage.load(), 3);
    EXPECT_EQ(m->SoundSkips, 1u);
    CloseJobMutex(&m->SoundJob);
    CloseJobMutex(&m->Input.ReadJob);
}

} // namespace
} // namespace velk::test

/* DecodeFrame: the audio packet walk into the rings, the video packet, the
 * frame buffers, and the time accounts and histories. */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/worker.h"

#include "schedule_harness.h"
#include "velk/playback.h"

namespace velk::test {
namespace {

// Byte values count up from `from` and wrap past 255, so a test can tell from the values which
// samples were kept and in which order.
Bytes Seq(uint8_t from, uint32_t n) {
    Bytes b;
    for (uint32_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(from + i));
    return b;
}

/* Two file tracks, only file track 1 played. */
HandMovieDesc SecondTrackPlayed(std::vector<Bytes> frames, uint32_t ringSize = 4096) {
    HandMovieDesc desc;
    // With two file tracks, a frame holds two audio packets ahead of its video bytes, even when a
    // packet is empty. The played track is file track 1 but sits at index 0 of Tracks, which is
    // why the tests read RingContent(0).
    desc.AudioTrackCount = 2;
    HandTrack t;
    t.FileTrack = 1;
    t.RingSize = ringSize;
    desc.Tracks = {t};
    desc.Frames = std::move(frames);
    return desc;
}

TEST(ScheduleDecode, DecodesPlayedAudioIntoTheRingAndTheRestAsVideoOnce) {
    FakeClock clock(1000);
    StubDecoders stubs;
    const Bytes video = Seq(0xA0, 6);
    const Bytes frame1 = Frame({RawAudioPacket(8, {RawBlock(Seq(1, 8))}),
                                RawAudioPacket(6, {RawBlock(Seq(10, 4)), RawBlock(Seq(20, 4))})},
                               video);
    HandMovie m(SecondTrackPlayed({frame1, Bytes(8, 0)}));
    EXPECT_EQ(DecodeFrame(m.Get()), 0u);
    // Decoding the same frame again succeeds without another decoder call. The counts below
    // therefore stay at one video call and two audio calls, one for each block of file track 1,
    // while the packet of file track 0 is stepped over.
    EXPECT_EQ(DecodeFrame(m.Get()), 0u);
    ASSERT_EQ(StubDecoders::VideoCalls().size(), 1u);
    EXPECT_EQ(StubDecoders::AudioCalls(), 2u) << "only the played track is decoded";
    const VideoCall &v = StubDecoders::VideoCalls()[0];
    EXPECT_EQ(v.Packet, video);
    // The two frame buffers take turns: frame 1 is written to buffer 1 with buffer 0 as the
    // previous picture, and frame 2 further down goes back to buffer 0.
    EXPECT_EQ(v.New, m->FrameBuffers[1]);
    EXPECT_EQ(v.Previous, m->FrameBuffers[0]);
    // HandMovie sets the key frame bit in the first index entry only, so frame 2 must report 0.
    EXPECT_EQ(v.KeyFrame, 1u);
    EXPECT_EQ(m->CurrentBuffer, 1u);
    /* The second block is clipped to the packet's DecodedBytes. */
    EXPECT_EQ(m.RingContent(0), (Bytes{10, 11, 12, 13, 20, 21}));
    EXPECT_EQ(m->FramesDecoded, 1u);
    EXPECT_EQ(m->DirtyRectCount, -1);
    EXPECT_EQ(m->LastDecodedFrame, 1u);

    NextFrame(m.Get());
    FakeClock::Set(2000);
    // Frame 2 is eight zero bytes, which are two empty audio packets with nothing left for video.
    // The video decoder is called all the same, with an empty packet.
    DecodeFrame(m.Get());
    ASSERT_EQ(StubDecoders::VideoCalls().size(), 2u);
    EXPECT_EQ(StubDecoders::VideoCalls()[1].New, m->FrameBuffers[0]);
    EXPECT_EQ(StubDecoders::VideoCalls()[1].KeyFrame, 0u);
    EXPECT_EQ(m->CurrentBuffer, 0u);
}

/* Damaged packets: decoding stays inside the audio packet and the frame. */
TEST(ScheduleDecode, DamagedSizesNeverLeaveThePacket) {
    struct Case {
        const char *Name;
        Bytes Frame;
        uint32_t AudioCalls;
        Bytes Ring;
        uint32_t VideoSize;
        uint32_t AudioDamage;
    };
    Bytes past = {0xE8, 0x03, 0, 0, 1, 2, 3, 4}; /* PacketSize 1000 in an 8-byte frame */
    Bytes shortFrame = {0, 0};                   /* not even one size word */
    // The block's length word says 0x1000 bytes but only four follow. StubAudio supplies zeros
    // past the packet's end, and DecodedBytes limits the result to 64, so the ring gets four
    // sevens and 60 zeros.
    Bytes hugeBlock =
        Frame({{0, 0, 0, 0}, RawAudioPacket(64, {{0x00, 0x10, 0, 0, 7, 7, 7, 7}})}, {});
    // A bad size in one packet costs the video only when the next packet can't be found. A wrong
    // DecodedBytes, or a packet of 2 bytes that can't hold that word, still leaves the packet size
    // usable, so the two video bytes arrive. A size that runs past the frame leaves an empty video
    // packet.
    const Case cases[] = {
        {"DecodedBytes far beyond the blocks",
         Frame({{0, 0, 0, 0}, RawAudioPacket(0xFFFFFFFF, {RawBlock(Seq(1, 4))})}, {9, 9}), 1,
         Seq(1, 4), 2, DamagePastPacket},
        {"size word past the frame", Frame({{0, 0, 0, 0}, past}, {}), 0, {}, 0, DamagePastPacket},
        {"frame shorter than the size words", shortFrame, 0, {}, 0, DamagePastPacket},
        {"block running past the packet", hugeBlock, 1,
         [] {
             Bytes b = {7, 7, 7, 7};
             b.resize(64, 0);
             return b;
         }(),
         0, 0 /* a block's own damage comes from the real decoder */},
        {"packet too short for DecodedBytes",
         Frame({{0, 0, 0, 0}, {2, 0, 0, 0, 5, 5}}, {1, 1}),
         0,
         {},
         2,
         DamagePastPacket},
    };
    for (const Case &c : cases) {
        FakeClock clock(1000);
        StubDecoders stubs;
        HandMovie m(SecondTrackPlayed({c.Frame}));
        // Damage is not a failure of DecodeFrame: it returns 0 and reports through AudioDamage and
        // DamagedFrames instead.
        EXPECT_EQ(DecodeFrame(m.Get()), 0u) << c.Name;
        EXPECT_EQ(StubDecoders::AudioCalls(), c.AudioCalls) << c.Name;
        EXPECT_EQ(m.RingContent(0), c.Ring) << c.Name;
        ASSERT_EQ(StubDecoders::VideoCalls().size(), 1u) << c.Name;
        EXPECT_EQ(StubDecoders::VideoCalls()[0].Packet.size(), c.VideoSize) << c.Name;
        EXPECT_EQ(m->AudioDamage, c.AudioDamage) << c.Name;
        EXPECT_EQ(m->DamagedFrames, c.AudioDamage ? 1u : 0u) << c.Name;
    }
}

/* The video decoder's damage is kept for the frame it was met in; the
 * count of damaged frames goes on. */
TEST(ScheduleDecode, RecordsDamagePerFrame) {
    FakeClock clock(1000);
    StubDecoders stubs;
    const Bytes intact = Frame({{0, 0, 0, 0}, {0, 0, 0, 0}}, {1, 2});
    HandMovie m(SecondTrackPlayed({intact, intact, intact}));
    const uint32_t reported[] = {DamageBadValue | DamageSizeMismatch, 0, DamageBundleOverflow};
    // Frame 2 has no damage, so VideoDamage drops back to 0 while the count stays at 1; frame 3
    // raises it to 2.
    const uint32_t counted[] = {1, 1, 2};
    for (int f = 0; f < 3; ++f) {
        StubDecoders::VideoDamage() = reported[f];
        DecodeFrame(m.Get());
        EXPECT_EQ(m->VideoDamage, reported[f]) << "frame " << f + 1;
        EXPECT_EQ(m->AudioDamage, 0u) << "frame " << f + 1;
        EXPECT_EQ(m->DamagedFrames, counted[f]) << "frame " << f + 1;
        NextFrame(m.Get());
    }
}

// Both cases decode more than the 8-byte ring holds. Two blocks of 6 make 12 bytes, so the first 4
// are lost and 5, 6 remain ahead of the second block; a single block of 10 keeps its last 8. The
// packets state 64 decoded bytes, so the ring size alone decides what is dropped.
TEST(ScheduleDecode, FullRingDropsTheOldestSamples) {
    struct Case {
        std::vector<Bytes> Blocks;
        Bytes Ring;
    } cases[] = {
        {{RawBlock(Seq(1, 6)), RawBlock(Seq(11, 6))}, {5, 6, 11, 12, 13, 14, 15, 16}},
        {{RawBlock(Seq(1, 10))}, {3, 4, 5, 6, 7, 8, 9, 10}}, /* larger than the ring */
    };
    for (const Case &c : cases) {
        FakeClock clock(1000);
        StubDecoders stubs;
        HandMovie m(
            SecondTrackPlayed({Frame({{0, 0, 0, 0}, RawAudioPacket(64, c.Blocks)}, {})}, 8));
        DecodeFrame(m.Get());
        EXPECT_EQ(m->Tracks[0].RingFill, 8u);
        EXPECT_EQ(m.RingContent(0), c.Ring);
    }
}

TEST(ScheduleDecode, TimeAccountsAndHistories) {
    FakeClock clock(1000);
    StubDecoders stubs;
    // The stubs move the fake clock by these amounts, with one audio block per frame: decoding
    // starts at 1000, audio ends at 1003 and video at 1008, which is the DecodeEnd expected below.
    StubDecoders::AudioMs() = 3;
    StubDecoders::VideoMs() = 5;
    const Bytes frame = Frame({{0, 0, 0, 0}, RawAudioPacket(4, {RawBlock(Seq(1, 4))})}, {1, 2});
    HandMovie m(SecondTrackPlayed({frame, frame, frame}));
    m->Input.IdleReadTime = 77;       /* reads made during open */
    m->Input.BackgroundReadTime = 55; /* are not counted */
    m->Input.ForegroundTime = 9;
    DecodeFrame(m.Get());
    EXPECT_EQ(m->PlaybackStart, 1000u);
    EXPECT_EQ(m->AudioTime, 3u);
    EXPECT_EQ(m->VideoTime, 5u);
    EXPECT_EQ(m->DecodeEnd, 1008u);
    EXPECT_EQ(m->Input.IdleReadTime, 0u);
    EXPECT_EQ(m->Input.BackgroundReadTime, 0u);
    EXPECT_EQ(m->History[HistoryClock][0], 1000u);
    // The first decode also fills the older clock entries, one frame time of 40 ms apart, as if
    // earlier frames had been decoded on schedule.
    EXPECT_EQ(m->History[HistoryClock][1], 1000u - 40);
    EXPECT_EQ(m->History[HistoryForegroundRead][0], 9u);

    FakeClock::Set(1020);
    // The copy time is what passed since DecodeEnd: 1020 - 1008 = 12. NextFrame then clears
    // DecodeEnd, so the same span is not charged twice.
    NextFrame(m.Get()); /* charges the copy time */
    EXPECT_EQ(m->BlitTime, 12u);
    EXPECT_EQ(m->DecodeEnd, 0u);
    FakeClock::Set(1040);
    DecodeFrame(m.Get());
    // Rows are the histories and columns run from newest to oldest. A decode shifts the entries by
    // one and stores the accounts as they stand before its own work, so column 0 shows the 3, 5
    // and 12 ms of frame 1. The 77 and 55 were stored by the first decode before it zeroed those
    // two accounts.
    const uint32_t expect[HistoryArrayCount][3] = {
        {1040, 1000, 960}, {3, 0, 0}, {5, 0, 0}, {12, 0, 0}, {9, 9, 0}, {0, 77, 0}, {0, 55, 0}};
    for (uint32_t a = 0; a < HistoryArrayCount; ++a)
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(m->History[a][i], expect[a][i]) << "history " << a << " entry " << i;
    EXPECT_EQ(m->AudioTime, 6u);
    EXPECT_EQ(m->VideoTime, 10u);
}

/* At one frame per second the history has a single entry. */
TEST(ScheduleDecode, OneEntryHistoryIsNotOverrun) {
    FakeClock clock(1000);
    StubDecoders stubs;
    // HandMovie stores the history arrays back to back, so with one entry each, a write to entry 1
    // of one array would land in entry 0 of the next.
    HandMovieDesc desc;
    desc.RateNumerator = 1;
    HandMovie m(desc);
    ASSERT_EQ(m->HistoryLength, 1u);
    m->Input.ForegroundTime = 3;
    DecodeFrame(m.Get());
    EXPECT_EQ(m->History[HistoryClock][0], 1000u);
    EXPECT_EQ(m->History[HistoryAudio][0], 0u);
}

uint32_t g_idleReads;
// Leaves Used and Available as they are, so the ring looks equally full to each call within a case
// and the count depends only on the caller's decisions.
uint32_t CountingIdle(IODriver *) {
    ++g_idleReads;
    return 8192;
}

/* Read-ahead on the caller's thread: before a decode when the ring is below
 * 75%, and once per waiting ShouldWait; never waiting for the lock. */
TEST(ScheduleDecode, ReadAheadSlicesOnTheCallersThread) {
    // Three quarters of 99 is 74.25, and the limit is expected at the rounded-down 74: 73 used
    // bytes start a read and 74 do not.
    struct Case {
        const char *Name;
        uint32_t Used, Available, Reading;
        bool LockHeld;
        uint32_t Reads;
    } cases[] = {
        {"empty ring", 0, 81920, 0, false, 1},
        {"just below 75%", 73, 99, 0, false, 1},
        {"at 75%", 74, 99, 0, false, 0},
        {"worker reading", 0, 81920, 1, false, 0},
        {"lock held elsewhere", 0, 81920, 0, true, 0},
    };
    for (const Case &c : cases) {
        FakeClock clock(1000);
        StubDecoders stubs;
        HandMovie m({});
        m->PreloadedData = nullptr; /* frame 1 stays loaded in FrameData */
        CreateJobMutex(&m->Input.ReadJob);
        m->Input.Idle = CountingIdle;
        m->Input.Used = c.Used;
        m->Input.Available = c.Available;
        m->Input.Reading = c.Reading;
        // Stage 1 means the holder has the lock, stage 2 tells it to let go. The lock stays held
        // during all the calls below, so a DecodeFrame or ShouldWait that waited for it would hang
        // the test.
        std::atomic<int> stage{0};
        std::thread holder;
        if (c.LockHeld) {
            holder = std::thread([&] {
                LockJob(&m->Input.ReadJob);
                stage = 1;
                while (stage != 2) std::this_thread::yield();
                UnlockJob(&m->Input.ReadJob);
            });
            while (stage != 1) std::this_thread::yield();
        }
        g_idleReads = 0;
        DecodeFrame(m.Get());
        // The checks up to the join must stay non-fatal: an ASSERT would return while the holder
        // thread is still joinable, and its destructor would end the process.
        EXPECT_EQ(g_idleReads, c.Reads) << c.Name;
        EXPECT_EQ(StubDecoders::VideoCalls().size(), 1u) << c.Name;
        g_idleReads = 0;
        EXPECT_EQ(ShouldWait(m.Get()), 1u) << c.Name;
        EXPECT_EQ(ShouldWait(m.Get()), 1u) << c.Name;
        // Ring level and Reading only hold back the read before a decode. A waiting ShouldWait
        // reads in those cases too, once per call, and is stopped only by the held lock.
        EXPECT_EQ(g_idleReads, c.LockHeld ? 0u : 2u) << c.Name;
        if (c.LockHeld) {
            stage = 2;
            holder.join();
        }
        // The holder has unlocked and been joined by now, so the mutex is closed with no user
        // left.
        CloseJobMutex(&m->Input.ReadJob);
    }
}

} // namespace
} // namespace velk::test

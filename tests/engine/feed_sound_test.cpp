/* FeedSound: ring bytes into the devices in order, whole units before the
 * last three quarters of a second, 8-bit conversion, and never waiting. */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/worker.h"
#include "schedule_harness.h"
#include "velk/playback.h"

namespace velk::test {
namespace {

struct Feed {
    explicit Feed(HandTrack t, uint32_t areaSize, uint32_t tracks = 1) : m(Desc(t, tracks)) {
        for (uint32_t i = 0; i < tracks; ++i) m.Device(i).AreaSize = areaSize;
    }
    static HandMovieDesc Desc(HandTrack t, uint32_t tracks) {
        HandMovieDesc desc;
        desc.AudioTrackCount = tracks;
        for (uint32_t i = 0; i < tracks; ++i) {
            // The track description is a by-value copy, so each pass can stamp its own number
            // before storing it.
            t.FileTrack = i;
            desc.Tracks.push_back(t);
        }
        return desc;
    }
    /* Puts bytes in the ring starting at ring offset `at`. */
    void Put(const Bytes &bytes, uint32_t at, uint32_t track = 0) {
        AudioTrack &t = m.Track(track);
        t.ReadPos = t.Ring + at;
        // Wraps at the ring end: in a 16-byte ring starting at 12, the fifth byte lands at offset
        // 0. More bytes than RingSize would overwrite the first ones.
        for (size_t i = 0; i < bytes.size(); ++i) t.Ring[(at + i) % t.RingSize] = bytes[i];
        t.RingFill = static_cast<uint32_t>(bytes.size());
    }
    FakeClock clock;
    HandMovie m;
};

// Counting bytes make a lost, repeated or swapped byte visible in a plain comparison.
Bytes Seq(uint32_t n) {
    Bytes b;
    for (uint32_t i = 1; i <= n; ++i) b.push_back(static_cast<uint8_t>(i));
    return b;
}

// The default LastFullFrame keeps a track in whole-unit mode; passing 0 puts it in the final
// stretch, where partial units go out too.
HandTrack Small(uint32_t bits, uint32_t submitUnit, uint32_t lastFull = 0xFFFFFFFF) {
    HandTrack t;
    t.RingSize = 16;
    t.Bits = bits;
    t.SubmitUnit = submitUnit;
    t.LastFullFrame = lastFull;
    return t;
}

TEST(FeedSound, WholeUnitsInOrderAcrossTheRingEndThenThePartialRestAtTheEnd) {
    Feed f(Small(16, 4), 6);
    // Four bytes sit before the ring end and six after it, so the first 6-byte area has to be
    // filled from both sides.
    f.Put(Seq(10), 12);
    FeedSound(f.m.Get());
    ScriptedDevice &d = f.m.Device(0);
    EXPECT_EQ(d.Received, Seq(6));
    EXPECT_EQ(d.Submits, (std::vector<uint32_t>{6}));
    EXPECT_EQ(f.m->Tracks[0].RingFill, 4u) << "a fill of one unit waits for more";
    f.m.Track(0).LastFullFrame = 0; /* now in the last three quarters of a second */
    FeedSound(f.m.Get());
    EXPECT_EQ(d.Received, Seq(10));
    EXPECT_EQ(f.m->Tracks[0].RingFill, 0u);
    // Starting at 12 and taking 10 bytes gives 22, which wraps to 6.
    EXPECT_EQ(f.m->Tracks[0].ReadPos, f.m->Tracks[0].Ring + 6);
    EXPECT_EQ(d.Overwrites, 0u);
}

TEST(FeedSound, AlignMaskAppliesOnlyBeforeTheEnd) {
    Feed f(Small(16, 4), 7);
    // Rounds lengths down to multiples of 4, so a 7-byte area carries only 4. The fill goes 15,
    // 11, 7, 3, and the last 3 bytes go out once the end is near.
    f.m.Track(0).SubmitAlignMask = ~3u;
    f.Put(Seq(15), 0);
    FeedSound(f.m.Get());
    ScriptedDevice &d = f.m.Device(0);
    EXPECT_EQ(d.Submits, (std::vector<uint32_t>{4, 4, 4}));
    f.m.Track(0).LastFullFrame = 0;
    FeedSound(f.m.Get());
    EXPECT_EQ(d.Submits, (std::vector<uint32_t>{4, 4, 4, 3}));
    EXPECT_EQ(d.Received, Seq(15));
}

TEST(FeedSound, EightBitDevicesGetTheHighByteAsUnsigned) {
    const int16_t samples[] = {-32768, -1, 0, 1, 255, 256, 32767};
    // The high byte is kept and shifted by 128: -1 is 0xFFFF and gives 127, while 255 is 0x00FF
    // and gives 128 because its low byte is dropped without rounding.
    const Bytes expected = {0, 127, 128, 128, 128, 129, 255};
    Feed f(Small(8, 2, 0), 3);
    Bytes ring;
    for (int16_t s : samples) {
        ring.push_back(static_cast<uint8_t>(s & 0xFF));
        ring.push_back(static_cast<uint8_t>(uint16_t(s) >> 8));
    }
    f.Put(ring, 10); /* the samples wrap around the ring end */
    FeedSound(f.m.Get());
    ScriptedDevice &d = f.m.Device(0);
    EXPECT_EQ(d.Received, expected);
    // Seven samples make 7 output bytes, split over 3-byte areas; counted in ring bytes the total
    // would be 14.
    EXPECT_EQ(d.Submits, (std::vector<uint32_t>{3, 3, 1})) << "areas count output bytes";
    EXPECT_EQ(f.m->Tracks[0].RingFill, 0u);
    EXPECT_EQ(d.Overwrites, 0u);
}

TEST(FeedSound, EightBitAlignMaskCountsOutputBytes) {
    Feed f(Small(8, 2), 3);
    // The 3-byte area is rounded down to 2 output bytes, which use 4 ring bytes. The fill goes 14,
    // 10, 6, 2, so one sample stays behind.
    f.m.Track(0).SubmitAlignMask = ~1u; /* even device byte counts */
    f.Put(Bytes(14, 0), 0);
    FeedSound(f.m.Get());
    EXPECT_EQ(f.m.Device(0).Submits, (std::vector<uint32_t>{2, 2, 2}));
    EXPECT_EQ(f.m->Tracks[0].RingFill, 2u);
}

TEST(FeedSound, StopsAtABusyDeviceAndGoesOnToTheNextTrack) {
    Feed f(Small(16, 2, 0), 8, 2);
    f.Put(Seq(4), 0, 0);
    f.Put(Seq(4), 0, 1);
    // Refuses just one call, so the second feed delivers the bytes that the first had to leave in
    // the ring.
    f.m.Device(0).FailGetBuffer = 1;
    FeedSound(f.m.Get());
    EXPECT_TRUE(f.m.Device(0).Received.empty());
    EXPECT_EQ(f.m->Tracks[0].RingFill, 4u);
    EXPECT_EQ(f.m.Device(1).Received, Seq(4));
    f.m.Device(1).Ready = 0;
    // Refills the second track, so that only its unready device can explain why no further area is
    // requested.
    f.Put(Seq(4), 0, 1);
    FeedSound(f.m.Get());
    EXPECT_EQ(f.m.Device(0).Received, Seq(4));
    EXPECT_EQ(f.m.Device(1).GetBuffers, 1u) << "a device that is not ready is not asked";
}

TEST(FeedSound, NothingWhenTheLastTrackHasNoReadySlot) {
    Feed f(Small(16, 2, 0), 8, 2);
    f.Put(Seq(4), 0, 0);
    // A missing slot on the last track holds back the first one too, even though that has data and
    // a device ready to take it.
    f.m.Track(1).SoundReady = nullptr;
    FeedSound(f.m.Get());
    EXPECT_EQ(f.m.Device(0).Readies, 0u);
}

TEST(FeedSound, GivesUpWhileAnotherThreadHoldsTheSoundLock) {
    Feed f(Small(16, 2, 0), 8);
    f.Put(Seq(4), 0);
    CreateJobMutex(&f.m->SoundJob);
    // Stage 1 tells the main thread that the lock is held; stage 2 lets the other thread release
    // it.
    std::atomic<int> stage{0};
    std::thread other([&] {
        LockJob(&f.m->SoundJob);
        stage = 1;
        while (stage != 2) std::this_thread::yield();
        UnlockJob(&f.m->SoundJob);
    });
    while (stage != 1) std::this_thread::yield();
    FeedSound(f.m.Get()); /* must return at once */
    // Set only after FeedSound returns, so a FeedSound that waited for the lock would hang the
    // test here.
    stage = 2;
    // Joining first guarantees that the lock is free, so the second feed must deliver.
    other.join();
    EXPECT_EQ(f.m.Device(0).Readies, 0u);
    FeedSound(f.m.Get());
    EXPECT_EQ(f.m.Device(0).Received, Seq(4));
    CloseJobMutex(&f.m->SoundJob);
}

} // namespace
} // namespace velk::test

/* CopyToBuffer's entry: late-copy skipping, read-ahead service, the busy
 * mark, the stored flags; and adaptive choices that must not change pixels. */
#include <gtest/gtest.h>

#include <cstring>

#include "base/clock.h"
#include "convert/timestamp.h"
#include "tests/convert/reference.h"

namespace {

using ref::Frame;

// FakeClock takes no argument, so the time it reports is kept here, where a test can set it.
uint32_t fakeNow = 0;
uint32_t FakeClock() {
    return fakeNow;
}

int idleCalls = 0;
uint32_t busyDuringIdle = 0;
// Notes Busy from inside the callback, because the mark is cleared again by the time the copy
// returns.
uint32_t FakeIdle(IODriver *io) {
    ++idleCalls;
    busyDuringIdle = io->Busy;
    return 0;
}

// Room for 16 rows of 256 bytes, the largest pitch the tests pass with this buffer.
uint8_t dest[64 * 4 * 16];

TEST(CopyEntry, LateCopiesAreSkippedAtMostThreeTimesUnlessNeverSkip) {
    velk::SetEngineClockOverride(&FakeClock);
    Frame f(16, 16, false, 41);
    Movie *m = f.movie.get();
    m->PlayingTrackCount = 1;
    m->FrameRateNumerator = 25;
    m->FrameRateDenominator = 1;
    m->LateThreshold = 80;
    m->FramesDecoded = 1;
    m->WindowStart = 1;
    // One frame at 25 per second lasts 40 ms, while the clock stands 9999 past WindowStart, far
    // beyond the LateThreshold of 80.
    fakeNow = 10000; /* ten seconds behind */
    auto copy = [&](uint32_t flags) {
        std::memset(dest, 0xEE, sizeof dest);
        return CopyToBuffer(m, dest, 64, 16, 0, 0, 0, 0, 16, 16, SurfaceBgrx32 | CopyAll | flags);
    };
    // Looks at two bytes, since one picture byte could happen to equal the 0xEE fill.
    auto written = [] { return dest[0] != 0xEE || dest[1] != 0xEE; };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(copy(0), 1u) << i;
        EXPECT_FALSE(written()) << i;
        EXPECT_EQ(m->KeepBlockMap, 1u);
    }
    EXPECT_EQ(copy(0), 0u); /* the fourth is made whatever its lateness */
    EXPECT_TRUE(written());
    EXPECT_EQ(copy(NeverSkip), 1u); /* late, copied anyway */
    EXPECT_TRUE(written());
    // Still 3 after two late copies that were made. The NeverSkip copy returned 1 as well, so a
    // result of 1 reports lateness and does not prove that the pixels are missing.
    EXPECT_EQ(m->SkippedBlits, 3u);
    m->Paused = 1; /* no skip decision while paused */
    EXPECT_EQ(copy(0), 0u);
    EXPECT_TRUE(written());
    // The override outlives the test unless it is cleared here.
    velk::SetEngineClockOverride(nullptr);
}

TEST(CopyEntry, ReadAheadBelowThreeQuartersAndBusyMark) {
    Frame f(16, 16, false, 42);
    Movie *m = f.movie.get();
    m->Input.Idle = &FakeIdle;
    m->Input.Available = 100000;
    struct Case {
        uint32_t used, reading;
        bool preloaded;
        int calls;
    } cases[] = {
        {10000, 0, false, 1},                       /* 10% */
        {74998, 0, false, 1},                       /* just below 75% */
        {75000, 0, false, 0}, {10000, 1, false, 0}, /* the driver is inside a read */
        {10000, 0, true, 0},
    };
    uint8_t preload = 0;
    // Idle is expected only when Used is strictly below three quarters of Available, no read is
    // under way and there is no preloaded data. Of 100000, 74998 gives one call and 75000 gives
    // none.
    for (const Case &c : cases) {
        idleCalls = 0;
        m->Input.Used = c.used;
        m->Input.Reading = c.reading;
        m->PreloadedData = c.preloaded ? &preload : nullptr;
        m->Input.Busy = 0;
        CopyToBuffer(m, dest, 64, 16, 0, 0, 0, 0, 16, 16, SurfaceRgb24);
        EXPECT_EQ(idleCalls, c.calls) << c.used << " " << c.reading << " " << c.preloaded;
        if (c.calls) {
            EXPECT_EQ(busyDuringIdle, 1u);
        }
        // Checked for the cases without a call too: no path may leave the mark set.
        EXPECT_EQ(m->Input.Busy, 0u);
    }
    /* An unknown layout still serves the read-ahead and writes nothing. */
    idleCalls = 0;
    m->Input.Used = 0;
    // The last case left this pointer set, which would suppress the call expected below.
    m->PreloadedData = nullptr;
    std::memset(dest, 0xEE, sizeof dest);
    EXPECT_EQ(CopyToBuffer(m, dest, 64, 16, 0, 0, 0, 0, 16, 16, 0 | CopyAll), 0u);
    EXPECT_EQ(idleCalls, 1);
    EXPECT_EQ(dest[0], 0xEE);
}

TEST(CopyEntry, StoresExtendedFlags) {
    Frame f(16, 16, false, 43);
    f.SetMode(3, uint32_t(RevisionPreH) | uint32_t(Grayscale) | uint32_t(NoThreads));
    // Mode 3 doubles the width, so the whole 16-pixel frame is requested as 32 pixels.
    CopyToBuffer(f.movie.get(), dest, 256, 16, 0, 0, 0, 0, 32, 16,
                 uint32_t(SurfaceBgrx32) | uint32_t(NeverSkip));
    // The stored value joins the caller's flags with the movie's revision and grey flags and puts
    // the scale mode at bit 28. NoThreads, though set on the movie, is not part of it.
    EXPECT_EQ(f.movie->LastCopyFlags, uint32_t(SurfaceBgrx32) | uint32_t(NeverSkip) |
                                          uint32_t(RevisionPreH) | uint32_t(Grayscale) |
                                          (3u << 28));
}

/* With the time-stamp counter on, lead and row-doubling choices are measured
 * and change from copy to copy; the scalar pixels must not. */
TEST(CopyEntry, AdaptiveChoicesKeepScalarPixels) {
    Frame f(61, 40, true, 44);
    for (uint32_t mode : {0u, 1u, 3u, 4u}) {
        f.SetMode(mode);
        Movie *m = f.movie.get();
        for (uint32_t type : {1u, 3u, 5u, 8u, 10u, 13u}) {
            const int32_t pitch = int32_t(m->Width * 4 + 8);
            // The 64 spare bytes make room for the start at byte 3, which keeps the rows off
            // aligned addresses.
            std::vector<uint8_t> first(size_t(pitch) * m->Height + 64), again;
            velk::OverrideTimestampAvailable(1);
            CopyToBuffer(m, first.data() + 3, pitch, m->Height, 1, 0, 2, 2, m->Width - 2,
                         m->Height - 2, type | CopyAll | NoMmx);
            velk::OverrideTimestampAvailable(2);
            for (int round = 0; round < 300; ++round) {
                // Starts from the same zeros as the reference, so a stray write outside the
                // rectangle also shows as a difference.
                again.assign(first.size(), 0);
                CopyToBuffer(m, again.data() + 3, pitch, m->Height, 1, 0, 2, 2, m->Width - 2,
                             m->Height - 2, type | CopyAll | NoMmx);
                // Leaving early keeps the differing copy in again, so the check below fails on it.
                if (again != first) break;
            }
            EXPECT_EQ(again, first) << "mode " << mode << " type " << type;
        }
    }
    velk::OverrideTimestampAvailable(0);
}

} // namespace

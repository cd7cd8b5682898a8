/* The timing window, the copy-time charge, the slowest-frame bookkeeping and
 * the caller-thread read-ahead slice shared by the playback cycle. */
#include "engine/schedule_internal.h"
#include "engine/worker.h"

namespace velk {

uint32_t ReadFillPercent(IODriver *io) {
    uint64_t used = LoadShared(io->Used);
    uint64_t available = LoadShared(io->Available);
    // Adding 1 to both avoids a zero divisor: used 49 with available 99 gives 50, and 0 with 0
    // gives 100.
    return static_cast<uint32_t>((used + 1) * 100 / (available + 1));
}

void StartTimingWindow(Movie *movie, uint32_t now) {
    movie->WindowStart = now;
    // Counting from one frame back makes the first due time one frame period, not zero. With no
    // frame decoded this wraps, and the unsigned subtraction in FrameDueTime brings it back to 1.
    movie->WindowFrames = movie->FramesDecoded - 1;
}

uint32_t FrameDueTime(const Movie *movie) {
    uint64_t frames = uint32_t(movie->FramesDecoded - movie->WindowFrames);
    // Ten frames at 30000/1001 are due at 333 ms. The numerator must not be zero; ShouldWait and
    // ShouldSkipCopy return before calling when it is.
    return static_cast<uint32_t>(frames * 1000 * movie->FrameRateDenominator /
                                 movie->FrameRateNumerator);
}

void ChargeBlitTime(Movie *movie, uint32_t now) {
    // Zero means already charged, so repeated polling by ShouldWait counts an interval once.
    if (movie->DecodeEnd) {
        movie->BlitTime += now - movie->DecodeEnd;
        movie->DecodeEnd = 0;
    }
}

void NoteSlowestFrame(Movie *movie, uint32_t now) {
    if (!movie->SlowStart) return;
    uint32_t d = now - movie->SlowStart;
    movie->SlowStart = 0;
    uint32_t f = movie->LastDecodedFrame;
    if (d > movie->SlowestTime) {
        // The old record moves down before it is overwritten: with 40 and 30 stored, 50 leaves 50
        // and 40, while 35 leaves 40 and 35.
        movie->SecondSlowestTime = movie->SlowestTime;
        movie->SecondSlowestFrame = movie->SlowestFrame;
        movie->SlowestTime = d;
        movie->SlowestFrame = f;
    } else if (d > movie->SecondSlowestTime) {
        movie->SecondSlowestTime = d;
        movie->SecondSlowestFrame = f;
    }
}

bool ReadAheadSlice(Movie *movie) {
    if (movie->PreloadedData) return true;
    // Does not wait for a busy read worker; false tells the caller that no slice was run.
    if (!TryLockJob(&movie->Input.ReadJob)) return false;
    if (movie->Input.Idle) movie->Input.Idle(&movie->Input);
    UnlockJob(&movie->Input.ReadJob);
    return true;
}

} // namespace velk

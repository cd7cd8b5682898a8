/* GetSummary and GetRealtimeStats: the playback totals and the measures
 * over the last frames, read from the Movie's accounts, its history arrays
 * and the input driver. */
#include <cstring>

#include "engine/schedule_internal.h"
#include "engine/worker.h"
#include "velk/stats.h"

namespace {

// A zero denominator gives 0, which covers a movie with no frames. The quotient is truncated and
// cut to 32 bits.
uint32_t Ratio(uint64_t numerator, uint64_t denominator) {
    return denominator ? static_cast<uint32_t>(numerator / denominator) : 0;
}

// KeyFrameBit shares the word with the offset, so it must be masked off before two entries are
// subtracted. Without an index every offset is 0.
uint32_t FrameOffset(const Movie *movie, uint32_t entry) {
    return movie->FrameIndex ? movie->FrameIndex[entry] & ~KeyFrameBit : 0;
}

} // namespace

// Not a pure read: the open copy and slow-frame intervals are closed at now, so the totals include
// them. Both helpers clear their start mark, so a second call at once adds nothing.
extern "C" void GetSummary(Movie *movie, PlaybackSummary *s) {
    using namespace velk;
    if (!movie || !s) return;
    const uint32_t now = EngineClock();
    ChargeBlitTime(movie, now);
    NoteSlowestFrame(movie, now);
    std::memset(s, 0, sizeof *s);
    IODriver *io = &movie->Input;
    s->Width = movie->Width;
    s->Height = movie->Height;
    s->TotalTime = now - movie->PlaybackStart;
    s->FileRateNumerator = movie->FileRateNumerator;
    s->FileRateDenominator = movie->FileRateDenominator;
    s->RateNumerator = movie->FrameRateNumerator;
    s->RateDenominator = movie->FrameRateDenominator;
    s->OpenTime = movie->OpenTime;
    s->FrameCount = movie->FrameCount;
    s->FramesPlayed = movie->FramesDecoded;
    s->SkippedFrames = 0;
    s->SkippedBlits = movie->SkippedBlits;
    s->SoundSkips = movie->SoundSkips;
    s->BlitTime = movie->BlitTime;
    s->ReadTime = LoadShared(io->ForegroundTime);
    s->VideoTime = movie->VideoTime;
    s->AudioTime = movie->AudioTime;
    s->IdleReadTime = LoadShared(io->IdleReadTime);
    s->BackgroundReadTime = LoadShared(io->BackgroundReadTime);
    /* The read worker updates these under the read job's lock. */
    LockJob(&movie->Input.ReadJob);
    // The extra 1 keeps the divisor above zero before the first read. With times in milliseconds,
    // 3,000,000 bytes and a TotalReadTime of 1499 give 3,000,000,000 / 1500 = 2,000,000 bytes a
    // second.
    s->DeviceSpeed = Ratio(uint64_t(io->BytesRead) * 1000, uint64_t(io->TotalReadTime) + 1);
    s->HighestInputUsed = io->HighestUsed;
    UnlockJob(&movie->Input.ReadJob);
    s->SlowestTime = movie->SlowestTime;
    s->SecondSlowestTime = movie->SecondSlowestTime;
    s->SlowestFrame = movie->SlowestFrame;
    s->SecondSlowestFrame = movie->SecondSlowestFrame;
    // Widened to 64 bits here because the next statement multiplies it by the frame rate.
    const uint64_t frameBytes = uint64_t(movie->DataSize) + 8 - FrameOffset(movie, 0);
    // Uses the file's own rate, so a changed playback rate does not alter it: 3,000,000 bytes in
    // 300 frames at 30/1 give 300,000 bytes a second.
    s->AverageRate = Ratio(frameBytes * movie->FileRateNumerator,
                           uint64_t(movie->FrameCount) * movie->FileRateDenominator);
    s->AverageFrameSize = Ratio(frameBytes, movie->FrameCount);
    s->MemoryUsed = movie->MemoryUsed;
    s->InputMemory = io->BufferSize;
    s->PeakRate = movie->PeakRate;
    s->PeakFrame = movie->PeakFrame + 1;
}

extern "C" void GetRealtimeStats(Movie *movie, uint32_t framesWanted, RealtimeStats *r) {
    using namespace velk;
    if (!movie || !r) return;
    const uint32_t now = EngineClock();
    ChargeBlitTime(movie, now);
    NoteSlowestFrame(movie, now);
    const uint32_t length = movie->HistoryLength;
    uint32_t n = framesWanted;
    // Entry 0 is the newest, so the longest reach is length - 1: with 16 entries, a request for 0
    // or 16 becomes 15.
    if (n == 0 || n >= length) n = length ? length - 1 : 0;
    // Early in the movie the request shrinks to what has been played: at frame 5, 10 becomes 4. At
    // frame 1 it becomes 0, which the next line raises to 1 because n is a divisor below.
    if (n > movie->CurrentFrame) n = movie->CurrentFrame - 1;
    if (n == 0) n = 1;
    /* With a one-entry history there is nothing to difference against. */
    const uint32_t back = n < length ? n : 0;
    // The arrays hold running totals, so newest minus older is the amount spent in between, and
    // unsigned subtraction stays right across a counter wrap. An absent array counts as 0.
    auto span = [&](uint32_t array) -> uint32_t {
        const uint32_t *h = movie->History[array];
        return h ? h[0] - h[back] : 0;
    };
    const IODriver *io = &movie->Input;
    r->Frame = movie->LastFrame;
    r->Frames = n;
    r->Span = span(HistoryClock);
    if (r->Span == 0) r->Span = 1;
    r->VideoSpan = span(HistoryVideo);
    r->AudioSpan = span(HistoryAudio);
    r->ReadSpan = span(HistoryForegroundRead);
    r->IdleReadSpan = span(HistoryIdleRead);
    r->BackgroundReadSpan = span(HistoryBackgroundRead);
    r->BlitSpan = span(HistoryCopy);
    r->BufferAvailable = LoadShared(io->Available);
    r->BufferUsed = LoadShared(io->Used);
    /* Bytes of the last n frames, up to the end of the current one. */
    const uint32_t frame = movie->CurrentFrame;
    // Stays 0 when the frame lies outside the index or fewer than n frames precede it, where frame
    // - n would wrap.
    uint32_t bytes = 0;
    if (frame >= n && frame <= movie->IndexEntryCount)
        bytes = FrameOffset(movie, frame) - FrameOffset(movie, frame - n);
    // 100,000 bytes over 10 frames at 30/1 give 100,000 * 30 / 10 = 300,000 bytes a second.
    r->DataRate =
        Ratio(uint64_t(bytes) * movie->FileRateNumerator, uint64_t(movie->FileRateDenominator) * n);
}

/* Helpers shared by the playback cycle's units: relaxed atomic access to the
 * Movie and driver fields that the workers also touch, the timing window,
 * the copy-time charge and the slowest-frame bookkeeping, and the
 * caller-thread read-ahead slice. Caller's thread only unless noted. */
#ifndef VELK_ENGINE_SCHEDULE_INTERNAL_H
#define VELK_ENGINE_SCHEDULE_INTERNAL_H

#include <atomic>
#include <cstdint>

#include "velk/movie.h"

namespace velk {

/* Words written on one thread and read on another (CurrentFrame, the
 * driver's Busy, ReadError and read-time accounts, a track's Underrun). */
inline uint32_t LoadShared(const uint32_t &word) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(word)).load(std::memory_order_relaxed);
}
inline void StoreShared(uint32_t &word, uint32_t value) {
    std::atomic_ref<uint32_t>(word).store(value, std::memory_order_relaxed);
}
inline uint32_t ExchangeShared(uint32_t &word, uint32_t value) {
    return std::atomic_ref<uint32_t>(word).exchange(value, std::memory_order_relaxed);
}

/* (Used + 1)·100 / (Available + 1): the read ring's fill in percent. */
uint32_t ReadFillPercent(IODriver *io);

/* Frames decoded since the window start are due at WindowStart + n periods. */
void StartTimingWindow(Movie *movie, uint32_t now);
uint32_t FrameDueTime(const Movie *movie); /* ms after WindowStart; numerator != 0 */

/* Adds the time since DecodeEnd to BlitTime (once per decode). */
void ChargeBlitTime(Movie *movie, uint32_t now);
/* Records the frame decoded last among the two slowest. */
void NoteSlowestFrame(Movie *movie, uint32_t now);

/* One idle read on the caller's thread if the read job's lock is free;
 * returns whether the lock was free. No-op with preloaded data. */
bool ReadAheadSlice(Movie *movie);

/* Puts PrefillBytes of silence in front of a track's ReadPos; returns its
 * duration in ms. Sound lock held. */
uint32_t PrimeWithSilence(AudioTrack *track);

} // namespace velk

#endif

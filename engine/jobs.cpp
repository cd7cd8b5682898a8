/* The engine's two worker jobs: feeding a movie's sound devices and topping
 * up its read-ahead ring. */
#include <atomic>

#include "engine/file_input.h"
#include "engine/worker.h"
#include "velk/playback.h"

namespace velk {
namespace {
/* The pass words are the worker's own, but others may look at them. */
inline void StorePass(uint32_t &word, uint32_t pass) {
    std::atomic_ref<uint32_t>(word).store(pass, std::memory_order_relaxed);
}
} // namespace

uint32_t SoundJobPriority(WorkerJob *job, uint32_t pass) {
    const Movie *movie = job->Owner;
    if (movie->SoundJobPass == pass) return 0;
    return 0xFFFFFFFFu - movie->SoundJobPass;
}

void SoundJobRun(WorkerJob *job, uint32_t pass) {
    Movie *movie = job->Owner;
    if (movie->PlayingTrackCount) FeedSound(movie);
    StorePass(movie->SoundJobPass, pass);
}

uint32_t ReadJobPriority(WorkerJob *job, uint32_t pass) {
    const Movie *movie = job->Owner;
    const uint32_t fill = InputFillPercent(&job->Owner->Input);
    if (fill < 50) return movie->ReadJobStalledPass == pass ? 0 : 0xFFFFFFFFu - fill;
    if (movie->ReadJobPass == pass) return 0;
    return 0x80000000u - movie->ReadJobPass;
}

void ReadJobRun(WorkerJob *job, uint32_t pass) {
    Movie *movie = job->Owner;
    const uint32_t n = movie->Input.Idle(&movie->Input);
    if (n == 0 || n == IOIdleLocked) movie->ReadJobStalledPass = pass;
    StorePass(movie->ReadJobPass, pass);
}

} // namespace velk

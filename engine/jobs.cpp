/* The engine's two worker jobs: feeding a movie's sound devices and topping
 * up its read-ahead ring. */
#include "engine/file_input.h"
#include "engine/worker.h"
#include "velk/playback.h"

namespace velk {

uint32_t SoundJobPriority(WorkerJob *job, uint32_t pass) {
    const Movie *movie = job->Owner;
    if (movie->SoundJobPass == pass)
        return 0;
    return 0xFFFFFFFFu - movie->SoundJobPass;
}

void SoundJobRun(WorkerJob *job, uint32_t pass) {
    Movie *movie = job->Owner;
    if (movie->PlayingTrackCount)
        FeedSound(movie);
    movie->SoundJobPass = pass;
}

uint32_t ReadJobPriority(WorkerJob *job, uint32_t pass) {
    const Movie *movie = job->Owner;
    const uint32_t fill = InputFillPercent(&job->Owner->Input);
    if (fill < 50)
        return movie->ReadJobStalledPass == pass ? 0 : 0xFFFFFFFFu - fill;
    if (movie->ReadJobPass == pass)
        return 0;
    return 0x80000000u - movie->ReadJobPass;
}

void ReadJobRun(WorkerJob *job, uint32_t pass) {
    Movie *movie = job->Owner;
    const uint32_t n = movie->Input.Idle(&movie->Input);
    if (n == 0 || n == IOIdleLocked)
        movie->ReadJobStalledPass = pass;
    movie->ReadJobPass = pass;
}

} // namespace velk

/* CloseMovie: pauses, detaches the movie from the workers, closes its
 * tracks and frees everything OpenMovie allocated. */
#include <cstring>

#include "engine/close_hooks.h"
#include "engine/worker.h"
#include "velk/movie.h"
#include "velk/playback.h"

using namespace velk;

extern "C" void CloseMovie(Movie *m) {
    if (!m) return;
    PauseMovie(m, 1);

    /* A job was added exactly when AddJob gave it its run function. */
    WorkerJob *readJob = m->Input.ReadJob.RunFn ? &m->Input.ReadJob : nullptr;
    WorkerJob *soundJob = m->SoundJob.RunFn ? &m->SoundJob : nullptr;
    if (readJob || soundJob) {
        const uint32_t destroyed = RemoveJobs(soundJob ? SoundWorker : nullptr,
                                              readJob ? ReadWorker : nullptr, readJob, soundJob, 1);
        if (destroyed & 1) ReadWorker = nullptr;
        if (destroyed & 2) SoundWorker = nullptr;
    }

    for (uint32_t i = 0; i < m->PlayingTrackCount; i++) {
        AudioTrack *t = &m->Tracks[i];
        if (t->SoundClose) t->SoundClose(t);
        AlignedFree(t->Decoder);
        AlignedFree(t->Ring);
    }

    ReleaseConversionScratch();

    if (m->PreloadedData) {
        if (!(m->Flags & FromMemory)) AlignedFree(m->PreloadedData);
    } else {
        if (m->Input.Close) m->Input.Close(&m->Input);
        AlignedFree(m->ReadBuffer);
    }

    AlignedFree(m->FrameBuffers[0]);
    std::memset(static_cast<void *>(m), 0, sizeof *m);
    AlignedFree(m);
}

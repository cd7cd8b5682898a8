/* GotoFrame: makes a frame current and loads its packet. */
#include <atomic>
#include <cstring>

#include "velk/movie.h"
#include "velk/playback.h"

extern "C" void GotoFrame(Movie *m, uint32_t n) {
    if (!m)
        return;
    if (n == 0)
        n = 1;
    /* Only entries up to FrameCount are known to be in the index. */
    if (n > m->FrameCount)
        n = m->FrameCount;
    if (m->PlayingTrackCount)
        FeedSound(m);
    m->LastFrame = m->CurrentFrame;
    if (n == 1) {
        const uint32_t t = EngineClock();
        if (!m->LastResyncTime)
            m->LastResyncTime = t;
        if (t - m->LastResyncTime > 300000) {
            m->LastResyncTime = t;
            m->ResyncRequested = 1;
        }
    }
    const uint32_t start = m->FrameIndex[n - 1] & ~KeyFrameBit;
    const uint32_t end = m->FrameIndex[n] & ~KeyFrameBit;
    const uint32_t length = end - start;
    if (m->PreloadedData) {
        m->FrameData = m->PreloadedData + (start - (m->FrameIndex[0] & ~KeyFrameBit));
    } else {
        IODriver *io = &m->Input;
        const uint32_t got = io->ReadFrame(io, n - 1, start, m->FrameData, length);
        /* A short read leaves zeros, never an older packet's bytes. */
        if (got < length)
            std::memset(m->FrameData + got, 0, length - got);
        std::memset(m->FrameData + length, 0, 4);
    }
    m->FrameDataSize = length;
    if (m->PlayingTrackCount)
        FeedSound(m);
    std::atomic_ref<uint32_t>(m->CurrentFrame).store(n, std::memory_order_relaxed);
}

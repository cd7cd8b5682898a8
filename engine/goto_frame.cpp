/* GotoFrame: makes a frame current and loads its packet. */
#include <atomic>
#include <cstring>

#include "velk/movie.h"
#include "velk/playback.h"

extern "C" void GotoFrame(Movie *m, uint32_t n) {
    if (!m) return;
    if (n == 0) n = 1;
    /* Only entries up to FrameCount are known to be in the index. */
    if (n > m->FrameCount) n = m->FrameCount;
    if (m->PlayingTrackCount) FeedSound(m);
    m->LastFrame = m->CurrentFrame;
    if (n == 1) {
        const uint32_t t = EngineClock();
        if (!m->LastResyncTime) m->LastResyncTime = t;
        if (t - m->LastResyncTime > 300000) {
            m->LastResyncTime = t;
            m->ResyncRequested = 1;
        }
    }
    const uint32_t start = m->FrameIndex[n - 1] & ~KeyFrameBit;
    const uint32_t end = m->FrameIndex[n] & ~KeyFrameBit;
    uint32_t length = end - start;
    if (m->PreloadedData) {
        uint32_t offset = start - (m->FrameIndex[0] & ~KeyFrameBit);
        /* Only the part of the packet that is held in memory. */
        if (m->PreloadedEnd) {
            const size_t held = size_t(m->PreloadedEnd - m->PreloadedData);
            if (uint64_t(offset) + length > held) {
                offset = offset < held ? offset : uint32_t(held);
                length = uint32_t(held - offset);
                std::atomic_ref<uint32_t>(m->Input.ReadError).store(1, std::memory_order_relaxed);
            }
        }
        m->FrameData = m->PreloadedData + offset;
    } else {
        IODriver *io = &m->Input;
        /* Only a stream cut short has a packet longer than the buffer. */
        if (m->FrameDataEnd && length > size_t(m->FrameDataEnd - m->FrameData)) {
            length = uint32_t(m->FrameDataEnd - m->FrameData);
            std::atomic_ref<uint32_t>(io->ReadError).store(1, std::memory_order_relaxed);
        }
        const uint32_t got = io->ReadFrame(io, n - 1, start, m->FrameData, length);
        /* A short read leaves zeros, never an older packet's bytes. */
        if (got < length) std::memset(m->FrameData + got, 0, length - got);
        std::memset(m->FrameData + length, 0, 4);
    }
    m->FrameDataSize = length;
    if (m->PlayingTrackCount) FeedSound(m);
    std::atomic_ref<uint32_t>(m->CurrentFrame).store(n, std::memory_order_relaxed);
}

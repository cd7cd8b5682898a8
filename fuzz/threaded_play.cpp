/* Fuzzes open and playback with the background work running: the input is
 * a whole movie stream, opened from a file descriptor with a small
 * read-ahead ring and up to two played tracks on a sound back end that
 * takes everything, then played through (decode, copy, next frame, a jump
 * back and a pause on the way) while the read and sound workers fill the
 * ring and feed the devices. The workers wake every millisecond and are
 * kept alive across inputs by an anchor movie that stays open, so every
 * input meets them mid-pass. Build it under ThreadSanitizer as well. */
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/worker.h"
#include "sink_sound.h"
#include "velk/convert.h"
#include "velk/movie.h"
#include "velk/playback.h"

namespace {

uint32_t Le32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
void Put32(std::vector<uint8_t> &b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

int MemoryFile(const uint8_t *data, size_t size) {
    const int fd = memfd_create("velk_fuzz", MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (size && write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return -1;
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

/* 40 frames of one silent track and 1020 bytes of video, 16x16: larger
 * than its ring, so it keeps a read job. */
std::vector<uint8_t> AnchorMovie() {
    constexpr uint32_t Frames = 40, Packet = 4 + 1020;
    const uint32_t first = 44 + 12 + 4 * (Frames + 1);
    std::vector<uint8_t> b = {'V', 'L', 'K', 'i'};
    for (uint32_t v :
         {first + Frames * Packet - 8, Frames, Packet, Frames, 16u, 16u, 30u, 1u, 0u, 1u})
        Put32(b, v);
    Put32(b, 4096);
    Put32(b, 22050 | TrackFormatMode0 | TrackFormat16Bit);
    Put32(b, 0);
    for (uint32_t f = 0; f <= Frames; f++)
        Put32(b, (first + f * Packet) | (f == 0 ? KeyFrameBit : 0));
    b.resize(first + Frames * Packet, 0);
    return b;
}

Movie *g_anchor = nullptr;

bool Setup() {
    if (!SetSoundSystem(velk::fuzz::SinkSound<256>, nullptr)) return false;
    velk::ReadWorker = velk::CreateWorker(1000);
    velk::SoundWorker = velk::CreateWorker(1000);
    if (!velk::ReadWorker || !velk::SoundWorker) return false;
    velk::StartWorker(velk::ReadWorker);
    velk::StartWorker(velk::SoundWorker);
    static const std::vector<uint8_t> anchor = AnchorMovie();
    const int fd = MemoryFile(anchor.data(), anchor.size());
    SetReadBufferSize(8192);
    g_anchor = OpenMovie(reinterpret_cast<void *>(intptr_t(fd)), FromHandle | UseReadBufferSize);
    /* Closing it at exit stops the workers before the process's own
     * state is torn down. */
    std::atexit([] { CloseMovie(g_anchor); });
    return g_anchor && g_anchor->PlayingTrackCount == 1 && g_anchor->Input.ReadJob.RunFn;
}

/* Room for 256x256 doubled both ways. */
uint8_t g_pixels[4 * 512 * 512];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = Setup();
    if (!ready) {
        std::fprintf(stderr, "threaded_play: no anchor movie: %s\n", LastError());
        __builtin_trap();
    }
    /* Frame buffers and copies are as large as the header's picture and
     * the histories as long as its frame rate: keep them to what the copy
     * buffer holds and to a few seconds. */
    if (size < 44 || Le32(data + 20) > 256 || Le32(data + 24) > 256 ||
        Le32(data + 28) / 4096 > Le32(data + 32))
        return 0;
    /* Sample rings, likewise, are as large as the track table says. */
    for (uint32_t k = 0, tracks = Le32(data + 40); k < tracks && k < 8 && 48 + 4 * k <= size; k++)
        if (Le32(data + 44 + 4 * k) > (16u << 20)) return 0;
    const uint8_t pick = data[size - 1];
    const int fd = MemoryFile(data, size);
    if (fd < 0) return 0;
    const uint32_t ids[2] = {pick & 1 ? 1u : 0u, pick & 1 ? 0u : 1u};
    SetSoundTracks(pick & 2 ? 2 : 1, ids);
    SetReadBufferSize(int32_t(8192u << (pick >> 2 & 3)));
    SetFrameRate(0, 1); /* as fast as possible: nothing waits on the clock */
    const uint32_t flags = FromHandle | UseTracks | UseReadBufferSize | UseFrameRate | WantAlpha |
                           (pick & 16 ? NoInitialFill : 0u) | (pick & 32 ? NeverSkip : 0u) |
                           (pick & 64 ? uint32_t(Preload) : 0u);
    if (Movie *m = OpenMovie(reinterpret_cast<void *>(intptr_t(fd)), flags)) {
        const uint32_t frames = m->FrameCount < 64 ? m->FrameCount : 64;
        for (uint32_t n = 1; n <= frames; n++) {
            for (int spin = 0; spin < 64 && ShouldWait(m); spin++) {
            }
            DecodeFrame(m);
            if (n == frames / 2 && (pick & 128)) PauseMovie(m, 1), PauseMovie(m, 0);
            CopyToBuffer(m, g_pixels, int32_t(4 * m->Width), m->Height, 0, 0, 0, 0, m->Width,
                         m->Height, SurfaceBgra32 | (n & 1 ? CopyAll : 0u));
            ComputeDirtyRects(0, m);
            if (n == frames / 2 + 1)
                GotoFrame(m, 1); /* a jump back discards the ring */
            else
                NextFrame(m);
        }
        CloseMovie(m);
    }
    close(fd);
    return 0;
}

/* Fuzzes movie open and frame loading: the input is a whole movie stream,
 * opened from an in-memory file through the file driver (so the engine
 * never trusts the stream's own sizes), with every frame then loaded.
 * Bytes before a "VLK" in the first 512 are a file the movie is embedded
 * in: it is then opened at that offset. An odd size asks for a preload. */
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "velk/movie.h"

namespace {
uint32_t Le32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t start = 0;
    for (size_t i = 1; i + 3 <= size && i < 512; i++)
        if (std::memcmp(data + i, "VLK", 3) == 0 && data[0] != 'V') {
            start = i;
            break;
        }
    /* Frame buffers are as large as the header's picture size and the
     * timing histories as long as its frame rate (open cannot tell them
     * from a lie); huge ones only measure the machine. Every other claim is
     * bounded by the file. */
    const uint8_t *h = data + start;
    if (size - start >= 28 && (Le32(h + 20) > 16384 || Le32(h + 24) > 16384 ||
                               uint64_t(Le32(h + 20)) * Le32(h + 24) > (1u << 22)))
        return 0;
    if (size - start >= 36 && Le32(h + 28) / 4096 > Le32(h + 32)) return 0;
    const int fd = memfd_create("velk_fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size && write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return 0;
    }
    lseek(fd, off_t(start), SEEK_SET);
    /* Threads are left out so that runs stay reproducible. */
    const uint32_t flags = FromHandle | NoThreads | (size & 1 ? Preload : 0) | WantAlpha;
    if (Movie *m = OpenMovie(reinterpret_cast<void *>(intptr_t(fd)), flags)) {
        const uint32_t last = m->FrameCount < 4096 ? m->FrameCount : 4096;
        for (uint32_t n = 1; n <= last; n++) GotoFrame(m, n);
        GotoFrame(m, 1);
        CloseMovie(m);
    }
    close(fd);
    return 0;
}

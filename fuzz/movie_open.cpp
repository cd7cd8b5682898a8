/* Fuzzes movie open and frame loading: the input is a whole movie stream,
 * opened from an in-memory file through the file driver (so the engine
 * never trusts the stream's own sizes), with every frame then loaded. */
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "velk/movie.h"

namespace {
uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    /* Frame buffers, and a preload, are as large as the header says; huge
     * ones only measure the machine's memory. */
    if (size >= 28 && (Le32(data + 20) > 16384 || Le32(data + 24) > 16384 ||
                       uint64_t(Le32(data + 20)) * Le32(data + 24) > (1u << 22)))
        return 0;
    if ((size & 1) && size >= 8 && Le32(data + 4) > (1u << 26))
        return 0;
    const int fd = memfd_create("velk_fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return 0;
    }
    lseek(fd, 0, SEEK_SET);
    /* Threads are left out so that runs stay reproducible. */
    const uint32_t flags = FromHandle | NoThreads | (size & 1 ? Preload : 0) | WantAlpha;
    if (Movie *m = OpenMovie(reinterpret_cast<void *>(intptr_t(fd)), flags)) {
        const uint32_t last = m->FrameCount < 4096 ? m->FrameCount : 4096;
        for (uint32_t n = 1; n <= last; n++)
            GotoFrame(m, n);
        GotoFrame(m, 1);
        CloseMovie(m);
    }
    close(fd);
    return 0;
}

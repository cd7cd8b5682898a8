/* The file input driver: reads a movie stream from a named file or from a
 * caller's file descriptor positioned at an embedded movie, through the
 * 8192-byte-block read-ahead ring of the IODriver record.
 *
 * Threads: ReadFrame runs on the caller's thread, Idle there and on the read
 * worker. Used and Free change by atomic additions; Available, ReadError,
 * Busy, Reading, IdleReadTime and BackgroundReadTime are read and written
 * with atomic accesses, so other threads must read them atomically too. */
#ifndef VELK_ENGINE_FILE_INPUT_H
#define VELK_ENGINE_FILE_INPUT_H

#include <cstdint>

#include "velk/movie.h"

namespace velk {

constexpr uint32_t ReadBlockSize = 8192;

/* Open function of the file driver (InputOpenFn); leaves the bytes a
 * regular file holds from the movie on in StreamSize. */
uint32_t OpenFileInput(IODriver *io, const void *source, uint32_t flags);

/* Fill percentage: (Used + 1) * 100 / (Available + 1). */
uint32_t InputFillPercent(IODriver *io);

/* The lock operations the engine installs at the end of open: the read
 * job's re-entrant mutex. */
void InstallInputLocks(IODriver *io);

} // namespace velk

#endif

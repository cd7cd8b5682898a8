/* File IODriver: positioned reads, the read-ahead ring, the read-time
 * accounts and the simulated device rate. */
#include "engine/file_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/worker.h"

namespace velk {
namespace {

// Atomic access to a plain field, so the IODriver record can still be cleared with memset.
template <typename T>
std::atomic_ref<T> A(T &field) {
    return std::atomic_ref<T>(field);
}

// The acquire pairs with the releasing updates of Used and Free: whoever sees a new count also
// sees the ring bytes copied before it changed.
inline uint32_t Load(uint32_t &field) {
    return A(field).load(std::memory_order_acquire);
}
inline void Store(uint32_t &field, uint32_t v) {
    A(field).store(v, std::memory_order_release);
}
/* Statistics words: written under the lock, read by others at any time. */
inline void Add(uint32_t &field, uint32_t v) {
    A(field).fetch_add(v, std::memory_order_relaxed);
}

// Takes the driver's lock at most once and releases it on every return path. Held is set even when
// no Lock is installed, because FileReadFrame uses it to tell that its second pass has been made.
struct LockScope {
    IODriver *Io;
    bool Held = false;
    void Take() {
        if (!Held && Io->Lock) Io->Lock(Io);
        Held = true;
    }
    ~LockScope() {
        if (Held && Io->Unlock) Io->Unlock(Io);
    }
};

/* Reads until size bytes or end of file/error; the stream position is
 * BaseOffset + position. */
uint32_t ReadFile(IODriver *io, uint32_t position, void *destination, uint32_t size) {
    auto *out = static_cast<uint8_t *>(destination);
    uint32_t done = 0;
    while (done < size) {
        // pread leaves the descriptor's own offset alone, so a caller's handle stays where it was.
        const ssize_t n = pread(int(io->Handle), out + done, size - done,
                                off_t(io->BaseOffset + position + done));
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error look the same to callers: both give a short count.
        if (n <= 0) break;
        done += uint32_t(n);
    }
    return done;
}

// Available is what Used could grow to: the rest of the stream from LogicalPos, capped by the
// ring. When less than one block could still be added it is set to Used, so the fill reads 100
// percent. With a 65536-byte ring and Used = 60000, the 5536 bytes left are under 8192, so
// Available becomes 60000.
void RecomputeAvailable(IODriver *io) {
    const uint32_t left = io->StreamSize > io->LogicalPos ? io->StreamSize - io->LogicalPos : 0;
    uint32_t available = std::min(left, io->BufferSize);
    const uint32_t used = Load(io->Used);
    if (available - used < ReadBlockSize || used > available) available = used;
    A(io->Available).store(available, std::memory_order_relaxed);
}

/* Slows a read of count bytes, begun at start, to the simulated rate;
 * sleeps rather than spins. */
void Throttle(IODriver *io, uint32_t count, uint32_t start) {
    // Debt is in milliseconds: the time the read should have taken less the time it took. 8192
    // bytes at a rate of 100000 are due 81 ms; if the read took 1 ms, 80 are slept, given no
    // earlier debt. A negative rest is stored as credit for the next read.
    int32_t debt = int32_t(io->RateDebt);
    debt += int32_t(uint64_t(count) * 1000 / io->SimulatedRate) - int32_t(EngineClock() - start);
    while (debt > 0) {
        const uint32_t before = EngineClock();
        std::this_thread::sleep_for(std::chrono::milliseconds(debt));
        debt -= int32_t(EngineClock() - before);
    }
    io->RateDebt = uint32_t(debt);
}

// Reads straight into destination, past the ring. The ring's pointers and counts stay as they are,
// so this is for a time when nothing is buffered: LogicalPos is otherwise FilePos less Used.
uint32_t FileReadAt(IODriver *io, int64_t position, void *destination, uint32_t size) {
    LockScope lock{io};
    lock.Take();
    if (position != IOContinue && uint64_t(position) != io->FilePos)
        io->FilePos = uint32_t(position);
    const uint32_t n = ReadFile(io, io->FilePos, destination, size);
    io->FilePos += n;
    io->LogicalPos = io->FilePos;
    RecomputeAvailable(io);
    return n;
}

// Serves the packet from the ring first without the lock, then once more under it, and reads what
// is still missing directly from the file. The lock is taken at the start only if the position
// jumps. After a ReadError it returns 0 at once.
uint32_t FileReadFrame(IODriver *io, uint32_t, int64_t position, void *destination, uint32_t size) {
    if (A(io->ReadError).load(std::memory_order_relaxed)) return 0;
    const uint32_t t0 = EngineClock();
    LockScope lock{io};
    if (position != IOContinue && uint64_t(position) != io->LogicalPos) {
        lock.Take();
        const uint32_t target = uint32_t(position);
        // A jump forward inside the buffered range only drops the skipped bytes. With LogicalPos
        // 10000, FilePos 26384 and target 12000, 2000 bytes go back to Free and 14384 stay usable.
        if (target > io->LogicalPos && target <= io->FilePos) {
            const uint32_t d = target - io->LogicalPos;
            io->LogicalPos = target;
            A(io->Free).fetch_add(d, std::memory_order_acq_rel);
            A(io->Used).fetch_sub(d, std::memory_order_acq_rel);
            io->ReadPtr += d;
            if (io->ReadPtr >= io->BufferEnd) io->ReadPtr -= io->BufferSize;
        } else {
            // Any other jump, backward or past the buffered bytes, empties the ring and restarts
            // it at the target.
            io->FilePos = io->LogicalPos = target;
            Store(io->Free, io->BufferSize);
            Store(io->Used, 0);
            io->ReadPtr = io->WritePtr = io->BufferStart;
        }
    }
    auto *out = static_cast<uint8_t *>(destination);
    uint32_t wanted = size;
    for (;;) {
        uint32_t n = std::min(Load(io->Used), wanted);
        while (n) {
            const uint32_t run = std::min(n, uint32_t(io->BufferEnd - io->ReadPtr));
            std::memcpy(out, io->ReadPtr, run);
            out += run;
            io->ReadPtr += run;
            if (io->ReadPtr == io->BufferEnd) io->ReadPtr = io->BufferStart;
            io->LogicalPos += run;
            wanted -= run;
            n -= run;
            // The counts change only after the copy, since raising Free lets FileIdle overwrite
            // these bytes.
            A(io->Used).fetch_sub(run, std::memory_order_acq_rel);
            A(io->Free).fetch_add(run, std::memory_order_acq_rel);
        }
        if (!wanted || lock.Held) break;
        lock.Take(); /* the worker may have filled more meanwhile */
    }
    // Bytes can be wanted here only with the lock step done and the ring drained, so FilePos
    // equals LogicalPos and the file continues exactly where the copy stopped.
    if (wanted) {
        const uint32_t t = EngineClock();
        const uint32_t n = ReadFile(io, io->FilePos, out, wanted);
        if (n < wanted) A(io->ReadError).store(1, std::memory_order_relaxed);
        io->FilePos += n;
        io->LogicalPos += n;
        Add(io->BytesRead, n);
        wanted -= n;
        if (io->SimulatedRate) Throttle(io, n, t);
        Add(io->TotalReadTime, EngineClock() - t);
    }
    Add(io->ForegroundTime, EngineClock() - t0);
    RecomputeAvailable(io);
    return size - wanted;
}

uint32_t FileGetBufferSize(IODriver *, uint32_t requested) {
    // Rounds up to whole blocks, 10000 to 16384. The sum is 64-bit so that a request near the
    // 32-bit limit is clamped to the largest block multiple instead of wrapping to 0.
    const uint64_t rounded =
        (uint64_t(requested) + ReadBlockSize - 1) & ~uint64_t(ReadBlockSize - 1);
    return rounded > 0xFFFFFFFFu ? 0xFFFFFFFFu & ~(ReadBlockSize - 1) : uint32_t(rounded);
}

void FileSetBuffer(IODriver *io, void *buffer, uint32_t size, uint32_t streamSize,
                   uint32_t simulatedRate) {
    LockScope lock{io};
    lock.Take();
    if (!buffer) size = 0;
    io->BufferStart = io->ReadPtr = io->WritePtr = static_cast<uint8_t *>(buffer);
    // Rounding down to whole blocks means a block written by FileIdle ends at BufferEnd at the
    // latest and never has to wrap. Size 0 leaves Free at 0, so FileIdle reads nothing and
    // FileReadFrame goes directly to the file.
    io->BufferSize = size & ~(ReadBlockSize - 1);
    Store(io->Free, io->BufferSize);
    io->BufferEnd = io->BufferStart + io->BufferSize;
    Store(io->Used, 0);
    io->StreamSize = streamSize;
    io->SimulatedRate = simulatedRate;
    RecomputeAvailable(io);
}

// Reads at most one block ahead into the ring. Returns the bytes read, 0 when there is nothing to
// do, or IOIdleLocked when the lock is not to be had; it tries the lock rather than wait behind a
// foreground read.
uint32_t FileIdle(IODriver *io) {
    const bool busyAtEntry = A(io->Busy).load(std::memory_order_relaxed) != 0;
    if (A(io->ReadError).load(std::memory_order_relaxed)) return 0;
    if (!io->TryLock || !io->TryLock(io)) {
        if (io->Yield) io->Yield(io);
        return IOIdleLocked;
    }
    // Only full blocks are read ahead; a shorter tail is left to FileReadFrame. A 20000-byte
    // stream read from 0 gets two blocks here, and its last 3616 bytes are read directly.
    if (Load(io->Free) < ReadBlockSize || io->StreamSize < io->FilePos ||
        io->StreamSize - io->FilePos < ReadBlockSize) {
        // Makes the fill 100 percent, so ReadJobPriority no longer treats the ring as running low.
        A(io->Available).store(Load(io->Used), std::memory_order_relaxed);
        io->Unlock(io);
        return 0;
    }
    const uint32_t t = EngineClock();
    A(io->Reading).store(1, std::memory_order_relaxed);
    const uint32_t n = ReadFile(io, io->FilePos, io->WritePtr, ReadBlockSize);
    A(io->Reading).store(0, std::memory_order_relaxed);
    if (n < ReadBlockSize) A(io->ReadError).store(1, std::memory_order_relaxed);
    Add(io->BytesRead, n);
    io->FilePos += n;
    io->WritePtr += n;
    if (io->WritePtr >= io->BufferEnd) io->WritePtr = io->BufferStart;
    A(io->Free).fetch_sub(n, std::memory_order_acq_rel);
    // Used rises only after the block is in place, because FileReadFrame may copy up to Used
    // without the lock.
    const uint32_t used = A(io->Used).fetch_add(n, std::memory_order_acq_rel) + n;
    if (used > io->HighestUsed) A(io->HighestUsed).store(used, std::memory_order_relaxed);
    if (io->SimulatedRate) Throttle(io, n, t);
    const uint32_t dt = EngineClock() - t;
    Add(io->TotalReadTime, dt);
    // Counts as background time if Busy was set either on entry or after the read.
    if (busyAtEntry || A(io->Busy).load(std::memory_order_relaxed))
        Add(io->BackgroundReadTime, dt);
    else
        Add(io->IdleReadTime, dt);
    io->Unlock(io);
    return n;
}

void FileClose(IODriver *io) {
    LockScope lock{io};
    lock.Take();
    if (!io->NotOwned && io->Handle >= 0) close(int(io->Handle));
    // Makes a second close harmless; a caller's descriptor is forgotten but left open.
    io->Handle = -1;
}

void LockInput(IODriver *io) {
    LockJob(&io->ReadJob);
}
uint32_t TryLockInput(IODriver *io) {
    return TryLockJob(&io->ReadJob);
}
void UnlockInput(IODriver *io) {
    UnlockJob(&io->ReadJob);
}
void YieldInput(IODriver *) {
    std::this_thread::yield();
}

} // namespace

uint32_t OpenFileInput(IODriver *io, const void *source, uint32_t flags) {
    // Also clears the lock functions: until InstallInputLocks runs, LockScope locks nothing and
    // FileIdle returns IOIdleLocked.
    std::memset(io, 0, sizeof *io);
    io->Handle = -1;
    if (flags & FromHandle) {
        const int fd = int(reinterpret_cast<intptr_t>(source));
        // Stream position 0 is wherever the descriptor stands now; one that cannot seek is refused
        // here.
        const off_t base = lseek(fd, 0, SEEK_CUR);
        if (base < 0) return 0;
        io->Handle = fd;
        io->NotOwned = 1;
        io->BaseOffset = uint64_t(base);
    } else {
        if (!source) return 0;
        const int fd = open(static_cast<const char *>(source), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        io->Handle = fd;
    }
    /* The bytes the file holds from the movie on, so that open sizes
     * nothing beyond them (a pipe or device leaves the size unknown). */
    struct stat st;
    if (fstat(int(io->Handle), &st) == 0 && S_ISREG(st.st_mode)) {
        const uint64_t size = uint64_t(st.st_size);
        const uint64_t held = size > io->BaseOffset ? size - io->BaseOffset : 0;
        io->StreamSize = held > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(held);
    }
    io->ReadAt = FileReadAt;
    io->ReadFrame = FileReadFrame;
    io->GetBufferSize = FileGetBufferSize;
    io->SetBuffer = FileSetBuffer;
    io->Idle = FileIdle;
    io->Close = FileClose;
    return 1;
}

uint32_t InputFillPercent(IODriver *io) {
    const uint64_t used = A(io->Used).load(std::memory_order_relaxed);
    const uint64_t available = A(io->Available).load(std::memory_order_relaxed);
    // The added ones avoid a division by zero and make an empty ring with nothing available count
    // as 100 percent full.
    return uint32_t((used + 1) * 100 / (available + 1));
}

void InstallInputLocks(IODriver *io) {
    io->Lock = LockInput;
    io->TryLock = TryLockInput;
    io->Unlock = UnlockInput;
    io->Yield = YieldInput;
}

} // namespace velk

/*
 * Tests the file driver that reads a movie ahead into a ring of blocks. Driver opens a temporary
 * file, gives the input its ring and wraps its calls: FillAll runs the idle read-ahead, and Read
 * fetches a frame from the ring, from the file, or from both. The tests compare the bytes returned
 * with a known pattern and follow the driver's counters to see where each byte came from.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "engine/file_input.h"
#include "engine/movie_fixture.h"
#include "velk/movie.h"

namespace {

using namespace velk;
using test::Bytes;
using test::TempFile;

// The i >> 8 term keeps the pattern from repeating every 256 bytes, so data taken from a wrong
// block shows: byte 0 is 5 and byte 256 is 6.
Bytes Stream(uint32_t size) {
    Bytes b(size);
    for (uint32_t i = 0; i < size; i++) b[i] = uint8_t(i * 13 + (i >> 8) + 5);
    return b;
}

/* A file driver on a stream file with a ring of `blocks` blocks. The stream
 * size given to the driver may claim more than the file holds. */
struct Driver {
    IODriver Io{};
    std::vector<uint8_t *> Buffers;
    explicit Driver(const char *path, uint32_t blocks, uint32_t streamSize, uint32_t rate = 0,
                    int fd = -1) {
        // An fd of 0 or more replaces the path; it travels through the path argument as a pointer,
        // which FromHandle tells OpenFileInput to read as a handle.
        const bool handle = fd >= 0;
        EXPECT_EQ(OpenFileInput(&Io, handle ? reinterpret_cast<void *>(intptr_t(fd)) : path,
                                handle ? FromHandle : 0),
                  1u);
        InstallInputLocks(&Io); /* no job mutex here: the locks always succeed */
        // With no blocks SetBuffer gets a null ring of size 0.
        uint8_t *ring =
            blocks ? static_cast<uint8_t *>(AlignedAlloc(blocks * ReadBlockSize)) : nullptr;
        Buffers.push_back(ring);
        Io.SetBuffer(&Io, ring, blocks * ReadBlockSize, streamSize, rate);
    }
    ~Driver() {
        // Close comes first because the driver points into the ring until then.
        Io.Close(&Io);
        for (uint8_t *b : Buffers) AlignedFree(b);
    }
    // Counts whole blocks only. A short block ends the loop uncounted, although its bytes were
    // read.
    uint32_t FillAll() {
        uint32_t blocks = 0;
        while (Io.Idle(&Io) == ReadBlockSize) blocks++;
        return blocks;
    }
    Bytes Read(int64_t position, uint32_t size, uint32_t *got = nullptr) {
        // The filler makes bytes that a short read left untouched differ from a zeroed buffer.
        Bytes out(size, 0xEE);
        const uint32_t n = Io.ReadFrame(&Io, 0, position, out.data(), size);
        if (got) *got = n;
        return out;
    }
};

// from + size must not pass the end of b.
Bytes Slice(const Bytes &b, uint32_t from, uint32_t size) {
    return Bytes(b.begin() + from, b.begin() + from + size);
}

TEST(FileInput, ReadsServedByTheRingCostNoFileRead) {
    const Bytes stream = Stream(20 * ReadBlockSize + 100);
    TempFile file(stream);
    Driver d(file.Path(), 4, uint32_t(stream.size()));
    EXPECT_EQ(d.FillAll(), 4u);
    EXPECT_EQ(d.Io.BytesRead, 4 * ReadBlockSize);
    EXPECT_EQ(d.Io.HighestUsed, 4 * ReadBlockSize);
    EXPECT_EQ(InputFillPercent(&d.Io), 100u);

    EXPECT_EQ(d.Read(0, 10000), Slice(stream, 0, 10000));
    EXPECT_EQ(d.Read(IOContinue, 5000), Slice(stream, 10000, 5000));
    EXPECT_EQ(d.Read(20000, 3000), Slice(stream, 20000, 3000)) << "skip ahead inside the ring";
    EXPECT_EQ(d.Io.BytesRead, 4 * ReadBlockSize) << "no file access so far";
    EXPECT_EQ(d.Io.Used + d.Io.Free, d.Io.BufferSize);
    // The 5000 bytes skipped between 15000 and 20000 count as used up, so 32768 - 23000 = 9768
    // remain.
    EXPECT_EQ(d.Io.Used, 4 * ReadBlockSize - 23000);

    /* Refill wraps the write position; reads cross the ring's end. */
    EXPECT_EQ(d.FillAll(), 2u);
    // The 23000 free bytes had room for two more blocks (16384) but not for three (24576).
    EXPECT_EQ(d.Io.FilePos, 6 * ReadBlockSize);
    // Takes the 9768 old bytes and the two new blocks, 26152 in all, which empties the ring
    // exactly.
    EXPECT_EQ(d.Read(IOContinue, 6 * ReadBlockSize - 23000),
              Slice(stream, 23000, 6 * ReadBlockSize - 23000));
    EXPECT_EQ(d.Io.BytesRead, 6 * ReadBlockSize);
    EXPECT_EQ(d.Io.Used, 0u);
}

TEST(FileInput, BackwardJumpDiscardsTheRingAndSeeks) {
    const Bytes stream = Stream(10 * ReadBlockSize);
    TempFile file(stream);
    Driver d(file.Path(), 4, uint32_t(stream.size()));
    d.FillAll();
    EXPECT_EQ(d.Read(30000, 100), Slice(stream, 30000, 100));
    const uint32_t before = d.Io.BytesRead;
    EXPECT_EQ(d.Read(100, 50), Slice(stream, 100, 50));
    // Only the 50 requested bytes are read: the jump back does not refill the ring by itself.
    EXPECT_EQ(d.Io.BytesRead, before + 50) << "read straight from the file";
    EXPECT_EQ(d.Io.Used, 0u);
    EXPECT_EQ(d.Io.Free, d.Io.BufferSize);
    EXPECT_EQ(d.Io.FilePos, 150u);
    EXPECT_EQ(d.Io.LogicalPos, 150u);
    /* A jump past the ring's content seeks as well. */
    d.FillAll();
    // The ring was refilled from 150 on and ends at 150 + 4 blocks, so this request starts one
    // byte past its content.
    EXPECT_EQ(d.Read(150 + 4 * ReadBlockSize + 1, 10),
              Slice(stream, 150 + 4 * ReadBlockSize + 1, 10));
    EXPECT_EQ(d.Io.Used, 0u);
}

TEST(FileInput, RequestLargerThanTheRingContentReadsTheRestDirectly) {
    const Bytes stream = Stream(10 * ReadBlockSize);
    TempFile file(stream);
    Driver d(file.Path(), 2, uint32_t(stream.size()));
    EXPECT_EQ(d.Io.Idle(&d.Io), ReadBlockSize);
    EXPECT_EQ(d.Read(0, 20000), Slice(stream, 0, 20000));
    // 8192 bytes came from the ring and 11808 from the file. A total of exactly 20000 shows that
    // nothing was read twice.
    EXPECT_EQ(d.Io.BytesRead, 20000u);
    EXPECT_EQ(d.Io.FilePos, 20000u);
    /* Blocks are read from FilePos on, whatever its alignment. */
    EXPECT_EQ(d.FillAll(), 2u);
    EXPECT_EQ(d.Read(IOContinue, 2 * ReadBlockSize), Slice(stream, 20000, 2 * ReadBlockSize));
}

TEST(FileInput, LastPartialBlockIsNeverReadAhead) {
    const Bytes stream = Stream(3 * ReadBlockSize + 100);
    TempFile file(stream);
    Driver d(file.Path(), 8, uint32_t(stream.size()));
    // The file has 100 bytes after its third block. Read-ahead stops before them though five
    // blocks of the ring are free.
    EXPECT_EQ(d.FillAll(), 3u);
    EXPECT_EQ(d.Io.Idle(&d.Io), 0u);
    EXPECT_EQ(d.Io.FilePos, 3 * ReadBlockSize);
    EXPECT_EQ(d.Io.Available, d.Io.Used) << "full as far as read-ahead goes";
    // The percentage is measured against Available, not BufferSize, so three blocks of eight still
    // count as full.
    EXPECT_EQ(InputFillPercent(&d.Io), 100u);
    uint32_t got = 0;
    // The 100-byte tail is fetched directly as part of this request, and that is not an error.
    EXPECT_EQ(d.Read(0, uint32_t(stream.size()), &got), stream);
    EXPECT_EQ(got, stream.size());
    EXPECT_EQ(d.Io.ReadError, 0u);
}

TEST(FileInput, NoRingReadsEveryFrameFromTheFile) {
    const Bytes stream = Stream(50000);
    TempFile file(stream);
    Driver d(file.Path(), 0, uint32_t(stream.size()));
    EXPECT_EQ(d.Io.BufferSize, 0u);
    EXPECT_EQ(d.Io.Idle(&d.Io), 0u);
    EXPECT_EQ(d.Read(1000, 3000), Slice(stream, 1000, 3000));
    EXPECT_EQ(d.Read(IOContinue, 3000), Slice(stream, 4000, 3000));
    EXPECT_EQ(d.Read(0, 10), Slice(stream, 0, 10));
    // 3000 + 3000 + 10: without a ring each read costs just its own size.
    EXPECT_EQ(d.Io.BytesRead, 6010u);
}

TEST(FileInput, ShortReadsSetReadErrorAndStopAllReading) {
    const Bytes stream = Stream(10000);
    TempFile file(stream);
    {
        Driver d(file.Path(), 4, 40000); /* the header claims more */
        uint32_t got = 0;
        const Bytes out = d.Read(0, 20000, &got);
        EXPECT_EQ(got, 10000u);
        EXPECT_EQ(Slice(out, 0, 10000), stream);
        EXPECT_EQ(d.Io.ReadError, 1u);
        EXPECT_EQ(d.Io.Idle(&d.Io), 0u);
        // The first 10 bytes do exist in the file; the read returns 0 because ReadError, once set,
        // stops direct reads as well as read-ahead.
        d.Read(0, 10, &got);
        EXPECT_EQ(got, 0u);
    }
    {
        Driver d(file.Path(), 4, 40000);
        EXPECT_EQ(d.Io.Idle(&d.Io), ReadBlockSize);
        // The 10000 - 8192 = 1808 bytes left are still delivered, and the same call sets the
        // error.
        EXPECT_EQ(d.Io.Idle(&d.Io), 10000u - ReadBlockSize) << "a short block";
        EXPECT_EQ(d.Io.ReadError, 1u);
        EXPECT_EQ(d.Io.Idle(&d.Io), 0u);
    }
}

TEST(FileInput, EmbeddedStreamIsOffsetAndTheHandleStaysOpen) {
    const Bytes stream = Stream(5 * ReadBlockSize);
    TempFile file(stream, Bytes(777, 0xAB), Bytes(300, 0xCD));
    const int fd = open(file.Path(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The handle's position at opening becomes BaseOffset, so it must stand on the first stream
    // byte, after the 777-byte prefix. Positions passed to the driver then count from there.
    ASSERT_EQ(lseek(fd, 777, SEEK_SET), 777);
    {
        Driver d(file.Path(), 2, uint32_t(stream.size()), 0, fd);
        EXPECT_EQ(d.Io.BaseOffset, 777u);
        EXPECT_EQ(d.Io.NotOwned, 1u);
        Bytes head(8);
        EXPECT_EQ(d.Io.ReadAt(&d.Io, 0, head.data(), 8), 8u);
        EXPECT_EQ(head, Slice(stream, 0, 8));
        EXPECT_EQ(d.Io.ReadAt(&d.Io, IOContinue, head.data(), 8), 8u);
        EXPECT_EQ(head, Slice(stream, 8, 8));
        d.FillAll();
        // The last bytes lie beyond the two-block ring; a lost offset would return other stream
        // bytes here.
        EXPECT_EQ(d.Read(5 * ReadBlockSize - 10, 10), Slice(stream, 5 * ReadBlockSize - 10, 10));
    }
    // F_GETFD fails on a closed descriptor. The check needs the inner scope, since the Driver has
    // to be destroyed first.
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    close(fd);
}

TEST(FileInput, BufferSizes) {
    IODriver io{};
    const uint32_t cases[][2] = {{0, 0},        {1, 8192},        {8192, 8192},
                                 {8193, 16384}, {100000, 106496}, {0xFFFFFFFFu, 0xFFFFE000u}};
    TempFile file(Stream(10));
    ASSERT_EQ(OpenFileInput(&io, file.Path(), 0), 1u);
    // Sizes round up to whole blocks: 100000 becomes 13 * 8192 = 106496. The largest value cannot
    // round up within 32 bits and gives the last multiple below it.
    for (const auto &c : cases) EXPECT_EQ(io.GetBufferSize(&io, c[0]), c[1]) << c[0];
    /* SetBuffer rounds the size down. */
    uint8_t *ring = static_cast<uint8_t *>(AlignedAlloc(20000));
    io.SetBuffer(&io, ring, 20000, 10, 0);
    EXPECT_EQ(io.BufferSize, 16384u);
    EXPECT_EQ(io.Free, 16384u);
    EXPECT_EQ(io.BufferEnd - io.BufferStart, 16384);
    io.Close(&io);
    AlignedFree(ring);
}

TEST(FileInput, OpenFailsForMissingFiles) {
    IODriver io{};
    EXPECT_EQ(OpenFileInput(&io, "/nonexistent/velk", 0), 0u);
    EXPECT_EQ(OpenFileInput(&io, nullptr, 0), 0u);
    // -1 is what a failed open() returns.
    EXPECT_EQ(OpenFileInput(&io, reinterpret_cast<void *>(intptr_t(-1)), FromHandle), 0u);
}

/* Measured: 100000 B/s makes every 8192-byte block take at least 81 ms;
 * the read time lands in the idle or background account by Busy. */
TEST(FileInputSlow, SimulatedRateThrottlesReads) {
    const Bytes stream = Stream(8 * ReadBlockSize);
    TempFile file(stream);
    Driver d(file.Path(), 8, uint32_t(stream.size()), 100000);
    const uint32_t start = EngineClock();
    EXPECT_EQ(d.Io.Idle(&d.Io), ReadBlockSize);
    // Busy is read at each call, so this one block goes to BackgroundReadTime and its neighbours
    // to IdleReadTime.
    d.Io.Busy = 1;
    EXPECT_EQ(d.Io.Idle(&d.Io), ReadBlockSize);
    d.Io.Busy = 0;
    EXPECT_EQ(d.Io.Idle(&d.Io), ReadBlockSize);
    const uint32_t elapsed = EngineClock() - start;
    // 8192 / 100000 s is 81.92 ms a block. The upper bound is loose, for loaded machines.
    EXPECT_GE(elapsed, 3u * 81);
    EXPECT_LT(elapsed, 3000u);
    /* Each account gets its reads; how the throttled time splits between
     * them depends on the credit an overslept read leaves the next, which
     * a loaded machine makes large, so only the sum is bounded below. */
    EXPECT_GT(d.Io.IdleReadTime, 0u);
    EXPECT_GT(d.Io.BackgroundReadTime, 0u);
    EXPECT_GE(d.Io.IdleReadTime + d.Io.BackgroundReadTime, 3u * 81 - 2);
    EXPECT_GE(d.Io.TotalReadTime, 3u * 81 - 2);
    /* Direct frame reads are throttled too and count as foreground time
     * (without the credit the reads above may have left). */
    d.Io.RateDebt = 0;
    const uint32_t t = EngineClock();
    // Only blocks 0 to 2 were read ahead, so block 5 is not in the ring.
    EXPECT_EQ(d.Read(5 * ReadBlockSize, ReadBlockSize),
              Slice(stream, 5 * ReadBlockSize, ReadBlockSize))
        << "past the ring: a direct read";
    EXPECT_GE(EngineClock() - t, 80u);
    EXPECT_GE(d.Io.ForegroundTime, 80u);
}

} // namespace

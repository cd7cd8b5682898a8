/* Engine speed: frame reads served by a warm read-ahead ring, and opening a
 * 10000-frame movie (without the initial fill). */
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/file_input.h"
#include "engine/movie_fixture.h"
#include "velk/movie.h"

namespace {

using namespace velk;

/* A destination that sits half a page away from the source modulo 4096:
 * copies whose source and destination alias within a page run several
 * times slower on some processors, which would measure placement luck. */
struct Destination {
    uint8_t *Block, *Data;
    Destination(const uint8_t *source, uint32_t size) {
        Block = static_cast<uint8_t *>(AlignedAlloc(size + 8192));
        const uintptr_t want = (reinterpret_cast<uintptr_t>(source) + 2048) & 4095;
        const uintptr_t have = reinterpret_cast<uintptr_t>(Block) & 4095;
        Data = Block + ((want - have) & 4095);
    }
    ~Destination() { AlignedFree(Block); }
};

void BM_ReadFrameFromWarmRing(benchmark::State &state) {
    const uint32_t frameSize = uint32_t(state.range(0));
    const uint32_t blocks = 64;
    test::Bytes stream(64u << 20, 0x5A);
    test::TempFile file(stream);
    IODriver io{};
    OpenFileInput(&io, file.Path(), 0);
    InstallInputLocks(&io);
    auto *ring = static_cast<uint8_t *>(AlignedAlloc(blocks * ReadBlockSize));
    Destination frame(ring, frameSize);
    io.SetBuffer(&io, ring, blocks * ReadBlockSize, uint32_t(stream.size()), 0);
    uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (io.FilePos + blocks * ReadBlockSize > stream.size())
            io.ReadFrame(&io, 0, 0, frame.Data, 0); /* back to the start */
        while (io.Idle(&io) == ReadBlockSize) {
        }
        state.ResumeTiming();
        /* Everything the ring holds, in frame-sized reads. */
        for (uint32_t left = io.Used; left >= frameSize; left -= frameSize) {
            io.ReadFrame(&io, 0, IOContinue, frame.Data, frameSize);
            bytes += frameSize;
        }
        benchmark::DoNotOptimize(frame.Data);
    }
    state.SetBytesProcessed(int64_t(bytes));
    io.Close(&io);
    AlignedFree(ring);
}
BENCHMARK(BM_ReadFrameFromWarmRing)->Arg(4096)->Arg(16384)->Arg(65536);

/* The memcpy baseline for the ring reads: the same bytes, freshly read from
 * the file, copied in the same pieces. */
void BM_MemcpyBaseline(benchmark::State &state) {
    const uint32_t frameSize = uint32_t(state.range(0));
    const uint32_t ringBytes = 64 * ReadBlockSize;
    test::Bytes stream(ringBytes, 0x5A);
    test::TempFile file(stream);
    IODriver io{};
    OpenFileInput(&io, file.Path(), 0);
    auto *ring = static_cast<uint8_t *>(AlignedAlloc(ringBytes));
    Destination frame(ring, frameSize);
    uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        io.ReadAt(&io, 0, ring, ringBytes);
        state.ResumeTiming();
        for (uint32_t at = 0; at + frameSize <= ringBytes; at += frameSize) {
            std::memcpy(frame.Data, ring + at, frameSize);
            benchmark::DoNotOptimize(frame.Data);
            bytes += frameSize;
        }
    }
    state.SetBytesProcessed(int64_t(bytes));
    io.Close(&io);
    AlignedFree(ring);
}
BENCHMARK(BM_MemcpyBaseline)->Arg(4096)->Arg(16384)->Arg(65536);

void BM_OpenTenThousandFrames(benchmark::State &state) {
    test::MovieFixture f;
    f.Width = 640;
    f.Height = 480;
    f.Tracks = {{8192, 22050 | TrackFormatMode0 | TrackFormat16Bit, 0}};
    for (uint32_t i = 1; i <= 10000; i++)
        f.AddFrame(test::FramePacket({test::NoAudio()}, test::Bytes(200 + i % 700, uint8_t(i))),
                   i % 50 == 1);
    test::TempFile file(f.Build());
    uint64_t openMs = 0;
    for (auto _ : state) {
        Movie *m = OpenMovie(file.Path(), NoInitialFill);
        if (!m) {
            state.SkipWithError(LastError());
            break;
        }
        openMs += m->OpenTime;
        state.PauseTiming();
        CloseMovie(m);
        state.ResumeTiming();
    }
    state.counters["OpenTimeMs"] =
        benchmark::Counter(double(openMs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OpenTenThousandFrames)->Unit(benchmark::kMillisecond);

} // namespace

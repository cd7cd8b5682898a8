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

void BM_ReadFrameFromWarmRing(benchmark::State &state) {
    const uint32_t frameSize = uint32_t(state.range(0));
    const uint32_t blocks = 64;
    test::Bytes stream(64u << 20, 0x5A);
    test::TempFile file(stream);
    IODriver io{};
    OpenFileInput(&io, file.Path(), 0);
    InstallInputLocks(&io);
    auto *ring = static_cast<uint8_t *>(AlignedAlloc(blocks * ReadBlockSize));
    std::vector<uint8_t> frame(frameSize);
    io.SetBuffer(&io, ring, blocks * ReadBlockSize, uint32_t(stream.size()), 0);
    uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (io.FilePos + blocks * ReadBlockSize > stream.size())
            io.ReadFrame(&io, 0, 0, frame.data(), 0); /* back to the start */
        while (io.Idle(&io) == ReadBlockSize) {
        }
        state.ResumeTiming();
        /* Everything the ring holds, in frame-sized reads. */
        for (uint32_t left = io.Used; left >= frameSize; left -= frameSize) {
            io.ReadFrame(&io, 0, IOContinue, frame.data(), frameSize);
            bytes += frameSize;
        }
        benchmark::DoNotOptimize(frame.data());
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
    std::vector<uint8_t> frame(frameSize);
    uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        io.ReadAt(&io, 0, ring, ringBytes);
        state.ResumeTiming();
        for (uint32_t at = 0; at + frameSize <= ringBytes; at += frameSize) {
            std::memcpy(frame.data(), ring + at, frameSize);
            benchmark::DoNotOptimize(frame.data());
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
        f.AddFrame(test::FramePacket({test::NoAudio()}, test::Bytes(200 + i % 700, uint8_t(i))), i % 50 == 1);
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

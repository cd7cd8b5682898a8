/* Open on hostile streams of at most 4 KB (reject time and bytes allocated,
 * counted through the allocation hooks) and on valid movies (open time).
 * Target: every hostile stream is rejected in under 1 ms with under 1 MB
 * allocated; a valid open is not slower than before the bounds. */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/hostile_movies.h"
#include "engine/movie_fixture.h"
#include "velk/movie.h"

namespace {

using namespace velk;

uint64_t g_allocated = 0;
void *CountBytes(size_t size) {
    g_allocated += size;
    return nullptr;
}

/* Sources: 0 a file of its own, 1 a movie 1000 bytes into a file, 2 an
 * image with its length. */
Movie *OpenFrom(int source, const test::TempFile &file, int fd, const uint8_t *image, size_t size,
                uint32_t flags) {
    switch (source) {
    case 0:
        return OpenMovie(file.Path(), flags);
    case 1:
        lseek(fd, 1000, SEEK_SET);
        return OpenMovie(reinterpret_cast<void *>(intptr_t(fd)), flags | FromHandle);
    default:
#ifdef VELK_BENCH_WITHOUT_IMAGE_LENGTH
        (void)image, (void)size;
        return nullptr;
#else
        return OpenMovieFromMemory(image, size, flags);
#endif
    }
}

void BM_OpenHostile(benchmark::State &state) {
    const std::vector<test::HostileMovie> cases = test::HostileMovies();
    const test::HostileMovie &c = cases[size_t(state.range(0))];
    const int source = int(state.range(1));
    const uint32_t flags = state.range(2) ? uint32_t(Preload) : 0u;
    state.SetLabel(std::string(c.Name) +
                   (source == 0   ? ", file"
                    : source == 1 ? ", embedded"
                                  : ", image") +
                   (flags ? ", preload" : ""));
    test::TempFile file(c.Bytes, source == 1 ? test::Bytes(1000, 0xEE) : test::Bytes{});
    const int fd = open(file.Path(), O_RDONLY);
    std::unique_ptr<uint8_t[]> image(new uint8_t[c.Bytes.size()]);
    std::memcpy(image.get(), c.Bytes.data(), c.Bytes.size());
    uint64_t allocated = 0, opened = 0;
    for (auto _ : state) {
        g_allocated = 0;
        SetAllocationHooks(CountBytes, nullptr);
        Movie *m = OpenFrom(source, file, fd, image.get(), c.Bytes.size(), flags | NoThreads);
        SetAllocationHooks(nullptr, nullptr);
        allocated += g_allocated;
        if (m) {
            opened++;
            state.PauseTiming();
            CloseMovie(m);
            state.ResumeTiming();
        }
    }
    close(fd);
    state.counters["AllocBytes"] =
        benchmark::Counter(double(allocated), benchmark::Counter::kAvgIterations);
    state.counters["Opened"] =
        benchmark::Counter(double(opened), benchmark::Counter::kAvgIterations);
}

void HostileArgs(benchmark::internal::Benchmark *b) {
    const size_t n = test::HostileMovies().size();
    for (int64_t i = 0; i < int64_t(n); i++)
        for (int64_t source = 0; source < 3; source++)
            for (int64_t preload = 0; preload < 2; preload++) b->Args({i, source, preload});
}
BENCHMARK(BM_OpenHostile)->Apply(HostileArgs)->Unit(benchmark::kMicrosecond)->MinTime(0.05);

/* A valid 320x240 movie of 3000 frames with one track, opened without the
 * initial fill, from a file (ring or preload) and from an image. */
void BM_OpenValid(benchmark::State &state) {
    const int source = int(state.range(0));
    const uint32_t flags = state.range(1) ? uint32_t(Preload) : 0u;
    state.SetLabel(std::string(source == 0   ? "file"
                               : source == 1 ? "embedded"
                                             : "image") +
                   (flags ? ", preload" : ""));
    test::MovieFixture f;
    f.Width = 320;
    f.Height = 240;
    f.Tracks = {{8192, 22050 | TrackFormatMode0 | TrackFormat16Bit, 0}};
    for (uint32_t i = 1; i <= 3000; i++)
        f.AddFrame(test::FramePacket({test::NoAudio()}, test::Bytes(200 + i % 700, uint8_t(i))),
                   i % 50 == 1);
    const test::Bytes bytes = f.Build();
    test::TempFile file(bytes, source == 1 ? test::Bytes(1000, 0xEE) : test::Bytes{});
    const int fd = open(file.Path(), O_RDONLY);
    for (auto _ : state) {
        Movie *m = OpenFrom(source, file, fd, bytes.data(), bytes.size(),
                            flags | NoThreads | NoInitialFill);
        if (!m) {
            state.SkipWithError(LastError());
            break;
        }
        state.PauseTiming();
        CloseMovie(m);
        state.ResumeTiming();
    }
    close(fd);
}
BENCHMARK(BM_OpenValid)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
#ifndef VELK_BENCH_WITHOUT_IMAGE_LENGTH
    ->Args({2, 0})
#endif
    ->Unit(benchmark::kMicrosecond);

} // namespace

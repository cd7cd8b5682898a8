// The player's frame timing: how late each frame reaches the window against
// the time the engine's clock said it was due, over a 640x360 movie with
// sound played headless in real time. Reported as a histogram of the
// lateness in milliseconds (counters late_le_N: frames N ms late or less),
// with the player's CPU time per second of playback.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tool_runner.h"
#include "velk/movie.h"
#include "velkplay/player.h"

namespace {

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Timing {
    std::vector<int32_t> Late; // shown - due, ms, per frame
    uint32_t Shown = 0;
};

void BM_FrameTiming(benchmark::State &state) {
    const std::string movie = velk::testtools::TempPath("timing.vlk");
    const std::string make = std::string(VELK_TEST_BIN_DIR) +
                             "/velkenc --test-pattern=640x360,120 --preset fast --quiet -o " +
                             movie;
    if (std::system(make.c_str()) != 0) {
        state.SkipWithError("velkenc failed");
        return;
    }
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Timing t;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        t = Timing{};
        velk::PlayerHooks hooks;
        hooks.Context = &t;
        hooks.Pass = [](void *context, const velk::PlayerView &v) {
            auto *t = static_cast<Timing *>(context);
            const Movie *m = v.CurrentMovie;
            if (v.EndCardShowing || !m || v.FramesShown == t->Shown) return;
            t->Shown = v.FramesShown;
            if (!m->FrameRateNumerator || !m->WindowStart) return;
            // The frame just shown was due one period after the one before
            // it in the engine's timing window.
            const uint64_t period = 1000ull * m->FrameRateDenominator;
            const int64_t n = int64_t(m->FramesDecoded) - 1 - int64_t(m->WindowFrames);
            const int64_t due = int64_t(m->WindowStart) + m->Lag +
                                int64_t(uint64_t(n > 0 ? n : 0) * period / m->FrameRateNumerator);
            t->Late.push_back(int32_t(int64_t(EngineClock()) - due));
        };
        const char *argv[] = {"velkplay", movie.c_str(), "/U4"};
        const double c0 = CpuSeconds();
        const uint32_t w0 = EngineClock();
        velk::RunPlayer(3, argv, &hooks);
        cpu = CpuSeconds() - c0;
        wall = (EngineClock() - w0) / 1000.0;
    }
    const int32_t bounds[] = {0, 1, 2, 4, 8, 16, 33};
    for (int32_t b : bounds) {
        size_t n = 0;
        for (int32_t l : t.Late) n += l <= b;
        state.counters["late_le_" + std::to_string(b)] = double(n);
    }
    int32_t worst = 0;
    for (int32_t l : t.Late) worst = std::max(worst, l);
    state.counters["frames"] = double(t.Late.size());
    state.counters["late_max_ms"] = worst;
    state.counters["cpu_per_s"] = wall > 0 ? cpu / wall : 0;
}
BENCHMARK(BM_FrameTiming)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

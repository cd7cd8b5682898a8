/* Per-frame cost of showing a 1280x720 display buffer at 1:1 on a real X
 * server: lock + unlock + blit (or present) of the whole buffer, without the
 * conversion, for the primary surface (1), the bitmap (2), the YV12
 * off-screen surface (6) and the RGB video-memory (9) and system-memory
 * (10) surfaces.
 *
 * Starts its own Xvfb (1920x1080, 24-bit, or VELK_BENCH_DEPTH=16) and uses
 * SDL's x11 driver; set VELK_BENCH_USE_DISPLAY=1 to use $DISPLAY instead.
 * Times are wall-clock: the OpenGL renderer's work lands in the present. */
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "display/xvfb.h"
#include "velk/display.h"

namespace {

struct BenchDisplay {
    std::unique_ptr<dtest::Xvfb> server;
    SDL_Window *window = nullptr;

    BenchDisplay() {
        if (!std::getenv("VELK_BENCH_USE_DISPLAY")) {
            const char *depth = std::getenv("VELK_BENCH_DEPTH");
            server = std::make_unique<dtest::Xvfb>(1920, 1080, depth ? std::atoi(depth) : 24);
            if (server->display.empty()) return;
            setenv("DISPLAY", server->display.c_str(), 1);
        }
        setenv("SDL_VIDEODRIVER", "x11", 1);
        window = CreateDisplayWindow("Velk Video Player", 1280, 720, 0);
        if (!window || std::string(SDL_GetCurrentVideoDriver()) != "x11") {
            std::fprintf(stderr, "display bench: no x11 window (%s)\n", SDL_GetError());
            window = nullptr;
            return;
        }
        SDL_SetWindowPosition(window, 0, 0);
        SDL_ShowWindow(window);
        for (int i = 0; i < 20; ++i) SDL_PumpEvents(), SDL_Delay(5);
    }
    ~BenchDisplay() {
        if (window) SDL_DestroyWindow(window);
    }
};

BenchDisplay &Display() {
    static BenchDisplay display;
    return display;
}

void BM_ShowFrame(benchmark::State &state) {
    const uint32_t style = uint32_t(state.range(0));
    SDL_Window *window = Display().window;
    if (!window) {
        state.SkipWithError("no X server");
        return;
    }
    DisplayBuffer *b = OpenDisplayBuffer(window, 1280, 720, style);
    if (!b) {
        state.SkipWithError(DisplayError());
        return;
    }
    state.SetLabel(DisplayStyleName(b));
    for (auto _ : state) {
        if (LockDisplayBuffer(b)) {
            benchmark::DoNotOptimize(b->Pixels);
            UnlockDisplayBuffer(b);
        }
        BlitDisplayBuffer(b, nullptr, 1);
        SDL_PumpEvents();
    }
    CloseDisplayBuffer(b);
}

} // namespace

BENCHMARK(BM_ShowFrame)
    ->Arg(1)
    ->Arg(2)
    ->Arg(6)
    ->Arg(9)
    ->Arg(10)
    ->ArgName("style")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Encoder speed: whole frames at 1280x720 and 352x288 by preset and thread
// count (one thread against eight gives the scaling), and the forward
// transform alone.
#include "encoder/encoder.h"
#include "encoder/input/test_pattern.h"
#include "encoder/video/fdct.h"
#include "encoder/video/frame_coder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace velk {
namespace {

// A photograph-like panning scene: smooth shapes, fine texture and noise.
void RenderNatural(uint32_t frame, Picture &p) {
    std::mt19937 rng(frame);
    for (uint32_t y = 0; y < p.Height; ++y)
        for (uint32_t x = 0; x < p.Width; ++x) {
            const double xx = x + 3.0 * frame, yy = y + 1.0 * frame;
            double v = 120 + 60 * std::sin(xx * 0.013) * std::cos(yy * 0.011) +
                       25 * std::sin(xx * 0.09 + yy * 0.05) +
                       10 * std::sin(xx * 0.41) * std::sin(yy * 0.37);
            v += double(rng() % 7) - 3;
            p.Y[size_t(y) * p.Width + x] = uint8_t(std::clamp(v, 0.0, 255.0));
        }
    for (uint32_t y = 0; y < p.ChromaHeight(); ++y)
        for (uint32_t x = 0; x < p.ChromaWidth(); ++x) {
            p.U[size_t(y) * p.ChromaWidth() + x] =
                uint8_t(128 + 30 * std::sin((x + 1.5 * frame) * 0.02));
            p.V[size_t(y) * p.ChromaWidth() + x] =
                uint8_t(128 + 30 * std::cos((y + 0.5 * frame) * 0.03));
        }
}

void EncodeFrames(benchmark::State &state, uint32_t width, uint32_t height) {
    bitstream::VideoFormat format;
    format.Width = width;
    format.Height = height;
    FrameCoderOptions options;
    options.Effort = int(state.range(0));
    options.Threads = uint32_t(state.range(1));
    FrameCoder coder(format, options);
    std::vector<Picture> frames(8);
    for (uint32_t f = 0; f < frames.size(); ++f) {
        frames[f].Resize(format.Width, format.Height);
        RenderNatural(f, frames[f]);
    }
    int level;
    float lambda;
    QualityToLevel(70, &level, &lambda);
    std::vector<uint8_t> packet;
    uint32_t f = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        coder.EncodeFrame(frames[f % frames.size()], nullptr, f % 100 == 0, level, lambda, packet,
                          nullptr, nullptr);
        coder.Commit();
        bytes += packet.size();
        ++f;
    }
    state.counters["frames/s"] = benchmark::Counter(double(f), benchmark::Counter::kIsRate);
    state.counters["bytes/frame"] = double(bytes) / f;
}

void BM_EncodeFrame720p(benchmark::State &state) {
    EncodeFrames(state, 1280, 720);
}
BENCHMARK(BM_EncodeFrame720p)
    ->ArgNames({"effort", "threads"})
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({1, 1})
    ->Args({1, 8})
    ->Args({2, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

void BM_EncodeFrameCif(benchmark::State &state) {
    EncodeFrames(state, 352, 288);
}
BENCHMARK(BM_EncodeFrameCif)
    ->ArgNames({"effort", "threads"})
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({1, 1})
    ->Args({1, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

void BM_ForwardTransform(benchmark::State &state) {
    float in[64], out[64];
    for (int i = 0; i < 64; ++i) in[i] = float((i * 37) % 255);
    for (auto _ : state) {
        ForwardTransform(in, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ForwardTransform);

} // namespace
} // namespace velk

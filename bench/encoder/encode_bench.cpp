// Encoder speed: whole frames at 1280x720 and 352x288 by preset and thread
// count (one thread against eight gives the scaling), the forward transform
// alone, the coefficient coding's writer and bit count, and the
// rate-distortion choice of coefficients.
#include "encoder/bitstream/coefficient_writer.h"
#include "encoder/encoder.h"
#include "encoder/input/test_pattern.h"
#include "encoder/video/coefficient_search.h"
#include "encoder/video/fdct.h"
#include "encoder/video/frame_coder.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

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

// Blocks like a detailed picture's at high quality: magnitudes falling
// along the scan, about a third of the positions nonzero.
std::vector<std::array<int16_t, 64>> CoefficientBlocks() {
    std::mt19937 rng(3);
    std::vector<std::array<int16_t, 64>> blocks(1024);
    for (auto &b : blocks) {
        b.fill(0);
        for (int i = 1; i < 64; ++i) {
            const double scale = 40.0 * std::exp(-i / 12.0);
            const double v = std::exponential_distribution<double>(1.0)(rng) * scale;
            if (rng() % 3 == 0 || v < 1) continue;
            b[size_t(i)] = int16_t((rng() & 1) ? v : -v);
        }
    }
    return blocks;
}

void BM_WriteCoefficients(benchmark::State &state) {
    const auto blocks = CoefficientBlocks();
    bitstream::BitWriter w;
    size_t i = 0;
    for (auto _ : state) {
        if ((i & 1023) == 0) w.Clear();
        bitstream::WriteCoefficients(w, blocks[i++ & 1023].data());
    }
    benchmark::DoNotOptimize(w.BitCount());
    uint64_t bits = 0;
    for (const auto &b : blocks) bits += bitstream::CoefficientBits(b.data());
    state.counters["bits"] = double(bits) / double(blocks.size());
}
BENCHMARK(BM_WriteCoefficients);

void BM_CoefficientBits(benchmark::State &state) {
    const auto blocks = CoefficientBlocks();
    size_t i = 0;
    uint64_t total = 0;
    for (auto _ : state) total += bitstream::CoefficientBits(blocks[i++ & 1023].data());
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_CoefficientBits);

// The medium preset's final choice of a block's coefficients: the blocks
// above, as transform outputs at a step of 8 with some rounding noise.
void BM_ChooseCoefficients(benchmark::State &state) {
    const auto blocks = CoefficientBlocks();
    std::mt19937 rng(5);
    std::vector<std::array<float, 64>> transformed(blocks.size());
    for (size_t b = 0; b < blocks.size(); ++b)
        for (int i = 0; i < 64; ++i)
            transformed[b][size_t(i)] =
                8.0f * (float(blocks[b][size_t(i)]) + float(int(rng() % 101) - 50) / 100.0f);
    uint32_t factors[64];
    float weights[64];
    for (int i = 0; i < 64; ++i) {
        factors[i] = 8 * 2048;
        weights[i] = 1.0f;
    }
    CoefficientLevel level;
    PrepareCoefficientLevel(factors, weights, &level);
    int16_t out[64] = {};
    size_t i = 0;
    uint64_t total = 0;
    for (auto _ : state)
        total += ChooseCoefficients(transformed[i++ & 1023].data(), level, 20.0f, out);
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_ChooseCoefficients);

// Residues as the fast preset tries them: a few corrections in steps of 4.
void BM_ResidueBits(benchmark::State &state) {
    std::mt19937 rng(4);
    std::vector<std::array<int8_t, 64>> blocks(1024);
    for (auto &b : blocks)
        for (int8_t &c : b) c = rng() % 4 ? 0 : int8_t(4 * (int(rng() % 9) - 4));
    size_t i = 0;
    uint64_t total = 0;
    for (auto _ : state) total += bitstream::ResidueBits(blocks[i++ & 1023].data());
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_ResidueBits);

// The same priced against a limit, as candidates are: most are far past it
// (the limit here is two thirds of each count), which the least count finds
// before the walk.
void BM_ResidueBitsPastLimit(benchmark::State &state) {
    std::mt19937 rng(4);
    std::vector<std::array<int8_t, 64>> blocks(1024);
    std::vector<uint32_t> limits(1024);
    for (size_t k = 0; k < blocks.size(); ++k) {
        for (int8_t &c : blocks[k]) c = rng() % 4 ? 0 : int8_t(4 * (int(rng() % 9) - 4));
        limits[k] = bitstream::ResidueBits(blocks[k].data()) * 2 / 3;
    }
    size_t i = 0;
    uint64_t total = 0;
    for (auto _ : state) {
        const size_t k = i++ & 1023;
        total += bitstream::ResidueBits(blocks[k].data(), limits[k]);
    }
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_ResidueBitsPastLimit);

} // namespace
} // namespace velk

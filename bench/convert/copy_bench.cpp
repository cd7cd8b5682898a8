/* Whole-frame CopyToBuffer at 1280x720 and 1920x1080 into Bgrx32, Rgb24,
 * 565 and YUY2, scalar and packed, next to libyuv's I420 converters on the
 * same planes; and a changed-blocks copy with 10% of the blocks changed.
 * The "pixels" counter is the conversion rate. */
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "velk/convert.h"

#if VELK_HAVE_LIBYUV
#include <libyuv.h>
#endif

namespace {

// Measures how fast a synthetic 4:2:0 frame converts to packed surfaces. BenchFrame builds the
// planes and a Movie whose buffer and map pointers lead into the frame's own vectors, so the
// vectors must keep their storage while the movie is in use. Two benchmarks convert through
// CopyToBuffer, one whole frames and one marked blocks; where libyuv is available, a third feeds
// it the same planes. All report through SetRate.
struct BenchFrame {
    uint32_t width, height, pitch, rows;
    std::vector<uint8_t> planes, map, out;
    std::unique_ptr<Movie> movie;

    BenchFrame(uint32_t w, uint32_t h) : width(w), height(h) {
        // Rounds the chroma size up to a multiple of 8 and doubles it, so luma is a multiple of 16
        // both ways. A height of 1080 gives 540, then 544, then 1088 rows; a width of 1920 stays
        // as it is.
        pitch = 2 * (((w + 1) / 2 + 7) & ~7u);
        rows = 2 * (((h + 1) / 2 + 7) & ~7u);
        // One luma plane plus two chroma planes of a quarter its size each.
        planes.resize(size_t(pitch) * rows * 3 / 2);
        // A diagonal ramp that keeps luma within 16 to 235; the chroma bytes below stay within 64
        // to 191.
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < pitch; ++x)
                planes[size_t(y) * pitch + x] = uint8_t(16 + (x + 3 * y) % 220);
        for (size_t i = size_t(pitch) * rows; i < planes.size(); ++i)
            planes[i] = uint8_t(64 + (i * 7) % 128);
        // One map entry per 16x16 luma block: 120 * 68 = 8160 for 1920x1080.
        const uint32_t blocks = (pitch / 16) * (rows / 16);
        map.assign(blocks + 16, 0);
        // Four bytes a pixel is the widest format measured, so one buffer size serves all of them.
        out.assign(size_t(w) * 4 * h + 64, 0);
        movie = std::make_unique<Movie>();
        Movie &m = *movie;
        m.Width = m.FileWidth = w;
        m.Height = m.FileHeight = h;
        m.LumaPitch = pitch;
        m.LumaRows = rows;
        // Both entries lead to the same planes, so the pixels are the same whichever is read.
        m.FrameBuffers[0] = m.FrameBuffers[1] = planes.data();
        m.BlockMap = map.data();
        m.BlockColumns = pitch / 16;
        m.BlockCount = blocks;
    }
    const uint8_t *Y() const { return planes.data(); }
    // V follows luma directly and U comes after V. For 1920x1080, V starts at byte 2088960 and U
    // 522240 bytes later.
    const uint8_t *V() const { return planes.data() + size_t(pitch) * rows; }
    const uint8_t *U() const { return V() + size_t(pitch / 2) * (rows / 2); }
};

// Depends on the numeric order of the surface types: up to 2 take three bytes, 3 to 6 take four,
// and higher ones take two.
uint32_t BytesPerPixel(uint32_t type) {
    return type <= 2 ? 3 : type <= 6 ? 4 : 2;
}

// The benchmark library multiplies this value by the iteration count before dividing by time, so
// the pixels of a single frame are passed.
void SetRate(benchmark::State &state, uint32_t w, uint32_t h) {
    state.counters["pixels"] =
        benchmark::Counter(double(w) * h, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Copy(benchmark::State &state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1)),
                   type = uint32_t(state.range(2));
    const bool scalar = state.range(3) != 0;
    BenchFrame f(w, h);
    const int32_t pitch = int32_t(w * BytesPerPixel(type));
    for (auto _ : state) {
        // NoMmx makes CpuMaskFor return 0, which is how the scalar case turns the vector kernels
        // off.
        CopyToBuffer(f.movie.get(), f.out.data(), pitch, h, 0, 0, 0, 0, w, h,
                     type | CopyAll | (scalar ? uint32_t(NoMmx) : 0u));
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, w, h);
}

/* Changed blocks: 10% of the 16x16 blocks, spread at random (clustered 0)
 * or as one area a quarter wide and two fifths high (clustered 1). */
void BM_CopyChangedBlocks(benchmark::State &state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    const bool clustered = state.range(2) != 0;
    const uint32_t type = SurfaceBgrx32;
    BenchFrame f(w, h);
    std::mt19937 rng(7);
    const uint32_t columns = f.movie->BlockColumns, rows = f.movie->BlockCount / columns;
    // The clustered area at 1280x720 is 20 of 80 columns by 18 of 45 rows, 360 of 3600 blocks. At
    // 1920x1080 it is 30 by 27, 810 of 8160, just under 10%. The random case marks each block with
    // a chance of about one in ten.
    for (uint32_t i = 0; i < f.movie->BlockCount; ++i)
        f.map[i] =
            clustered ? (i % columns < columns / 4 && i / columns < rows * 2 / 5) : rng() % 10 == 0;
    for (auto _ : state) {
        // CopyAll is left out here, so the block map filled above matters.
        CopyToBuffer(f.movie.get(), f.out.data(), int32_t(w * 4), h, 0, 0, 0, 0, w, h, type);
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, w, h);
}

#if VELK_HAVE_LIBYUV
void BM_Libyuv(benchmark::State &state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1)),
                   type = uint32_t(state.range(2));
    // The frame is built as for BM_Copy, padding included, so both converters read identical
    // planes and pitches.
    BenchFrame f(w, h);
    const int cp = int(f.pitch / 2), yp = int(f.pitch);
    for (auto _ : state) {
        switch (type) {
        case SurfaceBgrx32:
            libyuv::I420ToARGB(f.Y(), yp, f.U(), cp, f.V(), cp, f.out.data(), int(w * 4), int(w),
                               int(h));
            break;
        case SurfaceRgb24:
            libyuv::I420ToRGB24(f.Y(), yp, f.U(), cp, f.V(), cp, f.out.data(), int(w * 3), int(w),
                                int(h));
            break;
        case SurfaceRgb565:
            libyuv::I420ToRGB565(f.Y(), yp, f.U(), cp, f.V(), cp, f.out.data(), int(w * 2), int(w),
                                 int(h));
            break;
        default:
            libyuv::I420ToYUY2(f.Y(), yp, f.U(), cp, f.V(), cp, f.out.data(), int(w * 2), int(w),
                               int(h));
        }
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, w, h);
}
#endif

// Registers two sizes by four surface types. With withArithmetic set, each pair is added twice,
// with 0 and 1 as the fourth argument that BM_Copy reads as its scalar switch; BM_Libyuv reads
// only three.
void Sizes(benchmark::internal::Benchmark *b, bool withArithmetic) {
    for (auto size : {std::pair{1280, 720}, std::pair{1920, 1080}})
        for (int type : {SurfaceBgrx32, SurfaceRgb24, SurfaceRgb565, SurfaceYuy2}) {
            if (withArithmetic) {
                b->Args({size.first, size.second, type, 0});
                b->Args({size.first, size.second, type, 1});
            } else {
                b->Args({size.first, size.second, type});
            }
        }
}

} // namespace

BENCHMARK(BM_Copy)
    ->Apply([](benchmark::internal::Benchmark *b) { Sizes(b, true); })
    ->ArgNames({"w", "h", "type", "scalar"});
BENCHMARK(BM_CopyChangedBlocks)
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->ArgNames({"w", "h", "clustered"});
#if VELK_HAVE_LIBYUV
BENCHMARK(BM_Libyuv)
    ->Apply([](benchmark::internal::Benchmark *b) { Sizes(b, false); })
    ->ArgNames({"w", "h", "type"});
#endif

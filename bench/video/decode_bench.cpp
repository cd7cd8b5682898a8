// Video decode speed on writer-built 1280x720 frames: a realistic mix of
// block types, an all-unchanged frame, and a memcpy of the planes for
// comparison with the latter.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "encoder/bitstream/frame_builder.h"
#include "velk/movie.h"
#include "video/bundle.h"
#include "video/decode_frame.h"

namespace {

namespace bs = velk::bitstream;

// Packets are built once with the frame writer, outside the timed loops, and then decoded over and
// over. Random block types go from PickType through Block into MixedFrame, whose result the writer
// turns into a packet. Decoder owns the buffers and swaps its two pictures after each packet. The
// mixed benchmark decodes a key frame first, so that the predicted frames have a picture to refer
// to. Its generator has a constant seed, and adding or reordering draws changes all the content
// that follows.
bs::VideoFormat Hd() {
    bs::VideoFormat f;
    f.Width = 1280;
    f.Height = 720;
    return f;
}

// Per 8x8 block: about 40% unchanged or motion, 30% intra or inter, the
// rest fill, pattern, run, raw, residue and scaled.
uint8_t PickType(std::mt19937 &rng, bool key) {
    // The weights must add up to 100, so that a draw from 0 to 99 always ends in one of the
    // entries.
    static const struct {
        uint8_t type;
        int weight;
    } mix[] = {{bs::BlockUnchanged, 25}, {bs::BlockMotion, 15}, {bs::BlockIntra, 15},
               {bs::BlockInter, 15},     {bs::BlockFill, 8},    {bs::BlockPattern, 5},
               {bs::BlockRun, 5},        {bs::BlockRaw, 2},     {bs::BlockResidue, 5},
               {bs::BlockScaled, 5}};
    for (;;) {
        int r = int(rng() % 100);
        for (const auto &m : mix) {
            // Each miss takes the entry's weight off the draw: 42 becomes 17, then 2, which is
            // below 15 and picks BlockIntra.
            if (r < m.weight) {
                const bool predicted = m.type == bs::BlockUnchanged || m.type == bs::BlockMotion ||
                                       m.type == bs::BlockInter || m.type == bs::BlockResidue;
                // A key frame has nothing to predict from, so the draw is repeated. This shuts out
                // 60 of the 100 points and raises BlockIntra from 15% to 15/40, or 37.5%.
                if (key && predicted) break;
                return m.type;
            }
            r -= m.weight;
        }
    }
}

bs::BlockDesc Block(std::mt19937 &rng, uint8_t type, uint32_t k, uint32_t j,
                    const bs::PlaneContext &ctx) {
    bs::BlockDesc b;
    b.Type = type;
    // Picks a displacement of at most 6 either way that keeps the 8x8 source block inside the
    // plane. The limit is the last valid start and the subtraction is unsigned, so the position
    // must not exceed it. At position 0 the range is 0 to 6; at the limit it is -6 to 0.
    auto offset = [&](uint32_t at, uint32_t limit) {
        const int lo = -int(at < 6 ? at : 6), hi = int(limit - at < 6 ? limit - at : 6);
        return int8_t(lo + int(rng() % uint32_t(hi - lo + 1)));
    };
    b.Dx = offset(8 * k, ctx.Pitch - 8);
    b.Dy = offset(8 * j, ctx.AllocatedRows - 8);
    // The base is 40 to 209, so the second colour stays at or below 239 and the brightest pixel,
    // base + 9 + 5, at or below 223; neither wraps in 8 bits.
    const uint8_t base = uint8_t(40 + rng() % 170);
    b.Colour0 = base;
    b.Colour1 = uint8_t(base + 30);
    b.Scan = uint8_t(rng() % 16);
    b.Quant = uint8_t(rng() % 8);
    for (uint8_t &m : b.Masks) m = uint8_t(rng());
    for (int i = 0; i < 64; ++i)
        b.Pixels[i] = uint8_t(base + (i / 16) * 3 + (rng() % 8 == 0 ? 5 : 0));
    // The first coefficient is -20 to 20 for BlockInter and 400 to 1599 for other types. Up to
    // seven more land on places 1 to 20, where a repeat overwrites the earlier value.
    b.Coefficients[0] =
        int16_t(type == bs::BlockInter ? int(rng() % 41) - 20 : int(400 + rng() % 1200));
    for (int n = int(rng() % 8); n > 0; --n)
        b.Coefficients[1 + rng() % 20] = int16_t(int(rng() % 31) - 15);
    for (int n = 0; n < 8; ++n) b.Corrections[rng() % 64] = int8_t(int(rng() % 9) - 4);
    // Subtracting '0' turns the chosen digit into its number, so the subtype is 3, 5, 6, 8 or 9.
    if (type == bs::BlockScaled) b.SubType = "35689"[rng() % 5] - '0';
    return b;
}

bs::FrameDesc MixedFrame(const bs::VideoFormat &f, std::mt19937 &rng, bool key) {
    bs::FrameDesc frame = bs::MakeFrame(f);
    for (int p = bs::PlaneLuma; p <= bs::PlaneChroma2; ++p) {
        bs::PlaneDesc &plane = frame.Planes[p];
        const bs::PlaneContext ctx = bs::PlaneContextFor(f, p);
        for (uint32_t j = 0; j < plane.Rows(); ++j)
            for (uint32_t k = 0; k < plane.Columns(); ++k) {
                bs::BlockDesc &b = plane.At(k, j);
                if (b.Type == bs::BlockScaled) continue; // covered by a scaled area
                uint8_t t = PickType(rng, key);
                // A scaled block covers two columns and two rows, so it may start only on an even
                // row with a column to its right and a row below. Elsewhere it becomes a fill,
                // which makes fills more common than the weights say.
                const bool fits = j % 2 == 0 && j + 1 < plane.Rows() && k + 1 < plane.Columns() &&
                                  plane.At(k + 1, j).Type != bs::BlockScaled;
                if (t == bs::BlockScaled && !fits) t = bs::BlockFill;
                b = Block(rng, t, k, j, ctx);
                if (t == bs::BlockScaled) {
                    // The right half repeats the descriptor, while the two blocks below get just
                    // the type, which makes the next row skip them. A scaled block at column 4,
                    // row 2 also takes (5,2), (4,3) and (5,3), and the walk goes on at column 6.
                    plane.At(k + 1, j) = b;
                    plane.At(k, j + 1).Type = plane.At(k + 1, j + 1).Type = bs::BlockScaled;
                    ++k;
                }
            }
    }
    return frame;
}

struct Decoder {
    bs::VideoFormat f = Hd();
    std::vector<uint8_t> planes[2], map, bundles[9];
    // These point into the bundles above, so a copied Decoder would still use the original's
    // buffers.
    uint8_t *pointers[9];
    int current = 0;
    Decoder() {
        for (auto &p : planes) p.assign(f.FramePlanesSize(), 0);
        map.assign(size_t(f.LumaPitch() / 16) * (f.LumaRows() / 16), 0);
        for (uint32_t k = 0; k < 9; ++k) {
            bundles[k].assign(velk::BundleBufferBytes(velk::BundleKind(k), f.LumaPitch()), 0);
            pointers[k] = bundles[k].data();
        }
    }
    uint32_t flags = 0;
    void Decode(const std::vector<uint8_t> &packet) {
        velk::DecodeVideoFrame({.LumaPitch = f.LumaPitch(),
                                .LumaRows = f.LumaRows(),
                                .Width = f.Width,
                                .Height = f.Height,
                                .NewPlanes = planes[1 - current].data(),
                                .PreviousPlanes = planes[current].data(),
                                .BlockMap = map.data(),
                                .Packet = packet.data(),
                                .PacketSize = uint32_t(packet.size()),
                                .BundleBuffers = pointers,
                                .OpenFlags = flags});
        // With current at 0, planes[0] was read as the previous picture and planes[1] written; the
        // flip makes the new picture the reference for the next packet.
        current = 1 - current;
    }
};

void BM_DecodeMixed720p(benchmark::State &state) {
    const bs::VideoFormat f = Hd();
    std::mt19937 rng(42);
    std::vector<uint8_t> key, packets[4];
    if (!bs::BuildVideoPacket(f, MixedFrame(f, rng, true), key)) {
        state.SkipWithError("writer rejected the key frame");
        return;
    }
    for (auto &p : packets)
        if (!bs::BuildVideoPacket(f, MixedFrame(f, rng, false), p)) {
            state.SkipWithError("writer rejected a frame");
            return;
        }
    Decoder d;
    d.flags = uint32_t(state.range(0)); // NoMmx: the scalar routines only
    d.Decode(key);
    size_t bytes = 0, n = 0;
    for (auto _ : state) {
        // Four different packets take turns, so the result does not hang on one frame's content;
        // packet_kB is their average as decoded.
        const auto &p = packets[n++ % 4];
        d.Decode(p);
        bytes += p.size();
        benchmark::DoNotOptimize(d.planes[d.current].data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["packet_kB"] = double(bytes) / double(state.iterations()) / 1024.0;
}
BENCHMARK(BM_DecodeMixed720p)->Arg(0)->Arg(NoMmx)->Unit(benchmark::kMillisecond);

void BM_DecodeUnchanged720p(benchmark::State &state) {
    const bs::VideoFormat f = Hd();
    std::vector<uint8_t> packet;
    if (!bs::BuildVideoPacket(f, bs::MakeFrame(f), packet)) {
        state.SkipWithError("writer rejected the frame");
        return;
    }
    // No key frame is decoded here: the zeroed planes serve as the previous picture.
    Decoder d;
    for (auto _ : state) {
        d.Decode(packet);
        benchmark::DoNotOptimize(d.planes[d.current].data());
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeUnchanged720p)->Unit(benchmark::kMicrosecond);

void BM_MemcpyPlanes720p(benchmark::State &state) {
    const bs::VideoFormat f = Hd();
    std::vector<uint8_t> a(f.FramePlanesSize(), 1), b(f.FramePlanesSize(), 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        // The swap exchanges the buffers' pointers, not their bytes, so source and destination
        // alternate as they do in Decoder.
        std::swap(a, b);
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyPlanes720p)->Unit(benchmark::kMicrosecond);

} // namespace

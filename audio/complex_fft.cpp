// Complex FFT of the audio transforms: a split-radix decimation in
// frequency over n floats (n/2 complex values) whose every level combines
// one half-length and two quarter-length sub-transforms. Blocks come in two
// kinds: a first-kind block is a plain DFT of its values, a second-kind
// block still owes the twiddle e^(i pi p / M) of its parent's odd half
// (M = its complex length). Kind-1 blocks split into kinds 1,2,1,1 and
// kind-2 blocks into 1,2,1,2; 16- and 8-point kernels finish the leaves and
// one bit-reversal permutation restores natural order.
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "audio/fft_arith.h"
#include "audio/fft_leaf_kernels.h"
#include "audio/fft_simd.h"
#include "audio/transform.h"

namespace velk {

using fft::Mma;
using fft::Mms;
using fft::Wd;
using fft::Ws;

namespace {

// Blocks above this many floats recurse; smaller ones run as leaves.
constexpr uint32_t LeafBlock = 128;
// Lengths whose leaves run in the vector pass: it needs eight leaves of one
// group, and its output buffer lives on the stack.
constexpr uint32_t MinFusedLeaves = 256, MaxFusedLeaves = 4096;

// The first stage's table holds every other angle: odd angles are
// csc(2 delta) x (sum of the neighbours), the last one next to pi/4.
struct FirstStageTwiddles {
    const float *w;
    uint32_t quarter;
    void operator()(uint32_t q, float t[4]) const {
        const bool mirrored = q > quarter / 2;
        const uint32_t p = mirrored ? quarter - q : q;
        float c1, s1, c3, s3;
        if (!(p & 1)) {
            const uint32_t k = 2 * p;
            c1 = w[k], s1 = w[k + 1], c3 = w[k + 2], s3 = -w[k + 3];
        } else {
            const uint32_t k = 2 * (p - 1);
            float d1r = 1, d1i = 0, d3r = 1, d3i = 0;
            if (k) {
                d1r = w[k], d1i = w[k + 1], d3r = w[k + 2], d3i = -w[k + 3];
            }
            const float csc1 = w[2], csc3 = w[3];
            if (p + 1 == quarter / 2) {
                const float wn4r = w[1];
                c1 = Ws(csc1, d1r, wn4r);
                s1 = Ws(csc1, d1i, wn4r);
                c3 = Wd(csc3, d3r, wn4r);
                s3 = Wd(csc3, d3i, wn4r);
            } else {
                c1 = Ws(csc1, d1r, w[k + 4]);
                s1 = Ws(csc1, d1i, w[k + 5]);
                c3 = Ws(csc3, d3r, w[k + 6]);
                s3 = Ws(csc3, d3i, -w[k + 7]);
            }
        }
        Stage1Twiddles::Store(mirrored, c1, s1, c3, s3, t);
    }
};

// Inputs of the edge butterflies (q = 0 and q = M/8) of a stage whose
// quarters are m floats, kept across a vector run over all q.
inline void KeepEdges(const float *a, uint32_t m, float kept[2][8]) {
    for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t e = 0; e < 2; ++e) {
            const uint32_t at = row * m + e * m / 2;
            kept[e][2 * row] = a[at];
            kept[e][2 * row + 1] = a[at + 1];
        }
}
inline void RestoreEdges(float *a, uint32_t m, const float kept[2][8]) {
    for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t e = 0; e < 2; ++e) {
            const uint32_t at = row * m + e * m / 2;
            a[at] = kept[e][2 * row];
            a[at + 1] = kept[e][2 * row + 1];
        }
}

// The butterflies of a four-way stage in scalar: q = 0 and q = M/8 by
// their own formulas (edges), every other q with the twiddles of
// `twiddles`.
template <typename Twiddles, typename One, typename Edges>
void Butterflies(float *a, uint32_t m, const Twiddles &twiddles, One one, Edges edges) {
    const uint32_t quarter = m / 2, half = quarter / 2;
    edges();
    for (uint32_t q = 1; q < quarter; ++q) {
        if (q == half) continue;
        float t[8];
        twiddles(q, t);
        one(a, 2 * q, m, t);
    }
}

// The first four-way stage over the whole array src, into a (src itself or
// a disjoint array), from the table of twiddles w (every other angle). Conj
// conjugates the input on load (the backward transform).
template <bool Conj>
void FirstStage(uint32_t n, const float *src, float *a, const float *w,
                const FftButterflies *simd) {
    const uint32_t m = n >> 2, quarter = m / 2;
    if (!simd || quarter < 8) {
        if (src != a) std::memcpy(a, src, n * sizeof(float));
        Butterflies(a, m, FirstStageTwiddles{w, quarter}, Butterfly1<Conj, float>,
                    [a, m, w] { Butterfly1Edges<Conj>(a, m, w[1]); });
        return;
    }
    // Vector runs over every q; the edges are redone from kept inputs, so
    // their results are the scalar ones.
    float kept[2][8];
    KeepEdges(src, m, kept);
    simd->FirstStage(src, a, m, w, Conj);
    RestoreEdges(a, m, kept);
    Butterfly1Edges<Conj>(a, m, w[1]);
}

// Four-way stage of a first-kind block of n floats.
void Middle1(uint32_t n, float *a, const float *w, const FftButterflies *simd) {
    const uint32_t m = n >> 2, quarter = m / 2;
    if (!simd || quarter < 8) {
        Butterflies(a, m, Stage1Twiddles{w, quarter}, Butterfly1<false, float>,
                    [a, m, w] { Butterfly1Edges<false>(a, m, w[1]); });
        return;
    }
    // Vector runs over every q; the edges are redone from kept inputs.
    float kept[2][8];
    KeepEdges(a, m, kept);
    simd->Stage1(a, m, w);
    RestoreEdges(a, m, kept);
    Butterfly1Edges<false>(a, m, w[1]);
}

// Four-way stage of a second-kind block of n floats: applies the owed
// twiddle while splitting.
void Middle2(uint32_t n, float *a, const float *w, const FftButterflies *simd) {
    const uint32_t m = n >> 2, quarter = m / 2;
    if (!simd || quarter < 8) {
        Butterflies(a, m, Stage2Twiddles{w, quarter}, Butterfly2<float>,
                    [a, m, w] { Butterfly2Edges(a, m, w); });
        return;
    }
    float kept[2][8];
    KeepEdges(a, m, kept);
    simd->Stage2(a, m, w);
    RestoreEdges(a, m, kept);
    Butterfly2Edges(a, m, w);
}

// 4-point DFT in natural order; Backward mirrors the +-i rotation.
template <bool Backward>
void Kernel4(float *a) {
    float x0r = a[0] + a[4], x0i = a[1] + a[5];
    float x1r = a[0] - a[4], x1i = a[1] - a[5];
    float x2r = a[2] + a[6], x2i = a[3] + a[7];
    float x3r = a[2] - a[6], x3i = a[3] - a[7];
    a[0] = x0r + x2r;
    a[1] = x0i + x2i;
    a[4] = x0r - x2r;
    a[5] = x0i - x2i;
    if (Backward) {
        a[2] = x1r + x3i;
        a[3] = x1i - x3r;
        a[6] = x1r - x3i;
        a[7] = x1i + x3r;
    } else {
        a[2] = x1r - x3i;
        a[3] = x1i + x3r;
        a[6] = x1r + x3i;
        a[7] = x1i - x3r;
    }
}

void Kernel2(float *a) {
    float x0r = a[0] - a[2], x0i = a[1] - a[3];
    a[0] += a[2];
    a[1] += a[3];
    a[2] = x0r;
    a[3] = x0i;
}

// The quarter kernels of a 64- or 128-float leaf block.
void Leaf(uint32_t n, float *a, uint32_t nw, const float *w, bool secondKind) {
    if (n == 128) {
        Kernel16First(a, w + nw - 8);
        Kernel16Second(a + 32, w + nw - 32);
        Kernel16First(a + 64, w + nw - 8);
        if (secondKind)
            Kernel16Second(a + 96, w + nw - 32);
        else
            Kernel16First(a + 96, w + nw - 8);
    } else {
        Kernel8First(a, w + nw - 16);
        Kernel8Second(a + 16, w + nw - 16);
        Kernel8First(a + 32, w + nw - 16);
        if (secondKind)
            Kernel8Second(a + 48, w + nw - 16);
        else
            Kernel8First(a + 48, w + nw - 16);
    }
}

// Prepared middle-stage twiddles of the blocks that share them, built once
// per transform; null entries run uncached.
struct StageCache {
    const FftButterflies *Simd = nullptr; // null: the scalar reference
    // [log2(block) - 6][second kind]. First-kind blocks are cached up to
    // 1024 floats (three of every four blocks share one table), second-kind
    // ones up to 256 (at the decoder's lengths the 1024-float level has a
    // single one).
    const double *Kind[5][2] = {};
    static constexpr uint32_t Doubles = 1984; // levels 1024, 256 and 64
    static constexpr uint32_t MaxFirst = 1024, MaxSecond = 256;
    // The leaf kernels, and from FusedBlocksFrom on the leaf blocks' own
    // four-way stage, are left to the vector pass that also permutes.
    bool DeferLeaves = false, DeferLeafBlocks = false;
};

void Step(uint32_t n, float *a, uint32_t nw, const float *w, bool secondKind,
          const StageCache &cache);

// Children of a split block: kinds 1,2,1 then 1 or 2.
void Children(uint32_t n, float *a, uint32_t nw, const float *w, bool secondKind,
              const StageCache &cache) {
    if (n > LeafBlock) {
        uint32_t m = n >> 2;
        Step(m, a, nw, w, false, cache);
        Step(m, a + m, nw, w, true, cache);
        Step(m, a + 2 * m, nw, w, false, cache);
        Step(m, a + 3 * m, nw, w, secondKind, cache);
    } else if (!cache.DeferLeaves) {
        Leaf(n, a, nw, w, secondKind);
    }
}

void Step(uint32_t n, float *a, uint32_t nw, const float *w, bool secondKind,
          const StageCache &cache) {
    if (cache.DeferLeafBlocks && n <= LeafBlock) return;
    const uint32_t level = std::countr_zero(n) - 6;
    const double *prepared =
        n >= 64 && n <= StageCache::MaxFirst ? cache.Kind[level][secondKind] : nullptr;
    if (prepared) {
        const uint32_t m = n >> 2;
        float kept[2][8];
        KeepEdges(a, m, kept);
        (secondKind ? cache.Simd->RunStage2 : cache.Simd->RunStage1)(a, m, prepared);
        RestoreEdges(a, m, kept);
        if (secondKind)
            Butterfly2Edges(a, m, w + nw - n);
        else
            Butterfly1Edges<false>(a, m, w[nw - n / 2 + 1]);
    } else if (secondKind) {
        Middle2(n, a, w + nw - n, cache.Simd);
    } else {
        Middle1(n, a, w + nw - n / 2, cache.Simd);
    }
    Children(n, a, nw, w, secondKind, cache);
}

// Fills the cache for the levels below a transform of n floats.
void PrepareStages(uint32_t n, uint32_t nw, const float *w, double *storage, StageCache &cache) {
    const FftButterflies *simd = cache.Simd;
    if (!simd) return;
    for (uint32_t block = n >> 2; block >= 64; block >>= 2) {
        if (block > StageCache::MaxFirst || (cache.DeferLeafBlocks && block <= LeafBlock)) continue;
        const uint32_t m = block >> 2, level = std::countr_zero(block) - 6;
        simd->PrepareStage1(storage, w + nw - block / 2, m);
        cache.Kind[level][0] = storage;
        storage += Stage1CacheDoubles(m);
        if (block > StageCache::MaxSecond) continue;
        simd->PrepareStage2(storage, w + nw - block, m);
        cache.Kind[level][1] = storage;
        storage += Stage2CacheDoubles(m);
    }
}

constexpr std::array<uint8_t, 256> ByteReversal = [] {
    std::array<uint8_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = 0;
        for (uint32_t b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
        t[i] = static_cast<uint8_t>(r);
    }
    return t;
}();

inline uint32_t Reverse32(uint32_t i) {
    return uint32_t{ByteReversal[i & 255]} << 24 | uint32_t{ByteReversal[(i >> 8) & 255]} << 16 |
           uint32_t{ByteReversal[(i >> 16) & 255]} << 8 | ByteReversal[i >> 24];
}

// Natural order from bit-reversed order over n/2 = 2^b complex values; Conj
// also conjugates every value. With i = (x, c, y) split into high half x,
// middle bit c (odd b) and low half y, reversal maps i to (r(y), c, r(x)),
// so the swaps are the pairs x < u of (x, c, r(u)) and (u, c, r(x)).
template <bool Conj>
void BitReverse(uint32_t n, float *a) {
    const uint32_t count = n >> 1;
    const int b = std::countr_zero(count);
    const int half = b / 2;
    const uint32_t side = 1u << half;        // values of x, y
    const uint32_t stride = side << (b & 1); // distance between x steps
    uint32_t r[1u << 10];                    // reversed low halves (n up to 2^21 floats)
    for (uint32_t i = 0; i < side; ++i) r[i] = half ? Reverse32(i) >> (32 - half) : 0;
    for (uint32_t c = 0; c <= static_cast<uint32_t>(b & 1); ++c) {
        const uint32_t middle = c * side;
        for (uint32_t u = 1; u < side; ++u) {
            const uint32_t high = u * stride + middle, lowOfU = r[u] + middle;
            for (uint32_t x = 0; x < u; ++x) {
                // A complex value moves as one 64-bit word.
                float *pi = a + 2 * (x * stride + lowOfU), *pj = a + 2 * (high + r[x]);
                uint64_t vi, vj;
                std::memcpy(&vi, pi, 8);
                std::memcpy(&vj, pj, 8);
                std::memcpy(pi, &vj, 8);
                std::memcpy(pj, &vi, 8);
            }
        }
    }
    if (Conj) {
        // Flips the sign bit of every imaginary part (the high float).
        for (uint32_t i = 0; i < n; i += 2) {
            uint64_t v;
            std::memcpy(&v, a + i, 8);
            v ^= uint64_t{1} << 63;
            std::memcpy(a + i, &v, 8);
        }
    }
}

// The fixed 8- and 16-point permutations; Negate takes X[k] from -k.
template <uint32_t Count, bool Negate>
void SmallPermute(float *a) {
    float t[2 * Count];
    for (uint32_t i = 0; i < 2 * Count; ++i) t[i] = a[i];
    constexpr uint32_t bits = Count == 16 ? 4 : 3;
    for (uint32_t k = 0; k < Count; ++k) {
        uint32_t src = Negate ? (Count - k) & (Count - 1) : k;
        uint32_t r = 0;
        for (uint32_t b = 0; b < bits; ++b) r |= ((src >> b) & 1u) << (bits - 1 - b);
        a[2 * k] = t[2 * r];
        a[2 * k + 1] = t[2 * r + 1];
    }
}

template <bool Backward>
void ComplexFft(uint32_t n, float *a, uint32_t nw, const float *w, const FftButterflies *simd) {
    if (n > 32) {
        // With the vector leaf pass the stages run in a scratch copy that
        // the first stage fills and the permuting leaf pass empties.
        StageCache cache;
        cache.Simd = simd;
        cache.DeferLeaves = simd && n >= MinFusedLeaves && n <= MaxFusedLeaves;
        cache.DeferLeafBlocks = cache.DeferLeaves && n >= FusedBlocksFrom;
        alignas(32) float scratch[MaxFusedLeaves];
        float *stages = cache.DeferLeaves ? scratch : a;
        FirstStage<Backward>(n, a, stages, w + nw - (n >> 2), simd);
        alignas(32) double storage[StageCache::Doubles];
        if (n > LeafBlock) PrepareStages(n, nw, w, storage, cache);
        Children(n, stages, nw, w, false, cache);
        if (cache.DeferLeaves)
            simd->LeafPass(n, stages, a, nw, w, Backward);
        else
            BitReverse<Backward>(n, a);
    } else if (n == 32) {
        Kernel16First(a, w + nw - 8);
        SmallPermute<16, Backward>(a);
    } else if (n == 16) {
        Kernel8First(a, w);
        SmallPermute<8, Backward>(a);
    } else if (n == 8) {
        Kernel4<Backward>(a);
    } else if (n == 4) {
        Kernel2(a);
    }
}

} // namespace

void ComplexFftForward(uint32_t n, float *a, uint32_t nw, const float *w,
                       const FftButterflies *kernels) {
    ComplexFft<false>(n, a, nw, w, kernels);
}

void ComplexFftBackward(uint32_t n, float *a, uint32_t nw, const float *w,
                        const FftButterflies *kernels) {
    ComplexFft<true>(n, a, nw, w, kernels);
}

} // namespace velk

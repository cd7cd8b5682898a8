#include "encoder/video/plane_coder.h"

#include "base/cpu.h"
#include "encoder/bitstream/bundle_writer.h"
#include "encoder/bitstream/coefficient_writer.h"
#include "encoder/video/block_kernels.h"
#include "encoder/video/coefficient_search.h"
#include "encoder/video/fdct.h"
#include "encoder/video/motion_kernels.h"
#include "video/idct.h"
#include "video/tables.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#if VELK_X86
#include <emmintrin.h>
#endif

namespace velk {

using bitstream::BlockDesc;

namespace {

// Rough bit costs of bundle values; the trees are chosen per plane from the
// real histograms afterwards, so these only steer the decisions.
constexpr float SubTypeBits = 2.0f;
constexpr float ColourBits = 6.0f;
constexpr float MaskBits = 6.0f;
constexpr float RunLengthBits = 3.5f;
constexpr float IntraDcBits = 6.0f;
constexpr float InterDcBits = 4.0f;

const RateModel DefaultRates;

// Steps and weights of every level of both tables, at full size and scaled
// (where each error covers four pixels).
struct LevelTables {
    CoefficientLevel Levels[2][2][16]; // [intra][scaled][level]
};
const LevelTables &CoefficientLevels() {
    static const LevelTables tables = [] {
        LevelTables t;
        const QuantTables &q = GetQuantTables();
        for (int intra = 0; intra < 2; ++intra)
            for (int scaled = 0; scaled < 2; ++scaled) {
                float weights[64];
                for (int i = 0; i < 64; ++i)
                    weights[i] = TransformWeight(i) * (scaled ? 4.0f : 1.0f);
                for (int l = 0; l < 16; ++l)
                    PrepareCoefficientLevel(intra ? q.Intra[l] : q.Inter[l], weights,
                                            &t.Levels[intra][scaled][l]);
            }
        return t;
    }();
    return tables;
}

// Copies what a description's type codes: the fields before the runs, and
// the payload of its type (of its sub-type when scaled). The rest of to
// keeps what it held, which the writer never reads.
void CopyCoded(BlockDesc &to, const BlockDesc &from) {
    memcpy(static_cast<void *>(&to), &from, offsetof(BlockDesc, Runs));
    switch (from.Type == bitstream::BlockScaled ? from.SubType : from.Type) {
    case bitstream::BlockRun:
        if (from.RunCount) memcpy(to.Runs, from.Runs, sizeof to.Runs);
        [[fallthrough]];
    case bitstream::BlockRaw:
        memcpy(to.Pixels, from.Pixels, sizeof to.Pixels);
        break;
    case bitstream::BlockIntra:
    case bitstream::BlockInter:
        memcpy(to.Coefficients, from.Coefficients, sizeof to.Coefficients);
        break;
    case bitstream::BlockResidue:
        memcpy(to.Corrections, from.Corrections, sizeof to.Corrections);
        break;
    default:
        break;
    }
}

// A description with every field at its default, whose leading fields
// start each candidate.
const BlockDesc EmptyDesc{};

struct Candidate {
    float Cost = std::numeric_limits<float>::infinity();
    // Candidates are made and copied several times a block: the payloads
    // are left unset until a coding fills its own, and only what the type
    // codes is copied (CopyCoded).
    union {
        BlockDesc Desc;
    };
    uint8_t Recon[256];       // 8x8 (64) or, for scaled blocks, 16x16
    uint16_t ReconBytes = 64; // of Recon in use
    uint32_t RunLengths = 0;  // values taken from the RunLengths bundle
    uint32_t Colours = 0;     // values taken from the Colours bundle

    Candidate() { memcpy(static_cast<void *>(&Desc), &EmptyDesc, offsetof(BlockDesc, Runs)); }
    Candidate(const Candidate &other) { *this = other; }
    Candidate &operator=(const Candidate &o) {
        if (this == &o) return *this;
        Cost = o.Cost;
        ReconBytes = o.ReconBytes;
        RunLengths = o.RunLengths;
        Colours = o.Colours;
        CopyCoded(Desc, o.Desc);
        memcpy(Recon, o.Recon, ReconBytes);
        return *this;
    }
};

// std::lround without its library call or a branch: half away from zero,
// the same for every float in range (the sum is exact in double).
inline int32_t Round(float v) {
    const double d = v;
    return int32_t(d + std::copysign(0.5, d));
}

uint32_t Sse(const uint8_t *a, const uint8_t *b, int n) {
    static const BlockKernels &kernels = CurrentBlockKernels();
    return kernels.Sse(a, b, size_t(n));
}

void Load(const uint8_t *plane, uint32_t pitch, int x, int y, uint8_t out[64]) {
    const uint8_t *in = plane + size_t(y) * pitch + x;
#if VELK_X86
    // Two rows a store, so that the 16-byte loads of the copies and kernels
    // that read the block next are served from them.
    for (int r = 0; r < 8; r += 2) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + r * pitch));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + (r + 1) * pitch));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + r * 8), _mm_unpacklo_epi64(a, b));
    }
#else
    for (int r = 0; r < 8; ++r) memcpy(out + r * 8, in + size_t(r) * pitch, 8);
#endif
}

// Largest batch of a bundle: what the decoder's buffer holds and what the
// count field can say.
uint32_t BatchLimit(BundleKind kind, const PlaneCoderSettings &s) {
    const uint32_t capacity = bitstream::BundleBatchCapacity(kind, s.LumaPitch);
    const uint32_t field = (1u << BundleCountWidth(kind, s.Width)) - 1;
    return std::min(capacity, field);
}

bool TakesOffsets(uint8_t type) {
    return type == bitstream::BlockMotion || type == bitstream::BlockResidue ||
           type == bitstream::BlockInter;
}

// The steps of the run scans between pixels that do not touch.
struct ScanJumps {
    uint8_t Pairs[16 * 63][2];
    uint32_t Count = 0;
};

const ScanJumps &RunScanJumps() {
    static const ScanJumps jumps = [] {
        ScanJumps j;
        bool listed[64][64] = {};
        for (const auto &scan : RunScans)
            for (int i = 0; i + 1 < 64; ++i) {
                const int a = std::min(scan[i], scan[i + 1]), b = std::max(scan[i], scan[i + 1]);
                if ((std::abs(a / 8 - b / 8) <= 1 && std::abs(a % 8 - b % 8) <= 1) || listed[a][b])
                    continue;
                listed[a][b] = true;
                j.Pairs[j.Count][0] = uint8_t(a);
                j.Pairs[j.Count++][1] = uint8_t(b);
            }
        return j;
    }();
    return jumps;
}

struct Coder {
    const PlaneCoderSettings &S;
    const PlaneCoderIo &Io;
    const QuantTables &Quant;
    const RateModel &Rates;
    uint8_t MinColour;
    uint32_t RunLengthLimit, ColourLimit;
    const MotionKernels &Kernels = CurrentMotionKernels();
    const BlockKernels &BlockOps = CurrentBlockKernels();

    Coder(const PlaneCoderSettings &s, const PlaneCoderIo &io)
        : S(s), Io(io), Quant(GetQuantTables()), Rates(s.Rates ? *s.Rates : DefaultRates),
          MinColour(s.RevisionPreI ? 1 : 0), RunLengthLimit(BatchLimit(BundleRunLengths, s)),
          ColourLimit(BatchLimit(BundleColours, s)) {
        for (int v = -15; v <= 15; ++v)
            Offsets[v + 15] = Rates.Offset[std::abs(v)] + (v != 0 ? 1.0f : 0.0f);
    }

    // An offset's magnitude and sign, -15 to 15; looked up, as every motion
    // search step prices two.
    float Offsets[31];
    float OffsetBits(int v) const { return Offsets[v + 15]; }
    float TypeCost(int type) const { return Rates.Type[type]; }

    // The types of a row as the writer codes them: one fill batch when all
    // are alike, else a code per value with repeat codes for runs (4 to 32
    // more of the last value); each block's price held TypeCost instead.
    float RowTypeCorrection(const Candidate *row, uint32_t count) const {
        constexpr float RepeatBits = 3.0f;
        float priced = 0, coded = 0;
        bool alike = true;
        for (uint32_t i = 0; i < count;) {
            const uint8_t type = row[i].Desc.Type;
            uint32_t run = 1;
            while (i + run < count && row[i + run].Desc.Type == type) ++run;
            alike = run == count;
            priced += float(run) * TypeCost(type);
            coded += TypeCost(type);
            for (uint32_t left = run - 1; left > 0;) {
                const uint32_t step = left >= 32   ? 32
                                      : left >= 12 ? 12
                                      : left >= 8  ? 8
                                      : left >= 4  ? 4
                                                   : 0;
                if (!step) {
                    coded += float(left) * TypeCost(type);
                    break;
                }
                coded += RepeatBits;
                left -= step;
            }
            i += run;
        }
        if (alike) coded = std::min(coded, float(BundleCountWidth(BundleBlockTypes, S.Width) + 5));
        return S.Lambda * (coded - priced);
    }

    uint8_t Colour(int v) const { return uint8_t(v < MinColour ? MinColour : v > 255 ? 255 : v); }

    // Scaled sources are compared among themselves; their type is paid once.
    bool ScaledMode = false;
    bool Sample = false; // the block is a sample block

    // Whether this block tries a type that is tried on sample blocks only.
    bool Tries(uint8_t type) const {
        return !((S.SampledTypes >> type) & 1) || Sample || ScaledMode;
    }

    bool Consider(Candidate &best, Candidate &c) const {
        if (!ScaledMode) c.Cost += S.Lambda * TypeCost(c.Desc.Type);
        if (!(c.Cost < best.Cost)) return false;
        best = c;
        return true;
    }

    // ---- Intra-only codings of an 8x8 source (n = 64) --------------------

    void TryFill(const uint8_t src[64], Candidate &best, bool scaled, const uint8_t *full) const {
        Candidate c;
        uint32_t sum = 0;
        for (int i = 0; i < 64; ++i) sum += src[i];
        const uint8_t v = Colour(int((sum + 32) / 64));
        c.Desc.Type = bitstream::BlockFill;
        c.Desc.Colour0 = v;
        c.Colours = 1;
        const int n = scaled ? 256 : 64;
        memset(c.Recon, v, size_t(n));
        c.ReconBytes = uint16_t(n);
        c.Cost =
            float(Sse(full, c.Recon, n)) + S.Lambda * (ColourBits + (scaled ? SubTypeBits : 0));
        Consider(best, c);
    }

    void TryPattern(const uint8_t src[64], Candidate &best, bool scaled,
                    const uint8_t *full) const {
        const float bits = 2 * ColourBits + 8 * MaskBits + (scaled ? SubTypeBits : 0);
        if (!Tries(bitstream::BlockPattern) ||
            S.Lambda * (bits + (ScaledMode ? 0 : TypeCost(bitstream::BlockPattern))) >= best.Cost)
            return;
        int lo = 255, hi = 0;
        uint32_t total = 0, totalSquares = 0;
        for (int i = 0; i < 64; ++i) {
            const uint32_t v = src[i];
            lo = std::min(lo, int(v));
            hi = std::max(hi, int(v));
            total += v;
            totalSquares += v * v;
        }
        if (hi == lo) return;
        // Two-means: split at the midpoint of the colours, recolour, again
        // until the split settles. Sums of squares price the plain case
        // without building the block.
        float c0 = float(lo), c1 = float(hi);
        uint64_t mask = 0;
        uint32_t n1 = 0, sum0 = 0, sum1 = 0, sq0 = 0, sq1 = 0;
        for (int iter = 0; iter < 4; ++iter) {
            const int split = int(std::floor((c0 + c1) * 0.5f)); // above it: colour 1
            const SplitSums above = BlockOps.Split(src, split);
            const uint64_t m = above.Mask;
            const uint32_t k1 = above.Count, s1 = above.Sum, q1 = above.Squares;
            const uint32_t s0 = total - s1, q0 = totalSquares - q1;
            if (k1 == 0 || k1 == 64) break; // only after the first split; keep the last
            const bool settled = iter > 0 && m == mask;
            mask = m;
            n1 = k1;
            sum0 = s0;
            sum1 = s1;
            sq0 = q0;
            sq1 = q1;
            c0 = float(s0) / float(64 - k1);
            c1 = float(s1) / float(k1);
            if (settled) break;
        }
        Candidate c;
        c.Desc.Type = bitstream::BlockPattern;
        c.Colours = 2;
        c.Desc.Colour0 = Colour(Round(c0));
        c.Desc.Colour1 = Colour(Round(c1));
        if (!scaled) {
            const int64_t a = c.Desc.Colour0, b = c.Desc.Colour1, n0 = 64 - int64_t(n1);
            const int64_t sse = int64_t(sq0) - 2 * a * sum0 + n0 * a * a + int64_t(sq1) -
                                2 * b * sum1 + int64_t(n1) * b * b;
            c.Cost = float(sse) + S.Lambda * bits;
            if (!(c.Cost + S.Lambda * TypeCost(bitstream::BlockPattern) < best.Cost)) return;
        }
        uint8_t block[64];
        for (int r = 0; r < 8; ++r) {
            c.Desc.Masks[r] = uint8_t(mask >> (8 * r));
            for (int q = 0; q < 8; ++q)
                block[r * 8 + q] = (mask >> (8 * r + q)) & 1 ? c.Desc.Colour1 : c.Desc.Colour0;
        }
        const int n = Emit(block, scaled, c.Recon);
        c.ReconBytes = uint16_t(n);
        c.Cost = float(Sse(full, c.Recon, n)) + S.Lambda * bits;
        Consider(best, c);
    }

    void TryRaw(const uint8_t src[64], Candidate &best, bool scaled, const uint8_t *full) const {
        const float bits = 64 * ColourBits + (scaled ? SubTypeBits : 0);
        if (S.Lambda * (bits + (ScaledMode ? 0 : TypeCost(bitstream::BlockRaw))) >= best.Cost)
            return;
        Candidate c;
        c.Desc.Type = bitstream::BlockRaw;
        c.Colours = 64;
        for (int i = 0; i < 64; ++i) c.Desc.Pixels[i] = Colour(src[i]);
        const int n = Emit(c.Desc.Pixels, scaled, c.Recon);
        c.ReconBytes = uint16_t(n);
        c.Cost = float(Sse(full, c.Recon, n)) + S.Lambda * bits;
        Consider(best, c);
    }

    void TryRun(const uint8_t src[64], Candidate &best, bool scaled, const uint8_t *full) const {
        // Every scan needs a run and a colour per distinct value at least,
        // and only blocks with few distinct values can gain from runs.
        auto lowerBound = [](int distinct) {
            return 4.0f + float(distinct) * (1.0f + RunLengthBits + ColourBits);
        };
        if (!Tries(bitstream::BlockRun) || S.Lambda * lowerBound(2) >= best.Cost) return;
        uint8_t pixels[64];
        for (int i = 0; i < 64; ++i) pixels[i] = Colour(src[i]);
        // A run's pixels are equal and follow each other in its scan, where
        // pixels touch by a side or a corner but at a few jumps: any scan
        // takes at least 64 colours less one per equal such pair, and four
        // runs. Textured blocks stop here.
        const ScanJumps &jumps = RunScanJumps();
        uint32_t equal = BlockOps.EqualNeighbours(pixels);
        for (uint32_t i = 0; i < jumps.Count; ++i)
            equal += pixels[jumps.Pairs[i][0]] == pixels[jumps.Pairs[i][1]];
        const float leastBits = 4.0f + 4 * (1.0f + RunLengthBits) +
                                float(64 - std::min(equal, 63u)) * ColourBits +
                                (scaled ? SubTypeBits : 0);
        if (S.Lambda * leastBits >= best.Cost) return;
        uint64_t seen[4] = {};
        int distinct = 0;
        for (int i = 0; i < 64; ++i) {
            uint64_t &w = seen[pixels[i] >> 6];
            const uint64_t bit = uint64_t(1) << (pixels[i] & 63);
            if (!(w & bit)) {
                w |= bit;
                if (++distinct > 20) return;
            }
        }
        if (distinct < 2 || S.Lambda * lowerBound(distinct) >= best.Cost) return;
        float bestBits = best.Cost / S.Lambda;
        int bestScan = -1;
        uint32_t bestRuns = 0, bestColours = 0;
        // The fast preset tries every fourth scan (6% of its time saved; runs
        // win mostly on drawn content, where several scans fit).
        for (int k = 0; k < 16; k += S.Effort == 0 ? 4 : 1) {
            uint8_t scanned[64], runs[64];
            for (int i = 0; i < 64; ++i) scanned[i] = pixels[RunScans[k][i]];
            const uint32_t count = bitstream::PlanRunsInScanOrder(scanned, runs);
            float bits = 4.0f;
            uint32_t covered = 0, colours = 0;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t len = (runs[i] & 15u) + 1;
                covered += len;
                colours += runs[i] & bitstream::RunSame ? 1 : len;
            }
            if (covered == 63) ++colours;
            bits += float(count) * (1.0f + RunLengthBits) + float(colours) * ColourBits;
            if (bits < bestBits && bits >= 0) {
                bestBits = bits;
                bestScan = k;
                bestRuns = count;
                bestColours = colours;
            }
        }
        if (bestScan < 0) return;
        Candidate c;
        c.Desc.Type = bitstream::BlockRun;
        c.Desc.Scan = uint8_t(bestScan);
        c.Desc.RunCount = 0; // planned by the writer from the pixels
        memcpy(c.Desc.Pixels, pixels, 64);
        c.RunLengths = bestRuns;
        c.Colours = bestColours;
        const int n = Emit(pixels, scaled, c.Recon);
        c.ReconBytes = uint16_t(n);
        c.Cost = float(Sse(full, c.Recon, n)) + S.Lambda * (bestBits + (scaled ? SubTypeBits : 0));
        Consider(best, c);
    }

    // Tries the base level, then neighbouring levels while the transform
    // coding is the best candidate so far and moving that way helps.
    template <typename TryLevel>
    void SearchLevels(Candidate &best, TryLevel tryLevel) {
        if (!tryLevel(S.BaseLevel)) return;
        for (int dir : {-1, 1})
            for (int d = 1; d <= S.LevelSpread; ++d) {
                const int l = S.BaseLevel + dir * d;
                if (l < 0 || l > 15 || !tryLevel(l)) break;
            }
        (void)best;
    }

    void TryIntra(const uint8_t src[64], Candidate &best, bool scaled, const uint8_t *full) {
        // At least the DC, the plane count and the level.
        const float least = IntraDcBits + 8 + (scaled ? SubTypeBits : 0) +
                            (ScaledMode ? 0 : TypeCost(bitstream::BlockIntra));
        if (S.Lambda * least >= best.Cost) return;
        float in[64], t[64];
        for (int i = 0; i < 64; ++i) in[i] = float(src[i]);
        ForwardTransform(in, t);
        Candidate c;
        c.Desc.Type = bitstream::BlockIntra;
        TryTransform(t, true, scaled, nullptr, full, IntraDcBits + (scaled ? SubTypeBits : 0), c,
                     best);
    }

    // Transform coding shared by intra, scaled intra (pred null, written
    // doubled when scaled) and inter blocks (added to pred): every level
    // tried, with rate-distortion optimal coefficients in the slow preset;
    // c holds the block's type and offsets, extraBits its other fixed costs.
    void TryTransform(const float t[64], bool intra, bool scaled, const uint8_t *pred,
                      const uint8_t *target, float extraBits, Candidate &c, Candidate &best) {
        SearchLevels(best, [&](int level) {
            uint32_t bits;
            // Where the bits alone cost more than the best so far, no error
            // can make it win: the decoding is left out (the sum below with
            // an error of 0, as Consider makes it, as its floats round).
            auto losing = [&](uint32_t b) {
                float least = S.Lambda * (float(b) + 4 + extraBits);
                if (!ScaledMode) least += S.Lambda * TypeCost(c.Desc.Type);
                return !(least < best.Cost);
            };
            const uint32_t sse =
                CodeLevel(t, intra, scaled, pred, target, level, S.Effort >= 2, c, &bits, losing);
            if (sse == UINT32_MAX) return false;
            c.Cost = float(sse) + S.Lambda * (float(bits) + 4 + extraBits);
            return Consider(best, c);
        });
    }

    // Codes t at one level into c's coefficients and reconstruction; returns
    // the error against target and the coefficients' bits. choose: the
    // rate-distortion optimal coefficients, else rounded ones (half the
    // work); the DC rounds to nearest. Where losing(bits) holds, stops with
    // the coefficients and returns UINT32_MAX.
    template <typename Losing>
    uint32_t CodeLevel(const float t[64], bool intra, bool scaled, const uint8_t *pred,
                       const uint8_t *target, int level, bool choose, Candidate &c, uint32_t *bits,
                       Losing losing) const {
        const uint32_t(*tables)[64] = intra ? Quant.Intra : Quant.Inter;
        const CoefficientLevel &steps = CoefficientLevels().Levels[intra][scaled][level];
        c.Desc.Quant = uint8_t(level);
        const int32_t dc = Round(t[0] * 2048.0f / float(tables[level][0]));
        c.Desc.Coefficients[0] = int16_t(std::clamp(dc, intra ? 0 : -1023, intra ? 2047 : 1023));
        if (choose) {
            *bits = ChooseCoefficients(t, steps, S.Lambda, c.Desc.Coefficients);
        } else {
            RoundCoefficients(t, steps, intra ? 0.36f : 0.25f, c.Desc.Coefficients);
            *bits = bitstream::CoefficientBits(c.Desc.Coefficients);
        }
        if (losing(*bits)) return UINT32_MAX;
        const int n = scaled ? 256 : 64;
        c.ReconBytes = uint16_t(n);
        auto decode = [&] {
            if (pred) {
                InverseTransformAdd(c.Desc.Coefficients, tables[level], pred, c.Recon, 8);
            } else if (!scaled) {
                InverseTransform(c.Desc.Coefficients, tables[level], c.Recon);
            } else {
                uint8_t block[64];
                InverseTransform(c.Desc.Coefficients, tables[level], block);
                Emit(block, scaled, c.Recon);
            }
            return Sse(target, c.Recon, n);
        };
        uint32_t sse = decode();
        // The decoder does not clamp: a block near white that overshoots
        // wraps to black (and near black to white). A DC a few steps
        // towards the middle usually keeps every pixel in range.
        const int over = BlockOps.WrapBalance(c.Recon, target, size_t(n));
        if (over) {
            const int16_t first = c.Desc.Coefficients[0];
            int16_t bestDc = first;
            const int direction = over > 0 ? -1 : 1;
            for (int k = 1; k <= 4; ++k) {
                const int v = first + direction * k;
                if (v < (intra ? 0 : -1023) || v > (intra ? 2047 : 1023)) break;
                c.Desc.Coefficients[0] = int16_t(v);
                const uint32_t e = decode();
                if (e < sse) {
                    sse = e;
                    bestDc = int16_t(v);
                }
            }
            c.Desc.Coefficients[0] = bestDc;
            sse = decode();
        }
        return sse;
    }

    // The 16x16 source area at (x, y) and its 8x8 reduction, as the scaled
    // codings code it (each pixel the rounded mean of a 2x2 square).
    void LoadScaled(int x, int y, uint8_t full[256], uint8_t small[64]) const {
        for (int r = 0; r < 16; ++r)
            memcpy(full + r * 16, Io.Source + size_t(y + r) * S.Pitch + x, 16);
        for (int r = 0; r < 8; ++r)
            for (int q = 0; q < 8; ++q) {
                const uint8_t *p = full + (2 * r) * 16 + 2 * q;
                small[r * 8 + q] = uint8_t((p[0] + p[1] + p[16] + p[17] + 2) / 4);
            }
    }

    // The medium preset decides with rounded coefficients and chooses them
    // by rate and distortion only for the block's final coding: nearly all
    // of the gain of choosing them for every candidate, at a fraction of
    // its cost. Keeps the rounded coding where that is no worse.
    void Refine(int x, int y, Candidate &c) const {
        const bool scaled = c.Desc.Type == bitstream::BlockScaled;
        const uint8_t type = scaled ? c.Desc.SubType : c.Desc.Type;
        if (type != bitstream::BlockIntra && type != bitstream::BlockInter) return;
        const bool intra = type == bitstream::BlockIntra;
        uint8_t target[256], pred[64];
        float in[64], t[64];
        if (scaled) {
            uint8_t small[64];
            LoadScaled(x, y, target, small);
            for (int i = 0; i < 64; ++i) in[i] = float(small[i]);
        } else {
            Load(Io.Source, S.Pitch, x, y, target);
            if (!intra) Load(Io.Previous, S.Pitch, x + c.Desc.Dx, y + c.Desc.Dy, pred);
            for (int i = 0; i < 64; ++i) in[i] = float(int(target[i]) - (intra ? 0 : int(pred[i])));
        }
        ForwardTransform(in, t);
        const int n = scaled ? 256 : 64;
        const float before = float(Sse(target, c.Recon, n)) +
                             S.Lambda * float(bitstream::CoefficientBits(c.Desc.Coefficients));
        Candidate trial;
        CopyCoded(trial.Desc, c.Desc);
        uint32_t bits;
        const uint32_t sse =
            CodeLevel(t, intra, scaled, intra ? nullptr : pred, target, c.Desc.Quant, true, trial,
                      &bits, [](uint32_t) { return false; });
        const float after = float(sse) + S.Lambda * float(bits);
        if (after < before) {
            trial.Cost = c.Cost - (before - after);
            c = trial;
        }
    }

    // Writes an 8x8 source as the block's pixels (or doubled); returns the pixel count.
    static int Emit(const uint8_t block[64], bool scaled, uint8_t *out) {
        if (!scaled) {
            memcpy(out, block, 64);
            return 64;
        }
        for (int r = 0; r < 16; ++r)
            for (int q = 0; q < 16; ++q) out[r * 16 + q] = block[(r / 2) * 8 + q / 2];
        return 256;
    }

    // ---- Inter codings ---------------------------------------------------

    void MotionRange(int x, int y, int *x0, int *x1, int *y0, int *y1) const {
        *x0 = std::max(-15, -x);
        *x1 = std::min(15, int(S.Width) - 8 - x);
        *y0 = std::max(-15, -y);
        *y1 = std::min(15, int(S.Height) - 8 - y);
    }

    void Search(const uint8_t src[64], int x, int y, const int8_t (*seeds)[2], int seedCount,
                int *bdx, int *bdy) {
        int x0, x1, y0, y1;
        MotionRange(x, y, &x0, &x1, &y0, &y1);
        const float lm = std::sqrt(S.Lambda);
        auto cost = [&](int dx, int dy) {
            return float(Kernels.Block8x8(src, 8, Io.Previous + size_t(y + dy) * S.Pitch + x + dx,
                                          S.Pitch)) +
                   lm * (OffsetBits(dx) + OffsetBits(dy));
        };
        int bx = 0, by = 0;
        float bc = cost(0, 0);
        for (int i = 0; i < seedCount; ++i) {
            int dx = std::clamp(int(seeds[i][0]), x0, x1),
                dy = std::clamp(int(seeds[i][1]), y0, y1);
            if (dx == bx && dy == by) continue;
            const float c = cost(dx, dy);
            if (c < bc) {
                bc = c;
                bx = dx;
                by = dy;
            }
        }
        if (S.Effort >= 2) {
            for (int dy = y0; dy <= y1; ++dy)
                for (int dx = x0; dx <= x1; ++dx) {
                    const float c = cost(dx, dy);
                    if (c < bc) {
                        bc = c;
                        bx = dx;
                        by = dy;
                    }
                }
        } else {
            // A small diamond from the best seed until no step improves
            // (a large one first found no better codings on any clip tried).
            static const int small[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
            for (int iter = 0; iter < 16; ++iter) {
                int nx = bx, ny = by;
                float nc = bc;
                for (const auto &step : small) {
                    const int dx = bx + step[0], dy = by + step[1];
                    if (dx < x0 || dx > x1 || dy < y0 || dy > y1) continue;
                    const float c = cost(dx, dy);
                    if (c < nc) {
                        nc = c;
                        nx = dx;
                        ny = dy;
                    }
                }
                if (nx == bx && ny == by) break;
                bx = nx;
                by = ny;
                bc = nc;
            }
        }
        *bdx = bx;
        *bdy = by;
    }

    void TryUnchanged(const uint8_t src[64], int x, int y, Candidate &best) const {
        Candidate c;
        c.Desc.Type = bitstream::BlockUnchanged;
        Load(Io.Previous, S.Pitch, x, y, c.Recon);
        c.Cost = float(Sse(src, c.Recon, 64));
        Consider(best, c);
    }

    // freeOffsets: the offsets cost nothing here (the row's fill value).
    void TryInter(const uint8_t src[64], int x, int y, int dx, int dy, Candidate &best,
                  bool freeOffsets = false) {
        uint8_t pred[64];
        Load(Io.Previous, S.Pitch, x + dx, y + dy, pred);
        const float mvBits = freeOffsets ? 0.0f : OffsetBits(dx) + OffsetBits(dy);
        // Unchanged / motion.
        {
            Candidate c;
            const uint32_t d = Sse(src, pred, 64);
            if (dx == 0 && dy == 0) {
                c.Desc.Type = bitstream::BlockUnchanged;
                memcpy(c.Recon, pred, 64);
                c.Cost = float(d);
                Consider(best, c);
            }
            c.Desc.Type = bitstream::BlockMotion;
            c.Desc.Dx = int8_t(dx);
            c.Desc.Dy = int8_t(dy);
            memcpy(c.Recon, pred, 64);
            c.Cost = float(d) + S.Lambda * mvBits;
            Consider(best, c);
            if (d == 0) return;
        }
        // Inter transform, before the residues: it wins far more often,
        // and its cost then rules most residues out before they are priced.
        // It takes at least its DC, plane count and level.
        if (S.Lambda * (InterDcBits + 8 + mvBits + TypeCost(bitstream::BlockInter)) < best.Cost) {
            float in[64], t[64];
            for (int i = 0; i < 64; ++i) in[i] = float(int(src[i]) - int(pred[i]));
            ForwardTransform(in, t);
            Candidate c;
            c.Desc.Type = bitstream::BlockInter;
            c.Desc.Dx = int8_t(dx);
            c.Desc.Dy = int8_t(dy);
            TryTransform(t, false, false, pred, src, InterDcBits + mvBits, c, best);
        }
        // Residue: exact corrections, and coarser ones for cheaper rate.
        // Corrections add modulo 256, so the shortest way round is exact;
        // only a difference of exactly 128 is one off (magnitudes stay below 128).
        // At least the budget and the top plane.
        if (!Tries(bitstream::BlockResidue) ||
            S.Lambda * (10.0f + mvBits + TypeCost(bitstream::BlockResidue)) >= best.Cost)
            return;
        int corr[64];
        for (int i = 0; i < 64; ++i)
            corr[i] = std::max(-127, int(int8_t(uint8_t(src[i] - pred[i]))));
        for (int shift = S.Effort >= 2 ? 0 : 2; shift <= (S.Effort >= 2 ? 3 : 2); ++shift) {
            if (shift == 0 && S.Lambda > 40.0f) continue;
            Candidate c;
            c.Desc.Type = bitstream::BlockResidue;
            c.Desc.Dx = int8_t(dx);
            c.Desc.Dy = int8_t(dy);
            for (int i = 0; i < 64; ++i) {
                int m = std::abs(corr[i]);
                if (shift) m = ((m + (1 << (shift - 1))) >> shift) << shift;
                m = std::min(m, 127);
                c.Desc.Corrections[i] = int8_t(corr[i] < 0 ? -m : m);
            }
            // Dense corrections cost more than a transform; skip the writer then.
            int nonzero = 0;
            for (int i = 0; i < 64; ++i) nonzero += c.Desc.Corrections[i] != 0;
            const uint32_t changes = bitstream::ResidueChangeCount(c.Desc.Corrections);
            if (nonzero > 40 || changes > 128) continue;
            // Budget and top plane, then at least a bit per change and a
            // sign per value; the type as Consider adds it.
            const float least = S.Lambda * (10.0f + float(changes + nonzero) + mvBits +
                                            TypeCost(bitstream::BlockResidue));
            if (least >= best.Cost) continue;
            for (int i = 0; i < 64; ++i) c.Recon[i] = uint8_t(pred[i] + c.Desc.Corrections[i]);
            const float sse = float(Sse(src, c.Recon, 64));
            if (sse + least >= best.Cost) continue;
            // Counting stops a few bits past what could still win.
            const float room =
                (best.Cost - sse) / S.Lambda - mvBits - TypeCost(bitstream::BlockResidue);
            const uint32_t limit = room < 1e9f ? uint32_t(std::max(room, 0.0f)) + 2 : UINT32_MAX;
            const uint32_t bits = bitstream::ResidueBits(c.Desc.Corrections, limit);
            if (bits == UINT32_MAX || bits > limit) continue;
            c.Cost = sse + S.Lambda * (float(bits) + mvBits);
            Consider(best, c);
        }
    }

    // best: the block's best coding; uniform (inter frames with a global
    // offset): the best whose offsets, if any, are the global one, priced
    // as part of a row that fills its offsets with it; copy: the block
    // copied along the global offset where it can be, else uniform.
    void BestBlock(int x, int y, int col, int row, Candidate &best, Candidate *uniform,
                   Candidate *copy) {
        uint8_t src[64];
        Load(Io.Source, S.Pitch, x, y, src);
        best = Candidate();
        // The cheapest first, so that the others' least cost rules them out.
        // The faster presets try motion before the intra codings, which on
        // well predicted content it mostly rules out; with a row choice the
        // intra codings must then still beat the block's best coding on
        // the global offset too, as that row takes its best coding without
        // offsets.
        const bool interFirst = S.Effort <= 1 && !S.KeyFrame && Io.Previous;
        TryFill(src, best, false, src);
        if (!interFirst) {
            TryIntra(src, best, false, src);
            TryPattern(src, best, false, src);
            TryRaw(src, best, false, src);
        }
        if (!S.KeyFrame && Io.Previous) {
            int8_t seeds[5][2];
            int n = 0;
            const uint32_t cols = S.Width / 8;
            if (S.HasGlobal || S.SeedGlobal) {
                seeds[n][0] = S.GlobalDx;
                seeds[n++][1] = S.GlobalDy;
            }
            if (Io.SeedMotion) {
                const int8_t *s = Io.SeedMotion + 2 * (size_t(row) * cols + col);
                seeds[n][0] = s[0];
                seeds[n++][1] = s[1];
            }
            if (Io.MotionOut && col > 0) {
                const int8_t *s = Io.MotionOut + 2 * (size_t(row) * cols + col - 1);
                seeds[n][0] = s[0];
                seeds[n++][1] = s[1];
            }
            if (Io.MotionOut && row > int(RowBegin)) {
                const int8_t *s = Io.MotionOut + 2 * (size_t(row - 1) * cols + col);
                seeds[n][0] = s[0];
                seeds[n++][1] = s[1];
            }
            int dx, dy;
            Search(src, x, y, seeds, n, &dx, &dy);
            if (Io.MotionOut) {
                int8_t *m = Io.MotionOut + 2 * (size_t(row) * cols + col);
                m[0] = int8_t(dx);
                m[1] = int8_t(dy);
            }
            Candidate still = best; // codings that take no offsets
            const int gx = S.GlobalDx, gy = S.GlobalDy;
            const bool global = S.HasGlobal && InRange(x, y, gx, gy);
            // The global offset once, its offsets free (a fill row); priced
            // one by one it competes for the block's own best.
            Candidate atGlobal;
            if (global) {
                TryInter(src, x, y, gx, gy, atGlobal, true);
                Candidate priced = atGlobal;
                if (TakesOffsets(priced.Desc.Type))
                    priced.Cost += S.Lambda * (OffsetBits(gx) + OffsetBits(gy));
                if (priced.Cost < best.Cost) best = priced;
            }
            if (!global || dx != gx || dy != gy) TryInter(src, x, y, dx, dy, best);
            if ((dx != 0 || dy != 0) && (!global || gx != 0 || gy != 0)) {
                if (S.Effort >= 2) {
                    TryInter(src, x, y, 0, 0, best);
                } else {
                    // The faster presets keep of the still position only
                    // the coding that costs nothing.
                    TryUnchanged(src, x, y, best);
                }
            }
            if (uniform && interFirst) {
                // The row's alternatives to the codings without offsets
                // first; those are then tried against the larger of the two
                // bests, and are kept only when below it.
                Candidate other = global ? atGlobal : Candidate();
                if (gx != 0 || gy != 0 || !global) TryUnchanged(src, x, y, other);
                const float bound = std::max(best.Cost, other.Cost);
                Candidate probe;
                if (still.Cost < bound)
                    probe = still;
                else
                    probe.Cost = bound;
                TryIntra(src, probe, false, src);
                TryPattern(src, probe, false, src);
                TryRaw(src, probe, false, src);
                if (probe.Cost < bound) still = probe;
                if (still.Cost < best.Cost) best = still;
                *uniform = still.Cost < other.Cost ? still : other;
            } else if (uniform) {
                *uniform = still;
                if (global && atGlobal.Cost < uniform->Cost) *uniform = atGlobal;
                if (gx != 0 || gy != 0 || !global) {
                    // Unchanged takes no offset either.
                    TryUnchanged(src, x, y, *uniform);
                }
            }
        } else if (uniform) {
            *uniform = best;
        }
        if (interFirst && !uniform) {
            TryIntra(src, best, false, src);
            TryPattern(src, best, false, src);
            TryRaw(src, best, false, src);
        }
        // Runs are lossless and only win on few values; with the best cost
        // known, most blocks are ruled out before any scan is planned.
        TryRun(src, best, false, src);
        if (uniform && !S.KeyFrame && Io.Previous) TryRun(src, *uniform, false, src);
        if (copy) {
            const int gx = S.GlobalDx, gy = S.GlobalDy;
            if (!S.KeyFrame && Io.Previous && (S.HasGlobal || S.SeedGlobal) &&
                InRange(x, y, gx, gy)) {
                Candidate c;
                c.Desc.Type = gx || gy ? bitstream::BlockMotion : bitstream::BlockUnchanged;
                c.Desc.Dx = int8_t(gx);
                c.Desc.Dy = int8_t(gy);
                Load(Io.Previous, S.Pitch, x + gx, y + gy, c.Recon);
                c.Cost = float(Sse(src, c.Recon, 64)) + S.Lambda * TypeCost(c.Desc.Type);
                *copy = c;
            } else {
                *copy = uniform ? *uniform : best;
            }
        }
    }

    bool InRange(int x, int y, int dx, int dy) const {
        int x0, x1, y0, y1;
        MotionRange(x, y, &x0, &x1, &y0, &y1);
        return dx >= x0 && dx <= x1 && dy >= y0 && dy <= y1;
    }

    float LeastScaledBits() const {
        return 2 * TypeCost(bitstream::BlockScaled) + SubTypeBits + ColourBits;
    }

    // A scaled area is one value per 2x2 square, so it errs at least by
    // each square's spread about its mean.
    float LeastScaledError(int x, int y) const {
        return float(BlockOps.SquareSpread(Io.Source + size_t(y) * S.Pitch + x, S.Pitch)) / 4;
    }

    // ceiling: what the area costs as four blocks; the codings are stopped
    // as soon as they cannot beat it (best.Cost is then infinite).
    void BestScaled(int x, int y, float ceiling, Candidate &best) {
        uint8_t full[256], small[64];
        LoadScaled(x, y, full, small);
        best = Candidate();
        // One type value in this row and one in the row below.
        const float types = S.Lambda * 2 * TypeCost(bitstream::BlockScaled);
        const float seed = ceiling - types;
        best.Cost = seed;
        ScaledMode = true;
        TryFill(small, best, true, full);
        TryIntra(small, best, true, full);
        TryPattern(small, best, true, full);
        TryRaw(small, best, true, full);
        TryRun(small, best, true, full);
        ScaledMode = false;
        if (!(best.Cost < seed)) {
            best.Cost = std::numeric_limits<float>::infinity();
            return;
        }
        best.Desc.SubType = best.Desc.Type;
        best.Desc.Type = bitstream::BlockScaled;
        best.Cost += types;
    }

    // The block coded without colours or run lengths, for rows whose
    // bundles would otherwise overflow one batch.
    void IntraOnly(int x, int y, bool scaled, Candidate &best) {
        best = Candidate();
        if (!scaled) {
            uint8_t src[64];
            Load(Io.Source, S.Pitch, x, y, src);
            TryIntra(src, best, false, src);
            return;
        }
        uint8_t full[256], small[64];
        LoadScaled(x, y, full, small);
        ScaledMode = true;
        TryIntra(small, best, true, full);
        ScaledMode = false;
        best.Desc.SubType = best.Desc.Type;
        best.Desc.Type = bitstream::BlockScaled;
    }

    uint32_t RowBegin = 0;
};

void PutBlock(uint8_t *plane, uint32_t pitch, int x, int y, const uint8_t *pixels, int size) {
    // Fixed-size rows, so that the copies are inlined.
    uint8_t *out = plane + size_t(y) * pitch + x;
    if (size == 8)
        for (int r = 0; r < 8; ++r) memcpy(out + size_t(r) * pitch, pixels + r * 8, 8);
    else
        for (int r = 0; r < 16; ++r) memcpy(out + size_t(r) * pitch, pixels + r * 16, 16);
}

} // namespace

void RateCounts::Count(const bitstream::PlaneDesc &desc, uint32_t rowBegin, uint32_t rowEnd) {
    const uint32_t cols = desc.Columns();
    for (uint32_t row = rowBegin; row < std::min(rowEnd, desc.Rows()); ++row)
        for (uint32_t col = 0; col < cols; ++col) {
            const BlockDesc &b = desc.At(col, row);
            if (b.Type < 10) ++Types[b.Type];
            if (TakesOffsets(b.Type)) {
                ++Offsets[std::abs(b.Dx)];
                ++Offsets[std::abs(b.Dy)];
            }
        }
}

void RateModel::Update(const RateCounts &counts, bool keyFrame) {
    uint32_t typeTotal = 0, offsetTotal = 0;
    for (uint32_t n : counts.Types) typeTotal += n;
    for (uint32_t n : counts.Offsets) offsetTotal += n;
    const uint32_t *types = counts.Types, *offsets = counts.Offsets;
    // Costs from the frequencies, half old and half new, kept in a sane range.
    auto learn = [](float *cost, const uint32_t *count, uint32_t total, int n) {
        if (!total) return;
        for (int i = 0; i < n; ++i) {
            const float p = (float(count[i]) + 0.5f) / (float(total) + 0.5f * float(n));
            const float bits = std::clamp(-std::log2(p), 0.3f, 10.0f);
            cost[i] = 0.5f * cost[i] + 0.5f * bits;
        }
    };
    if (!keyFrame) learn(Type, types, typeTotal, 10);
    learn(Offset, offsets, offsetTotal, 16);
}

void GlobalMotion(const uint8_t *source, const uint8_t *previous, uint32_t width, uint32_t height,
                  uint32_t pitch, std::vector<uint8_t> &scratch, int8_t *dx, int8_t *dy) {
    // Reductions by 2 and 4 of both pictures.
    const uint32_t w2 = width / 2, h2 = height / 2, w4 = width / 4, h4 = height / 4;
    scratch.resize(2 * (size_t(w2) * h2 + size_t(w4) * h4));
    uint8_t *s2 = scratch.data(), *p2 = s2 + size_t(w2) * h2, *s4 = p2 + size_t(w2) * h2,
            *p4 = s4 + size_t(w4) * h4;
    const MotionKernels &kernels = CurrentMotionKernels();
    auto reduce = [&](const uint8_t *in, uint32_t inPitch, uint32_t w, uint32_t h, uint8_t *out) {
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t *a = in + size_t(2 * y) * inPitch;
            kernels.HalveRow(a, a + inPitch, w, out + size_t(y) * w);
        }
    };
    reduce(source, pitch, w2, h2, s2);
    reduce(previous, pitch, w2, h2, p2);
    reduce(s2, w2, w4, h4, s4);
    reduce(p2, w2, w4, h4, p4);
    // Mean absolute difference over the area that stays inside both
    // pictures for every offset of the level's range.
    const auto run = kernels.Run;
    auto cost = [run](const uint8_t *s, const uint8_t *p, uint32_t pp, uint32_t w, uint32_t h,
                      int margin, int dx, int dy, uint32_t step) {
        uint64_t sum = 0, n = 0;
        for (int y = margin; y + margin < int(h); y += int(step)) {
            const uint8_t *a = s + size_t(y) * pp + margin,
                          *b = p + size_t(y + dy) * pp + margin + dx;
            sum += run(a, b, size_t(int(w) - 2 * margin));
            n += uint32_t(int(w) - 2 * margin);
        }
        return n ? double(sum) / double(n) : 0.0;
    };
    int bx = 0, by = 0;
    if (w4 > 16 && h4 > 16) {
        double best = cost(s4, p4, w4, w4, h4, 5, 0, 0, 1);
        for (int y = -4; y <= 4; ++y)
            for (int x = -4; x <= 4; ++x) {
                const double c = cost(s4, p4, w4, w4, h4, 5, x, y, 1);
                if (c < best) {
                    best = c;
                    bx = x;
                    by = y;
                }
            }
    }
    struct Level {
        const uint8_t *S, *P;
        uint32_t Pitch, W, H;
        int Margin;
        uint32_t Step;
    } levels[2] = {{s2, p2, w2, w2, h2, 9, 2}, {source, previous, pitch, width, height, 17, 4}};
    for (const Level &l : levels) {
        bx *= 2;
        by *= 2;
        if (l.W <= uint32_t(2 * l.Margin) || l.H <= uint32_t(2 * l.Margin)) continue;
        int cx = bx, cy = by;
        double best = std::numeric_limits<double>::infinity();
        for (int y = cy - 1; y <= cy + 1; ++y)
            for (int x = cx - 1; x <= cx + 1; ++x) {
                if (std::abs(x) > l.Margin - 1 || std::abs(y) > l.Margin - 1) continue;
                const double c = cost(l.S, l.P, l.Pitch, l.W, l.H, l.Margin, x, y, l.Step);
                if (c < best) {
                    best = c;
                    bx = x;
                    by = y;
                }
            }
    }
    *dx = int8_t(std::clamp(bx, -15, 15));
    *dy = int8_t(std::clamp(by, -15, 15));
}

void CodePlaneRows(const PlaneCoderSettings &settings, const PlaneCoderIo &io,
                   bitstream::PlaneDesc &desc, BlockTypeStats *stats, uint32_t rowBegin,
                   uint32_t rowEnd) {
    Coder coder(settings, io);
    coder.RowBegin = rowBegin;
    const uint32_t cols = settings.Width / 8, rows = settings.Height / 8;
    rowEnd = std::min(rowEnd, rows);
    std::vector<Candidate> pair(size_t(cols) * 2);
    // The fast preset weighs only the copied row against the free one.
    const bool rowChoice =
        (settings.HasGlobal || settings.SeedGlobal) && !settings.KeyFrame && io.Previous;
    const bool uniformChoice = rowChoice && settings.HasGlobal;
    std::vector<Candidate> uniform(uniformChoice ? cols : 0), copy(rowChoice ? cols : 0);
    const uint32_t fillCount = BundleCountWidth(BundleXOffsets, settings.Width);
    for (uint32_t row = rowBegin; row < rowEnd; row += 2) {
        const uint32_t pairRows = std::min(2u, rowEnd - row);
        for (uint32_t r = 0; r < pairRows; ++r) {
            float free = 0, fill = 0, copied = 0;
            bool offsets = false, copyOffsets = false;
            for (uint32_t col = 0; col < cols; ++col) {
                coder.Sample = SampleBlock(col, row + r, settings.SamplePhase);
                coder.BestBlock(int(col * 8), int((row + r) * 8), int(col), int(row + r),
                                pair[r * cols + col], uniformChoice ? &uniform[col] : nullptr,
                                rowChoice ? &copy[col] : nullptr);
                if (rowChoice) {
                    free += pair[r * cols + col].Cost;
                    copied += copy[col].Cost;
                    copyOffsets |= TakesOffsets(copy[col].Desc.Type);
                }
                if (uniformChoice) {
                    fill += uniform[col].Cost;
                    offsets |= TakesOffsets(uniform[col].Desc.Type);
                }
            }
            if (rowChoice) {
                // The two fill batches: count, fill bit, value and sign each.
                const float offsetFill = settings.Lambda * float(2 * (fillCount + 6));
                fill = uniformChoice ? fill + coder.RowTypeCorrection(uniform.data(), cols) +
                                           (offsets ? offsetFill : 0)
                                     : std::numeric_limits<float>::infinity();
                copied +=
                    coder.RowTypeCorrection(copy.data(), cols) + (copyOffsets ? offsetFill : 0);
                free += coder.RowTypeCorrection(&pair[r * cols], cols);
            }
            // The whole row on the global offset, when that beats each
            // block's own choice with its offsets priced one by one: the
            // best coding of each block on it, or (which keeps detail that
            // a still picture loses) every block that can copied along it.
            const std::vector<Candidate> *take = !rowChoice                       ? nullptr
                                                 : copied < fill && copied < free ? &copy
                                                 : fill < free                    ? &uniform
                                                                                  : nullptr;
            if (take)
                for (uint32_t col = 0; col < cols; ++col) {
                    const Candidate &c = (*take)[col];
                    pair[r * cols + col] = c;
                    if (io.MotionOut && TakesOffsets(c.Desc.Type)) {
                        int8_t *m = io.MotionOut + 2 * (size_t(row + r) * cols + col);
                        m[0] = c.Desc.Dx;
                        m[1] = c.Desc.Dy;
                    }
                }
        }
        // Scaled areas replace 2x2 blocks where they are cheaper, greedily left to right.
        std::vector<uint8_t> scaledAt(cols, 0);
        if (settings.AllowScaled && pairRows == 2) {
            Candidate scaled;
            for (uint32_t col = 0; col + 1 < cols; ++col) {
                const float split = pair[col].Cost + pair[col + 1].Cost + pair[cols + col].Cost +
                                    pair[cols + col + 1].Cost;
                // A scaled area costs at least its two type values and one
                // colour with its sub-type, and the detail it cannot hold.
                // The fast preset gives up where that is already 0.6 of the
                // split cost: a scaled coding won in 1 of 100 such areas,
                // by little (a tenth of fast's time, no loss measured).
                if (split * (settings.Effort == 0 ? 0.6f : 1.0f) <=
                    settings.Lambda * coder.LeastScaledBits() +
                        coder.LeastScaledError(int(col * 8), int(row * 8)))
                    continue;
                coder.BestScaled(int(col * 8), int(row * 8), split, scaled);
                if (scaled.Cost < split) {
                    scaledAt[col] = 1;
                    pair[col] = scaled;
                    ++col;
                }
            }
        }
        // Keep each row's colours and run lengths within one batch of the
        // decoder's buffers (and of the batch count field).
        for (uint32_t r = 0; r < pairRows; ++r) {
            uint32_t colours = 0, runLengths = 0;
            for (uint32_t col = 0; col < cols; ++col) {
                Candidate &c = pair[r * cols + col];
                if ((col > 0 && scaledAt[col - 1]) || (r == 1 && scaledAt[col])) continue;
                if (colours + c.Colours > coder.ColourLimit ||
                    runLengths + c.RunLengths > coder.RunLengthLimit)
                    coder.IntraOnly(int(col * 8), int((row + r) * 8),
                                    c.Desc.Type == bitstream::BlockScaled, c);
                colours += c.Colours;
                runLengths += c.RunLengths;
            }
        }
        // Commit descriptions and reconstruction.
        for (uint32_t r = 0; r < pairRows; ++r)
            for (uint32_t col = 0; col < cols; ++col) {
                if (settings.Effort == 1 && !(r == 1 && scaledAt[col]))
                    coder.Refine(int(col * 8), int((row + r) * 8), pair[r * cols + col]);
                if (scaledAt[col]) {
                    const Candidate &c = pair[col];
                    for (uint32_t rr = 0; rr < 2; ++rr)
                        for (uint32_t cc = 0; cc < 2; ++cc)
                            CopyCoded(desc.At(col + cc, row + rr), c.Desc);
                    if (r == 0) {
                        PutBlock(io.Recon, settings.Pitch, int(col * 8), int(row * 8), c.Recon, 16);
                        if (stats) {
                            ++stats->Types[bitstream::BlockScaled];
                            ++stats->ScaledSubTypes[c.Desc.SubType];
                        }
                    }
                    if (stats)
                        for (uint32_t cc = 0; cc < 2; ++cc)
                            if (SampleBlock(col + cc, row + r, settings.SamplePhase)) {
                                ++stats->Samples;
                                ++stats->SampleTypes[bitstream::BlockScaled];
                            }
                    ++col;
                    continue;
                }
                const Candidate &c = pair[r * cols + col];
                CopyCoded(desc.At(col, row + r), c.Desc);
                PutBlock(io.Recon, settings.Pitch, int(col * 8), int((row + r) * 8), c.Recon, 8);
                if (stats) {
                    ++stats->Types[c.Desc.Type];
                    if (SampleBlock(col, row + r, settings.SamplePhase)) {
                        ++stats->Samples;
                        ++stats->SampleTypes[c.Desc.Type];
                    }
                }
            }
    }
}

} // namespace velk

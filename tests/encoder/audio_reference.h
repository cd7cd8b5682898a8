// Test-side model of the audio block decoder in double precision: reads a
// block's fields word by word, rebuilds the coefficients with the band rule,
// synthesises by direct evaluation of the inverse transforms and applies the
// 16-bit conversion and overlap. Independent of the writer's code paths
// except for the block layout.
#ifndef VELK_TESTS_ENCODER_AUDIO_REFERENCE_H
#define VELK_TESTS_ENCODER_AUDIO_REFERENCE_H

#include "encoder/audio/block_layout.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace velk::test {

// Word-at-a-time reader; fails (Overrun) instead of reading past the end.
struct ReferenceBitReader {
    const uint8_t *Data;
    size_t Size;
    size_t Words = 0;
    uint64_t Acc = 0;
    unsigned Fill = 0;
    bool Overrun = false;

    uint32_t Get(unsigned n) {
        if (Fill < n) {
            uint32_t w = 0;
            if (4 * Words + 4 <= Size)
                std::memcpy(&w, Data + 4 * Words, 4);
            else
                Overrun = true;
            ++Words;
            Acc |= uint64_t(w) << Fill;
            Fill += 32;
        }
        uint32_t v = n == 32 ? uint32_t(Acc) : uint32_t(Acc & ((1ull << n) - 1));
        Acc >>= n;
        Fill -= n;
        return v;
    }
};

inline double ReferencePackedFloat(uint32_t v) {
    const uint32_t e = v & 31, m = (v >> 5) & 0x7FFFFF;
    double x = float(std::ldexp(double(m), int(e) - 23));
    return (v >> 28) & 1 ? -x : x;
}

struct ReferenceBlock {
    std::vector<double> Coefficients; // TransformChannels x N
    size_t Bytes = 0;
    unsigned FillerBits = 0; // unread high bits of the last word
    bool Overrun = false;
};

inline ReferenceBlock ReadReferenceBlock(const BlockLayout &L, const uint8_t *data, size_t size) {
    static const uint32_t runs[16] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64};
    const uint32_t n = L.TransformLength;
    ReferenceBlock out;
    out.Coefficients.assign(size_t(n) * L.TransformChannels, 0.0);
    ReferenceBitReader br{data, size};
    if (L.Mode == 1) br.Get(2);
    for (uint32_t t = 0; t < L.TransformChannels; ++t) {
        double *c = &out.Coefficients[size_t(t) * n];
        c[0] = ReferencePackedFloat(br.Get(29));
        c[1] = ReferencePackedFloat(br.Get(29));
        std::vector<double> quant(L.BandCount);
        for (uint32_t b = 0; b < L.BandCount; ++b) quant[b] = QuantiserScale(br.Get(8));
        uint32_t j = 2, i = 0;
        double q = 0;
        while (j < n) {
            uint32_t end = br.Get(1) ? j + 8 * runs[br.Get(4)] : j + 8;
            if (end > n) end = n;
            const uint32_t w = br.Get(4);
            if (w == 0) {
                j = end;
                while (i < L.BandCount && 2 * L.BandStarts[i] < end) q = quant[i++];
                continue;
            }
            for (; j < end; ++j) {
                if (i < L.BandCount && j == 2 * L.BandStarts[i]) q = quant[i++];
                const uint32_t v = br.Get(w);
                c[j] = v == 0 ? 0.0 : double(float((br.Get(1) ? -double(v) : double(v)) * q));
            }
        }
    }
    out.Bytes = 4 * br.Words;
    out.FillerBits = br.Fill;
    out.Overrun = br.Overrun;
    return out;
}

// Direct evaluation of the inverse transforms.
inline std::vector<double> ReferenceInverse(uint32_t mode, const double *x, uint32_t n) {
    const double pi = std::numbers::pi;
    std::vector<double> y(n, 0.0);
    if (mode == 1) {
        std::vector<double> cosTable(4 * n);
        for (uint32_t m = 0; m < 4 * n; ++m) cosTable[m] = std::cos(pi * m / (2.0 * n));
        for (uint32_t k = 0; k < n; ++k) {
            double s = 0;
            for (uint32_t j = 0; j < n; ++j)
                s += x[j] * cosTable[(uint64_t(j) * (2 * k + 1)) % (4 * n)];
            y[k] = s;
        }
    } else {
        std::vector<double> cosTable(n), sinTable(n);
        for (uint32_t m = 0; m < n; ++m) {
            cosTable[m] = std::cos(2 * pi * m / n);
            sinTable[m] = std::sin(2 * pi * m / n);
        }
        for (uint32_t j = 0; j < n; ++j) {
            double s = x[0] / 2 + ((j & 1) ? -x[1] : x[1]) / 2;
            for (uint32_t k = 1; k < n / 2; ++k) {
                const uint32_t m = uint32_t((uint64_t(j) * k) % n);
                s += x[2 * k] * cosTable[m] + x[2 * k + 1] * sinTable[m];
            }
            y[j] = s;
        }
    }
    return y;
}

// Decoder state for a stream of blocks: 16-bit conversion, interleaving,
// cross-fade and held-back tail.
struct ReferenceDecoder {
    BlockLayout Layout;
    bool First = true;
    std::vector<int16_t> Tail;

    // Decodes one block at data; appends its kept output (all of it, or the
    // first `limit` values) to pcm. Returns the block's byte length.
    size_t Decode(const uint8_t *data, size_t size, std::vector<int16_t> &pcm, size_t limit,
                  bool *overrun) {
        const BlockLayout &L = Layout;
        ReferenceBlock block = ReadReferenceBlock(L, data, size);
        if (overrun) *overrun = block.Overrun;
        const uint32_t n = L.TransformLength, tc = L.TransformChannels;
        std::vector<int16_t> samples(L.BlockValues);
        for (uint32_t t = 0; t < tc; ++t) {
            std::vector<double> y = ReferenceInverse(L.Mode, &block.Coefficients[size_t(t) * n], n);
            for (uint32_t k = 0; k < n; ++k) {
                double v = std::nearbyint(y[k] * double(L.OutputScale));
                v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
                samples[size_t(k) * tc + t] = int16_t(v);
            }
        }
        const uint32_t ov = L.OverlapValues;
        if (!First) {
            for (uint32_t i = 0; i < ov; ++i) {
                const int32_t s =
                    int32_t(Tail[i]) * int32_t(ov - i) + int32_t(samples[i]) * int32_t(i);
                samples[i] =
                    int16_t(s >= 0 ? s / int32_t(ov) : -((-s + int32_t(ov) - 1) / int32_t(ov)));
            }
        }
        First = false;
        Tail.assign(samples.end() - ov, samples.end());
        const size_t keep = std::min<size_t>(limit, L.BlockValues - ov);
        pcm.insert(pcm.end(), samples.begin(), samples.begin() + ptrdiff_t(keep));
        return block.Bytes;
    }
};

} // namespace velk::test

#endif

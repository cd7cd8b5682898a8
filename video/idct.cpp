/*
 * Runs the 8x8 inverse transform in two integer passes, columns with dequantisation and then rows
 * with rounding to bytes, and stores the result in one of several ways. The put, doubled and add
 * forms first have a transform variant fill a local 64-byte block, then write it to the
 * destination row by row. A null variant is resolved through the kernel table for the current CPU
 * mask, built once on first use.
 */
#include "video/idct.h"

#include "video/idct_simd.h"

#include <array>
#include <cstring>

#if VELK_X86
#include <emmintrin.h>
#endif

namespace velk {

namespace {

// All arithmetic wraps at 32 bits as two's complement: unsigned operations,
// converted to signed only for the arithmetic shifts.
using u32 = uint32_t;

// Rounds towards minus infinity, so negative values do not truncate to zero: Shr(-1, 8) is -1.
inline u32 Shr(u32 x, int n) {
    return u32(int32_t(x) >> n);
}
// k is in units of 1/2048: Mul(2896, 100) is 289600 >> 11 = 141. The product wraps to 32 bits
// before the shift.
inline u32 Mul(int32_t k, u32 x) {
    return Shr(u32(k) * x, 11);
}

// Even inputs feed a0-a3 and odd ones a4-a7. Outputs k and 7 - k share the even part and take the
// odd part with opposite signs. Each Mul drops fraction bits, so an algebraically equal regrouping
// around one can change the bytes and break the match with the AVX2 form.
inline void Transform8(const u32 x[8], u32 y[8]) {
    const u32 a0 = x[0] + x[4], a1 = x[0] - x[4];
    const u32 a2 = x[2] + x[6], a3 = Mul(2896, x[2] - x[6]);
    const u32 a4 = x[5] + x[3], a5 = x[5] - x[3];
    const u32 a6 = x[1] + x[7], a7 = x[1] - x[7];
    const u32 b0 = a4 + a6;
    const u32 b1 = Mul(3784, a5 + a7);
    const u32 b2 = Mul(-5352, a5) - b0 + b1;
    const u32 b3 = Mul(2896, a6 - a4) - b2;
    const u32 b4 = Mul(2217, a7) + b3 - b1;
    y[0] = a0 + a2 + b0;
    y[1] = a1 + a3 - a2 + b2;
    y[2] = a1 - a3 + a2 + b3;
    y[3] = a0 - a2 - b4;
    y[4] = a0 - a2 + b4;
    y[5] = a1 - a3 + a2 - b3;
    y[6] = a1 + a3 - a2 - b2;
    y[7] = a0 + a2 - b0;
}

} // namespace

void InverseTransformScalar(const int16_t coefficients[64], const uint32_t factors[64],
                            uint8_t out[64]) {
    u32 tmp[64];
    bool allFlat = true; // every column DC only: the eight rows are equal
    for (int j = 0; j < 8; ++j) {
        const int16_t *v = coefficients + j;
        const uint32_t *f = factors + j;
        if (!(v[8] | v[16] | v[24] | v[32] | v[40] | v[48] | v[56])) {
            // A column of DC only: the full transform gives x0 in every row.
            const u32 dc = Shr(u32(int32_t(v[0])) * f[0], 11);
            for (int r = 0; r < 8; ++r) tmp[8 * r + j] = dc;
            continue;
        }
        allFlat = false;
        u32 x[8], y[8];
        // Dequantises while gathering the column: coefficient -3 with factor 3000 gives -9000 >>
        // 11 = -5.
        for (int r = 0; r < 8; ++r) x[r] = Shr(u32(int32_t(v[8 * r])) * f[8 * r], 11);
        Transform8(x, y);
        for (int r = 0; r < 8; ++r) tmp[8 * r + j] = y[r];
    }
    // Both shortcuts give exactly the full row transform's result.
    for (int r = 0; r < 8; ++r) {
        const u32 *x = tmp + 8 * r;
        uint8_t *o = out + 8 * r;
        if (!(x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7])) {
            // Adding 127 sends an exact half down: 128 gives 0 and 129 gives 1. The cast keeps the
            // low byte, so 65536 gives 256 and is stored as 0.
            std::memset(o, uint8_t(Shr(x[0] + 127, 8)), 8);
        } else {
            u32 y[8];
            Transform8(x, y);
            for (int q = 0; q < 8; ++q) o[q] = uint8_t(Shr(y[q] + 127, 8));
        }
        // Can only be taken at r = 0, so o is the first output row, and the other seven are copies
        // of it.
        if (allFlat) {
            for (int k = 1; k < 8; ++k) std::memcpy(out + 8 * k, o, 8);
            return;
        }
    }
}

namespace {

/* From the baseline up: each level replaces what it does faster. */
VideoKernels MakeVideoKernels(uint32_t mask) {
    VideoKernels k{&InverseTransformScalar};
#if VELK_X86
    if (!(mask & CpuAvx2)) return k;
    k.InverseTransform = &InverseTransformAvx2;
#endif
    (void)mask;
    return k;
}

} // namespace

// Masking with the probed features means a request for AVX2 on a processor without it falls back
// to a lower level. The reference stays valid, as the table is static.
const VideoKernels &VideoKernelsFor(uint32_t cpuMask) {
    static const auto tables = [] {
        std::array<VideoKernels, CpuFeatureCount + 1> t{};
        for (uint32_t level = 0; level < t.size(); ++level)
            t[level] = MakeVideoKernels(CpuMaskOfLevel(level));
        return t;
    }();
    return tables[CpuLevel(cpuMask & CpuProbedFeatures())];
}

// Looks the kernel up on every call; callers handling many blocks can pass a variant to skip that.
InverseTransformFn SelectedInverseTransform() {
    return VideoKernelsFor(CpuMask()).InverseTransform;
}

void InverseTransform(const int16_t coefficients[64], const uint32_t factors[64], uint8_t out[64]) {
    SelectedInverseTransform()(coefficients, factors, out);
}

void InverseTransformPut(const int16_t coefficients[64], const uint32_t factors[64], uint8_t *dst,
                         uint32_t pitch, InverseTransformFn variant) {
    uint8_t out[64];
    (variant ? variant : SelectedInverseTransform())(coefficients, factors, out);
    for (int r = 0; r < 8; ++r) std::memcpy(dst + size_t(r) * pitch, out + 8 * r, 8);
}

void InverseTransformPutDoubled(const int16_t coefficients[64], const uint32_t factors[64],
                                uint8_t *dst, uint32_t pitch, InverseTransformFn variant) {
    uint8_t out[64];
    (variant ? variant : SelectedInverseTransform())(coefficients, factors, out);
    for (int r = 0; r < 8; ++r) {
        uint8_t row[16];
        // Result pixel (1, 3) lands in columns 6 and 7 of destination rows 2 and 3.
        for (int q = 0; q < 8; ++q) row[2 * q] = row[2 * q + 1] = out[8 * r + q];
        std::memcpy(dst + size_t(2 * r) * pitch, row, 16);
        std::memcpy(dst + size_t(2 * r + 1) * pitch, row, 16);
    }
}

// Wrapping lets result bytes act as signed corrections: -3 is stored as 253, and 10 + 253 = 263
// becomes 7.
void InverseTransformAdd(const int16_t coefficients[64], const uint32_t factors[64],
                         const uint8_t prediction[64], uint8_t *dst, uint32_t pitch,
                         InverseTransformFn variant) {
    uint8_t out[64];
    (variant ? variant : SelectedInverseTransform())(coefficients, factors, out);
    // Whole rows: a row stored byte by byte stalls the wider loads that
    // read it back soon after.
    for (int r = 0; r < 8; ++r) {
#if VELK_X86
        const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(prediction + 8 * r));
        const __m128i o = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(out + 8 * r));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + size_t(r) * pitch), _mm_add_epi8(p, o));
#else
        for (int q = 0; q < 8; ++q)
            dst[size_t(r) * pitch + q] = uint8_t(prediction[8 * r + q] + out[8 * r + q]);
#endif
    }
}

} // namespace velk

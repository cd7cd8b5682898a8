/* The video decoder's kernels: the inverse transform. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/dsp/checker.h"
#include "video/idct_simd.h"
#include "video/tables.h"

namespace {

using velk::InverseTransformFn;

InverseTransformFn AsTransform(const void *k) {
    return reinterpret_cast<InverseTransformFn>(const_cast<void *>(k));
}
const void *Opaque(InverseTransformFn f) {
    return reinterpret_cast<const void *>(f);
}

/* Blocks of the shapes the scalar code takes shortcuts on (DC-only columns,
 * rows with no AC, all-equal rows) beside dense ones, with magnitudes up to
 * the 16-bit limits so products and sums wrap; factors from every quantiser
 * level and, beyond the contract, any 32-bit value. */
void RandomBlock(std::mt19937 &rng, int trial, int16_t c[64], uint32_t f[64]) {
    std::memset(c, 0, 64 * sizeof *c);
    const int shape = trial % 7;
    const int count = shape == 5 ? 64 : 1 + int(rng() % 10);
    for (int n = 0; n < count; ++n) {
        int index = shape == 5 ? n : int(rng() % 64);
        if (shape == 1) index %= 8;              /* first row only */
        if (shape == 2) index = (index % 8) * 8; /* first column only */
        if (shape == 3) index = 0;               /* DC only */
        const int edges[] = {32767, -32768, 1, -1};
        c[index] = shape == 6                 ? int16_t(edges[rng() % 4])
                   : shape == 4 || shape == 5 ? int16_t(rng())
                                              : int16_t(int(rng() % 201) - 100);
    }
    const velk::QuantTables &q = velk::GetQuantTables();
    if (trial % 11 == 10) {
        for (int i = 0; i < 64; ++i) f[i] = uint32_t(rng());
    } else {
        std::memcpy(f, trial % 2 ? q.Intra[rng() % 16] : q.Inter[rng() % 16], 64 * sizeof *f);
    }
}

DSP_SLOT(dsp::KernelSlot{
    "video.inverse_transform", Opaque(&velk::InverseTransformScalar),
    [](uint32_t mask) { return Opaque(velk::VideoKernelsFor(mask).InverseTransform); },
    [](const void *k, std::mt19937 &rng) -> std::string {
        for (int trial = 0; trial < 30000; ++trial) {
            int16_t c[64];
            uint32_t f[64];
            RandomBlock(rng, trial, c, f);
            uint8_t want[64], got[64];
            velk::InverseTransformScalar(c, f, want);
            AsTransform(k)(c, f, got);
            for (int i = 0; i < 64; ++i)
                if (got[i] != want[i])
                    return "trial " + std::to_string(trial) + " byte " + std::to_string(i) + ": " +
                           std::to_string(got[i]) + " vs " + std::to_string(want[i]);
        }
        return "";
    },
    [](const void *k, uint32_t iterations) {
        std::mt19937 rng(1);
        int16_t c[8][64];
        uint32_t f[64];
        for (int b = 0; b < 8; ++b) RandomBlock(rng, 5, c[b], f); /* dense: no shortcut applies */
        uint8_t out[64];
        for (uint32_t i = 0; i < iterations; ++i) {
            AsTransform(k)(c[i & 7], f, out);
            asm volatile("" : : "r"(out) : "memory");
        }
    }});

TEST(Dsp, VideoKernelsMatchScalarUnderEveryMask) {
    if (dsp::CheckSlots("video.") == 0) GTEST_SKIP() << "only the scalar kernels on this processor";
}

} // namespace

/*
 * Fills the angle tables the transforms read and gives the sizes of their work areas. The twiddles
 * form a chain of ever smaller stage tables at the front of the table, and the cosines follow
 * them. BuildTwiddles must run before BuildCosines, since it resets the cosine count.
 */
#include "audio/transform.h"

#include <cmath>

namespace velk {

namespace {
// pi/4 over h, rounded to float before use as every table angle step is.
float AngleStep(uint32_t h) {
    return static_cast<float>(std::atan(1.0) / h);
}
} // namespace

void BuildTwiddles(uint32_t nw, int32_t *work, float *w) {
    work[0] = static_cast<int32_t>(nw);
    work[1] = 1;
    if (nw <= 2) return;
    uint32_t h = nw >> 1;
    const double delta = AngleStep(h);
    w[0] = 1;
    w[1] = static_cast<float>(std::cos(delta * h));
    if (h >= 4) {
        w[2] = static_cast<float>(0.5 / std::cos(delta * 2));
        w[3] = static_cast<float>(0.5 / std::cos(delta * 6));
    }
    for (uint32_t j = 4; j < h; j += 4) {
        w[j] = static_cast<float>(std::cos(delta * j));
        w[j + 1] = static_cast<float>(std::sin(delta * j));
        w[j + 2] = static_cast<float>(std::cos(3 * delta * j));
        w[j + 3] = static_cast<float>(std::sin(3 * delta * j));
    }
    // Each smaller stage's table takes every other entry of the one above.
    uint32_t b0 = 0;
    // With nw = 16 the tables have 8, 4 and 2 entries and start at 0, 8 and 12. Copied entries
    // equal those of the larger table bit for bit.
    while (h > 2) {
        uint32_t b1 = b0 + h;
        h >>= 1;
        w[b1] = 1;
        w[b1 + 1] = w[1];
        if (h >= 4) {
            w[b1 + 2] = static_cast<float>(0.5 / w[b0 + 4]);
            w[b1 + 3] = static_cast<float>(0.5 / w[b0 + 6]);
        }
        for (uint32_t j = 4; j < h; j += 4) {
            w[b1 + j] = w[b0 + 2 * j];
            w[b1 + j + 1] = w[b0 + 2 * j + 1];
            w[b1 + j + 2] = w[b0 + 2 * j + 2];
            w[b1 + j + 3] = w[b0 + 2 * j + 3];
        }
        b0 = b1;
    }
}

void BuildCosines(uint32_t nc, int32_t *work, float *ct) {
    work[1] = static_cast<int32_t>(nc);
    if (nc <= 1) return;
    uint32_t h = nc >> 1;
    const double delta = AngleStep(h);
    // ct[0] is the full cos(pi/4), which DctRotate applies to its middle element. Entries from 1
    // on are halved: ct[p] is half the cosine of p * pi / (2 * nc).
    ct[0] = static_cast<float>(std::cos(delta * h));
    ct[h] = 0.5f * ct[0];
    for (uint32_t j = 1; j < h; ++j) {
        ct[j] = static_cast<float>(0.5 * std::cos(delta * j));
        ct[nc - j] = static_cast<float>(0.5 * std::sin(delta * j));
    }
}

uint32_t TransformWorkEntries(uint32_t n) {
    return 2 + static_cast<uint32_t>(std::lround(std::sqrt(n / 2.0)));
}
uint32_t RealDftTableFloats(uint32_t n) {
    return n / 2;
}
uint32_t DctTableFloats(uint32_t n) {
    // n/4 twiddles followed by n cosines.
    return n * 5 / 4;
}

} // namespace velk

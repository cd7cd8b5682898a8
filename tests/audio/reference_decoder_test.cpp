// The audio decoder and its transforms against their written rules, bit for bit.
//
// 1. The parts of the transforms whose single-precision operation order is
//    prescribed (tables, DctRotate, RealPreBackward, RealPostForward, the
//    steps of InverseRealDft / InverseDct, the backward FFT obtained from
//    the forward one) are recomputed here from the rules and compared bit
//    for bit with the library, with the vector kernels on and off.
// 2. A reference block decoder written from the block syntax (own bit
//    reader, runs, band rule, quantisers, PackedFloat29, rounding, clamping,
//    interleave, cross-fade) decodes random valid streams for every frame
//    length, mode and channel count; samples, byte counts and block ends
//    must equal DecodeAudioBlock's. The reference uses the library's scalar
//    transforms (checked by 1 and by the accuracy test), so the decoder's
//    vector path is compared with the scalar path on whole blocks too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/fft_simd.h"
#include "audio/transform.h"
#include "velk/movie.h"

namespace velk {
namespace {

// ---------------------------------------------------------------- transforms

void RefTwiddles(uint32_t nw, std::vector<float> &w) {
    if (nw <= 2) return;
    uint32_t h = nw / 2;
    // The step is rounded to float first and widened again, and the angles below are multiples of
    // that rounded value. Keeping the full double here would change the last bits of the table.
    const double d = static_cast<float>(std::atan(1.0) / h);
    w[0] = 1;
    w[1] = static_cast<float>(std::cos(h * d));
    if (h >= 4) {
        w[2] = static_cast<float>(0.5 / std::cos(2 * d));
        w[3] = static_cast<float>(0.5 / std::cos(6 * d));
    }
    // Each group of four holds the cosine and sine of j steps, then of 3j steps, which is why j
    // advances by 4.
    for (uint32_t j = 4; j < h; j += 4) {
        w[j] = static_cast<float>(std::cos(j * d));
        w[j + 1] = static_cast<float>(std::sin(j * d));
        w[j + 2] = static_cast<float>(std::cos(3.0 * j * d));
        w[j + 3] = static_cast<float>(std::sin(3.0 * j * d));
    }
    // Behind the first table follow ones for each halved length, b0 being the start of the
    // previous table and b1 of the new one. For nw = 16 they begin at 0, 8 and 12 and hold 8, 4
    // and 2 entries.
    uint32_t b0 = 0;
    while (h > 2) {
        uint32_t b1 = b0 + h;
        h /= 2;
        w[b1] = 1;
        w[b1 + 1] = w[1];
        if (h >= 4) {
            // Entry b0 + 4 is the cosine of 4 old steps, which is 2 steps of the doubled size. It
            // is taken from the stored float, not computed anew, so its rounding carries over.
            w[b1 + 2] = static_cast<float>(0.5 / static_cast<double>(w[b0 + 4]));
            w[b1 + 3] = static_cast<float>(0.5 / static_cast<double>(w[b0 + 6]));
        }
        for (uint32_t j = 4; j < h; j += 4)
            for (uint32_t e = 0; e < 4; ++e) w[b1 + j + e] = w[b0 + 2 * j + e];
        b0 = b1;
    }
}

void RefCosines(uint32_t nc, float *ct) {
    if (nc <= 1) return;
    uint32_t h = nc / 2;
    const double d = static_cast<float>(std::atan(1.0) / h);
    ct[0] = static_cast<float>(std::cos(h * d));
    ct[h] = ct[0] / 2;
    // Cosines fill the table from the front and sines from the back; for nc = 8, j runs 1 to 3 and
    // writes entries 1 to 3 and 7 to 5. The middle entry and ct[0] are set above, ct[0] alone
    // without the halving.
    for (uint32_t j = 1; j < h; ++j) {
        ct[j] = static_cast<float>(std::cos(j * d) / 2);
        ct[nc - j] = static_cast<float>(std::sin(j * d) / 2);
    }
}

// One expression, carried in double, stored in float.
float F(double v) {
    return static_cast<float>(v);
}

// Works in place on pairs j and n - j, moving from the ends to the middle. The values at 0, 1, n/2
// and n/2 + 1 are left as they are; the inverse transforms handle the first two in steps of their
// own. post turns the sign of the wi terms, that is, it uses the conjugate factor.
void RefRealPass(uint32_t n, float *a, uint32_t nc, const float *ct, bool post) {
    // The stride lets one pass use either table size: nc = n / 4 gives 1 and nc = n gives 4.
    uint32_t m = n / 2, s = 2 * nc / m, p = 0;
    for (uint32_t j = 2; j < m; j += 2) {
        uint32_t k = n - j;
        p += s;
        float wr = F(0.5 - ct[nc - p]), wi = ct[p];
        float xr = F(double(a[j]) - a[k]), xi = F(double(a[j + 1]) + a[k + 1]);
        float yr, yi;
        if (post) {
            yr = F(double(wr) * xr - double(wi) * xi);
            yi = F(double(wr) * xi + double(wi) * xr);
        } else {
            yr = F(double(wr) * xr + double(wi) * xi);
            yi = F(double(wr) * xi - double(wi) * xr);
        }
        a[j] = F(double(a[j]) - yr);
        a[j + 1] = F(double(a[j + 1]) - yi);
        a[k] = F(double(a[k]) + yr);
        a[k + 1] = F(double(a[k + 1]) - yi);
    }
}

// Combines a[j] with a[n - j] in place, where wr and wi are the difference and sum of two table
// entries. a[0] is left alone and the middle element, its own partner, is scaled by ct[0].
void RefDctRotate(uint32_t n, float *a, uint32_t nc, const float *ct) {
    uint32_t m = n / 2, s = nc / n, p = 0;
    for (uint32_t j = 1; j < m; ++j) {
        uint32_t k = n - j;
        p += s;
        float wr = F(double(ct[p]) - ct[nc - p]), wi = F(double(ct[p]) + ct[nc - p]);
        float t = F(double(wi) * a[j] - double(wr) * a[k]);
        a[j] = F(double(wr) * a[j] + double(wi) * a[k]);
        a[k] = t;
    }
    a[m] = F(double(a[m]) * ct[0]);
}

std::vector<float> Random(uint32_t n, std::mt19937 &rng, float range = 3e4f) {
    std::uniform_real_distribution<float> u(-range, range);
    std::vector<float> v(n);
    for (float &x : v) x = u(rng);
    return v;
}

// Compares bit patterns, as == would accept 0 for -0 and reject equal NaNs.
void ExpectSameBits(const std::vector<float> &got, const std::vector<float> &want, const char *what,
                    uint32_t n) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        uint32_t g, w;
        std::memcpy(&g, &got[i], 4);
        std::memcpy(&w, &want[i], 4);
        ASSERT_EQ(g, w) << what << " n=" << n << " i=" << i << ": " << got[i] << " vs " << want[i];
    }
}

// Runs body with the kernels of every processor level this machine has,
// the scalar ones first.
template <typename Body>
void EveryKernelSet(Body body) {
    for (uint32_t level = 0; level <= CpuLevel(CpuProbedFeatures()); ++level) {
        const std::string name = "kernels of level " + std::to_string(level);
        body(name.c_str(), FftKernelsFor(CpuMaskOfLevel(level)));
    }
}

TEST(ReferenceTransforms, TablesFollowTheirFormulas) {
    for (uint32_t n = 4; n <= 4096; n *= 2) {
        for (bool dct : {false, true}) {
            // A zeroed work array makes the transform build its tables; the input can be zeros
            // because its output is not looked at.
            std::vector<int32_t> work(TransformWorkEntries(n) + 2, 0);
            std::vector<float> table(DctTableFloats(n), 0.0f), a(n, 0.0f);
            if (dct)
                InverseDct(n, a.data(), work.data(), table.data());
            else
                InverseRealDft(n, a.data(), work.data(), table.data());
            const uint32_t nw = n / 4, nc = dct ? n : n / 4;
            EXPECT_EQ(work[0], int32_t(nw));
            EXPECT_EQ(work[1], int32_t(nc));
            std::vector<float> want(table.size(), 0.0f);
            RefTwiddles(nw, want);
            RefCosines(nc, want.data() + nw);
            want.resize(nw + nc);
            table.resize(nw + nc);
            // Entries the rules never write (nw <= 2, ct[0..] of tiny nc) stay 0 in both.
            ExpectSameBits(table, want, dct ? "DCT table" : "DFT table", n);
        }
    }
}

TEST(ReferenceTransforms, PrescribedPassesFollowTheirOrder) {
    std::mt19937 rng(7);
    EveryKernelSet([&](const char *kernels, const FftButterflies *k) {
        for (uint32_t n = 8; n <= 4096; n *= 2) {
            for (uint32_t nc : {n / 4, n}) {
                std::vector<float> ct(nc + 1);
                std::vector<int32_t> work(2);
                RefCosines(nc, ct.data());
                for (bool post : {false, true}) {
                    std::vector<float> a = Random(n, rng), want = a;
                    if (post)
                        RealPostForward(n, a.data(), nc, ct.data(), k);
                    else
                        RealPreBackward(n, a.data(), nc, ct.data(), k);
                    RefRealPass(n, want.data(), nc, ct.data(), post);
                    SCOPED_TRACE(kernels);
                    ExpectSameBits(a, want, post ? "RealPostForward" : "RealPreBackward", n);
                }
                // The rotation steps through the table by nc / n, which would be 0 for the smaller
                // table.
                if (nc == n) {
                    std::vector<float> a = Random(n, rng), want = a;
                    DctRotate(n, a.data(), nc, ct.data(), k);
                    RefDctRotate(n, want.data(), nc, ct.data());
                    SCOPED_TRACE(kernels);
                    ExpectSameBits(a, want, "DctRotate", n);
                }
            }
        }
    });
}

// InverseRealDft and InverseDct are their steps in order, around the
// library's complex FFT; the backward FFT is the forward one conjugated on
// entry and exit above 32 floats, and the index-negated forward one below.
TEST(ReferenceTransforms, InverseTransformsAreTheirStepsAndBackwardIsConjugatedForward) {
    std::mt19937 rng(11);
    EveryKernelSet([&](const char *kernels, const FftButterflies *k) {
        SCOPED_TRACE(kernels);
        for (uint32_t n = 8; n <= 4096; n *= 2) {
            std::vector<float> table(DctTableFloats(n));
            // Zeros make the first transform build the tables, which the recomputed steps then
            // read; the library call therefore has to come first.
            std::vector<int32_t> work(TransformWorkEntries(n), 0);
            const uint32_t nw = n / 4;
            {
                std::vector<float> a = Random(n, rng), want = a;
                InverseRealDft(n, a.data(), work.data(), table.data(), k);
                // The second value is set first because the next line subtracts it: 10 and 4
                // become (10 - 4) / 2 = 3, then 10 - 3 = 7.
                want[1] = F(0.5 * (double(want[0]) - want[1]));
                want[0] = F(double(want[0]) - want[1]);
                RefRealPass(n, want.data(), n / 4, table.data() + nw, false);
                ComplexFftBackward(n, want.data(), nw, table.data(), k);
                ExpectSameBits(a, want, "InverseRealDft steps", n);
            }
            // Clearing the record makes the DCT build its own cosine table of n entries in place
            // of the n / 4 left by the real DFT.
            work.assign(work.size(), 0);
            {
                std::vector<float> a = Random(n, rng), want = a;
                InverseDct(n, a.data(), work.data(), table.data(), k);
                RefDctRotate(n, want.data(), n, table.data() + nw);
                ComplexFftForward(n, want.data(), nw, table.data(), k);
                RefRealPass(n, want.data(), n, table.data() + nw, true);
                float t = F(double(want[0]) - want[1]);
                want[0] = F(double(want[0]) + want[1]);
                for (uint32_t j = 2; j < n; j += 2) {
                    // Each pair moves down by one place: for j = 2 the difference goes to index 1
                    // and the sum to 2. The sum must come second, as both lines read the old
                    // want[j].
                    want[j - 1] = F(double(want[j]) - want[j + 1]);
                    want[j] = F(double(want[j]) + want[j + 1]);
                }
                want[n - 1] = t;
                ExpectSameBits(a, want, "InverseDct steps", n);
            }
            {
                std::vector<float> x = Random(n, rng), b = x, f = x;
                ComplexFftBackward(n, b.data(), nw, table.data(), k);
                std::vector<float> want(n);
                if (n > 32) {
                    for (uint32_t i = 1; i < n; i += 2) f[i] = -f[i];
                    ComplexFftForward(n, f.data(), nw, table.data(), k);
                    for (uint32_t i = 1; i < n; i += 2) f[i] = -f[i];
                    want = f;
                } else {
                    ComplexFftForward(n, f.data(), nw, table.data(), k);
                    // Output k is forward output c - k, and the modulo keeps 0 at 0: with n = 16
                    // there are c = 8 points and output 1 comes from 7. The loop's k is an index
                    // and hides the kernel set of the same name.
                    const uint32_t c = n / 2;
                    for (uint32_t k = 0; k < c; ++k) {
                        want[2 * k] = f[2 * ((c - k) % c)];
                        want[2 * k + 1] = f[2 * ((c - k) % c) + 1];
                    }
                }
                ExpectSameBits(b, want, "ComplexFftBackward structure", n);
            }
        }
    });
}

// ---------------------------------------------------------------- block decoding

class BitWriter {
  public:
    // Lowest bit first, with a new zero word begun at every 32nd bit, so the unused end of the
    // last word is zero padding. Putting 1 in one bit and then 5 in three gives 1 | 5 << 1 = 11.
    void Put(uint32_t v, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i, ++bits_) {
            if (bits_ % 32 == 0) words_.push_back(0);
            words_.back() |= ((v >> i) & 1u) << (bits_ % 32);
        }
    }
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out(words_.size() * 4);
        for (size_t i = 0; i < words_.size(); ++i)
            for (int b = 0; b < 4; ++b) out[4 * i + b] = uint8_t(words_[i] >> (8 * b));
        return out;
    }

  private:
    std::vector<uint32_t> words_;
    uint32_t bits_ = 0;
};

class BitReader {
  public:
    explicit BitReader(const uint8_t *p) : p_(p) {}
    // Fetches a word at the moment its first bit is needed, so words_ ends up as the exact number
    // of words the block occupies. Reading by bytes allows an odd start address. There is no end
    // check: the caller must pass a complete block.
    uint32_t Get(uint32_t count) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (left_ == 0) {
                word_ = uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 |
                        uint32_t(p_[3]) << 24;
                p_ += 4;
                left_ = 32;
                ++words_;
            }
            v |= (word_ & 1u) << i;
            word_ >>= 1;
            --left_;
        }
        return v;
    }
    uint32_t words_ = 0;

  private:
    const uint8_t *p_;
    uint32_t word_ = 0, left_ = 0;
};

const uint32_t Critical[25] = {0,    100,  200,  300,  400,  510,   630,  770,  920,
                               1080, 1270, 1480, 1720, 2000, 2320,  2700, 3150, 3700,
                               4400, 5300, 6400, 7700, 9500, 12000, 15500};
// Counted in units of 8 coefficients, so code 15 stands for 64 * 8 = 512.
const uint32_t RunLength[16] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64};

// Recomputes a track's decoding with plain loops. first and tail carry over from one block to the
// next, so the blocks of a track have to be decoded once each and in order.
struct RefDecoder {
    uint32_t frame, channels, mode, n, tchan, bandCount;
    float scale;
    std::vector<uint32_t> starts;
    std::vector<int16_t> out, tail;
    std::vector<float> coeffs, table;
    std::vector<int32_t> work;
    bool first = true;

    RefDecoder(uint32_t rate, uint32_t ch, uint32_t md) : channels(ch), mode(md) {
        frame = rate >= 44100 ? 2048 : rate < 22050 ? 512 : 1024;
        n = mode ? frame : frame * ch;
        tchan = mode ? ch : 1;
        // In mode 0 one transform covers the interleaved channels, so the band rate is multiplied
        // by their number. The half rate is rounded up: 22049 gives 11025.
        const uint32_t bandRate = mode ? rate : rate * ch, half = n / 2, nyq = (bandRate + 1) / 2;
        bandCount = 0;
        while (bandCount < 25 && Critical[bandCount] < nyq) ++bandCount;
        // Starts are pair numbers, at least 1 because the pair of coefficients 0 and 1 is sent as
        // two floats outside the bands. At 22050 Hz in mode 1, 100 Hz gives 100 * 512 / 11025 = 4.
        for (uint32_t b = 0; b < bandCount; ++b)
            starts.push_back(std::max(1u, Critical[b] * half / nyq));
        // A closing entry at half the length: 2 * half is n, so neither band test in Decode can go
        // past the last band.
        starts.push_back(half);
        scale = 2.0f / std::sqrt(float(n));
        out.resize(frame * ch);
        tail.resize(frame * ch / 16);
        coeffs.resize(n * tchan);
        table.resize(mode ? n * 5 / 4 : n / 2);
        work.assign(TransformWorkEntries(n), 0);
    }

    static float Packed(uint32_t v) {
        const uint32_t e = v & 31, m = (v >> 5) & 0x7FFFFF;
        float x = float(double(m) * std::ldexp(1.0, int(e) - 23));
        return (v >> 28) & 1 ? -x : x;
    }

    // Returns the number of words the block occupies.
    uint32_t Decode(const uint8_t *block) {
        BitReader in(block);
        if (mode) in.Get(2);
        for (uint32_t t = 0; t < tchan; ++t) {
            float *c = coeffs.data() + t * n;
            c[0] = Packed(in.Get(29));
            c[1] = Packed(in.Get(29));
            std::vector<float> bq(bandCount);
            for (uint32_t b = 0; b < bandCount; ++b)
                bq[b] = float(std::pow(10.0, double(in.Get(8)) * double(0.0664f)));
            // i is the next band to enter and q the quantiser in force. The first band starts at
            // coefficient 2, so the 0 in q is replaced before a value is scaled.
            uint32_t j = 2, i = 0;
            float q = 0;
            while (j < n) {
                uint32_t end = in.Get(1) ? j + 8 * RunLength[in.Get(4)] : j + 8;
                end = std::min(end, n);
                const uint32_t w = in.Get(4);
                // A zero run has no bits for its coefficients but still enters the bands that
                // start inside it, so a later run has the right q. A run of 10..33 has end 34 and
                // passes starts 18 and 26, while a band at 36 is left for the next run.
                if (w == 0) {
                    for (; j < end; ++j) c[j] = 0;
                    while (2 * starts[i] < end) q = bq[i++];
                } else {
                    for (; j < end; ++j) {
                        if (j == 2 * starts[i]) q = bq[i++];
                        const uint32_t v = in.Get(w);
                        // A zero has no sign bit, and reading one would shift the rest of the
                        // block.
                        if (!v) {
                            c[j] = 0;
                            continue;
                        }
                        const bool neg = in.Get(1);
                        const float x = float(double(v) * q);
                        c[j] = neg ? -x : x;
                    }
                }
            }
            if (mode)
                InverseDct(n, c, work.data(), table.data(), nullptr);
            else
                InverseRealDft(n, c, work.data(), table.data(), nullptr);
        }
        auto sample = [&](float x) {
            double v = std::nearbyint(double(x) * double(scale));
            return int16_t(std::clamp(v, -32768.0, 32767.0));
        };
        for (uint32_t k = 0; k < n; ++k)
            for (uint32_t t = 0; t < tchan; ++t) out[k * tchan + t] = sample(coeffs[t * n + k]);
        const int32_t ov = int32_t(tail.size());
        if (first) {
            first = false;
        } else {
            for (int32_t i = 0; i < ov; ++i) {
                // The weights add up to ov, so i = 0 gives the old tail value unchanged. With two
                // channels ov is at most 256, which keeps the sum well inside 32 bits.
                const int32_t s = tail[i] * (ov - i) + out[i] * i;
                // Integer division would round negative sums towards zero; -63 / 64 has to give
                // -1.
                out[i] = int16_t(int32_t(std::floor(double(s) / ov)));
            }
        }
        std::copy(out.end() - ov, out.end(), tail.begin());
        return in.words_;
    }
};

// A random valid block: runs of every kind, magnitudes 0 included, bands
// entered inside coded runs and skipped by zero runs, runs cut at N.
void RandomBlock(BitWriter &bw, const RefDecoder &r, std::mt19937 &rng, bool loud) {
    auto rnd = [&](uint32_t k) { return uint32_t(rng() % k); };
    if (r.mode) bw.Put(rnd(4), 2);
    for (uint32_t t = 0; t < r.tchan; ++t) {
        for (int f = 0; f < 2; ++f) {
            const uint32_t e = rnd(24), m = rng() & 0x7FFFFF;
            // Keep the DC terms within a few thousand sample steps, or let
            // them overflow the 16-bit range when loud.
            const uint32_t eMax = loud ? 23 : 12;
            bw.Put(std::min(e, eMax) | m << 5 | rnd(2) << 28, 29);
        }
        for (uint32_t b = 0; b < r.bandCount; ++b) bw.Put(rnd(loud ? 80 : 32), 8);
        uint32_t j = 2;
        while (j < r.n) {
            uint32_t len = 8;
            if (rnd(3) == 0) {
                // Long codes are rare because code 15 covers 512 coefficients, as many as the
                // shortest transform has.
                const uint32_t code = rnd(8) == 0 ? 12 + rnd(4) : rnd(12);
                bw.Put(1, 1);
                bw.Put(code, 4);
                len = 8 * RunLength[code];
            } else {
                bw.Put(0, 1);
            }
            const uint32_t end = std::min(j + len, r.n);
            const uint32_t w = rnd(3) == 0 ? 0 : 1 + rnd(5);
            bw.Put(w, 4);
            if (w)
                for (; j < end; ++j) {
                    const uint32_t v = rnd(4) == 0 ? 0 : rng() & ((1u << w) - 1);
                    bw.Put(v, w);
                    // A sign follows non-zero magnitudes only, as Decode expects; v can be 0 by
                    // chance as well as by choice.
                    if (v) bw.Put(rnd(2), 1);
                }
            j = end;
        }
    }
}

struct DecoderDeleter {
    void operator()(AudioDecoder *d) const { AlignedFree(d); }
};

TEST(ReferenceDecoder, RandomStreamsMatchAReferenceDecoderBitForBit) {
    struct Track {
        uint32_t rate, channels, mode;
    } tracks[] = {{8000, 1, 0},  {8000, 1, 1},  {11025, 2, 0}, {11025, 2, 1},
                  {22049, 2, 1}, {22050, 1, 0}, {22050, 2, 0}, {22050, 2, 1},
                  {32000, 2, 1}, {44099, 1, 1}, {44100, 1, 0}, {44100, 2, 0},
                  {44100, 2, 1}, {48000, 2, 0}, {48000, 2, 1}, {65535, 1, 1}};
    std::mt19937 rng(2024);
    for (const Track &tr : tracks) {
        SCOPED_TRACE(testing::Message()
                     << tr.rate << " Hz, " << tr.channels << " ch, mode " << tr.mode);
        RefDecoder ref(tr.rate, tr.channels, tr.mode);
        std::unique_ptr<AudioDecoder, DecoderDeleter> d(
            CreateAudioDecoder(tr.rate, tr.channels, tr.mode));
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->BandCount, ref.bandCount);
        ASSERT_EQ(std::memcmp(&d->OutputScale, &ref.scale, 4), 0);
        // Several blocks back to back in one packet, at an odd address.
        BitWriter packet;
        std::vector<std::vector<uint8_t>> blocks;
        for (int b = 0; b < 6; ++b) {
            BitWriter bw;
            // One loud block out of six drives samples into the clamp, and the block after it
            // fades in from that tail.
            RandomBlock(bw, ref, rng, b == 3);
            blocks.push_back(bw.Bytes());
        }
        std::vector<uint8_t> bytes(1);
        for (auto &b : blocks) bytes.insert(bytes.end(), b.begin(), b.end());
        const uint8_t *p = bytes.data() + 1, *end = bytes.data() + bytes.size();
        size_t offset = 1;
        for (size_t b = 0; b < blocks.size(); ++b) {
            const int16_t *samples = nullptr;
            uint32_t count = 0;
            const uint8_t *next = nullptr;
            DecodeAudioBlock(d.get(), p, end, &samples, &count, &next);
            const uint32_t words = ref.Decode(bytes.data() + offset);
            // Checks the generator and the reference against each other: the whole block was read,
            // no more and no less.
            ASSERT_EQ(words * 4, blocks[b].size());
            ASSERT_EQ(next, p + blocks[b].size()) << "block " << b;
            ASSERT_EQ(count, ref.out.size() * 2 - ref.tail.size() * 2);
            for (size_t i = 0; i < ref.out.size(); ++i)
                ASSERT_EQ(samples[i], ref.out[i]) << "block " << b << " value " << i;
            ASSERT_EQ(std::memcmp(d->OverlapTail, ref.tail.data(), ref.tail.size() * 2), 0);
            p = next;
            offset += blocks[b].size();
        }
    }
}

} // namespace
} // namespace velk

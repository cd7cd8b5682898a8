// Audio decoding speed: whole-block decode against real time, and the
// inverse transforms against FFTW's single-precision inverse real DFT.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/fft_simd.h"
#include "audio/transform.h"
#include "encoder/audio/audio_writer.h"
#include "velk/movie.h"

#ifdef VELK_HAVE_FFTW
#include <fftw3.h>
#endif

namespace velk {
namespace {

// Two seconds of a busy signal (three tones and noise) coded as packets of
// one video frame's worth each.
struct Coded {
    // Each packet opens with a four-byte count, which Decode reads as the number of PCM bytes to
    // produce.
    std::vector<std::vector<uint8_t>> packets;
    // Playing time of the packets kept, from which Decode works out its real-time factor.
    double seconds = 0;
};

// Pushes the whole signal and finishes the writer before drawing packets, so no encoding is left
// for the timed loop in Decode.
Coded Encode(uint32_t rate, uint32_t channels, uint32_t mode) {
    Coded c;
    std::unique_ptr<AudioWriter, void (*)(AudioWriter *)> w(CreateAudioWriter(rate, channels, mode),
                                                            DestroyAudioWriter);
    const size_t frames = 2 * rate;
    std::vector<int16_t> pcm(frames * channels);
    // The fixed seed gives the same noise, and so the same signal, on every run.
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 800);
    for (size_t i = 0; i < frames; ++i)
        for (uint32_t ch = 0; ch < channels; ++ch) {
            double t = double(i) / rate;
            double v = 7000 * std::sin(2 * M_PI * 220 * t + ch) +
                       5000 * std::sin(2 * M_PI * 1375 * t) +
                       3000 * std::sin(2 * M_PI * 5100 * t + 2 * ch) + noise(rng);
            // Clamped before rounding because tones and noise can add up to more than 16 bits
            // hold.
            pcm[i * channels + ch] = int16_t(std::lround(std::fmax(-32768, std::fmin(32767, v))));
        }
    AudioWriterPush(w.get(), pcm.data(), frames);
    AudioWriterFinish(w.get());
    // Bytes of 16-bit PCM in a 25th of a second: 44100 Hz stereo gives 1764 * 2 * 2 = 7056.
    const uint32_t perPacket = rate / 25 * channels * 2;
    // Counts in PCM bytes and stops before a packet that would be only partly filled. At 44100 Hz
    // stereo, 352800 bytes make exactly 50 packets, which the line after the loop turns back into
    // 2 seconds.
    for (uint64_t done = 0; done + perPacket <= frames * channels * 2; done += perPacket) {
        c.packets.emplace_back();
        AudioWriterPacket(w.get(), perPacket, c.packets.back());
    }
    c.seconds = double(c.packets.size()) * perPacket / (2.0 * channels * rate);
    return c;
}

// Encoding and decoder creation happen before the timed loop; one decoder then serves all
// iterations, going through the packets in order.
void Decode(benchmark::State &state, uint32_t rate, uint32_t channels, uint32_t mode) {
    const Coded coded = Encode(rate, channels, mode);
    std::unique_ptr<AudioDecoder, void (*)(void *)> d(CreateAudioDecoder(rate, channels, mode),
                                                      AlignedFree);
    // Takes in one sample of each block so that the decoded output counts as used.
    int64_t checksum = 0;
    for (auto _ : state) {
        for (const auto &packet : coded.packets) {
            uint32_t missing;
            // Copied out rather than read through a cast pointer, since the byte buffer promises
            // no alignment for a uint32_t to the type system.
            std::memcpy(&missing, packet.data(), 4);
            const uint8_t *p = packet.data() + 4, *end = packet.data() + packet.size();
            while (missing > 0) {
                const int16_t *s = nullptr;
                uint32_t bytes = 0;
                // p is both the read position and the place where the position for the next block
                // is stored, so the loop walks through the packet.
                DecodeAudioBlock(d.get(), p, end, &s, &bytes, &p);
                checksum += s[0];
                // The last block may yield more than is still wanted; taking the smaller value
                // ends the loop at 0 instead of wrapping the unsigned count.
                missing -= std::min(bytes, missing);
            }
        }
    }
    benchmark::DoNotOptimize(checksum);
    // Seconds of audio decoded per second of run time.
    state.counters["xRealTime"] =
        benchmark::Counter(coded.seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Decode44100StereoMode1(benchmark::State &s) {
    Decode(s, 44100, 2, 1);
}
void BM_Decode44100StereoMode0(benchmark::State &s) {
    Decode(s, 44100, 2, 0);
}
void BM_Decode22050StereoMode1(benchmark::State &s) {
    Decode(s, 22050, 2, 1);
}
BENCHMARK(BM_Decode44100StereoMode1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode44100StereoMode0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode22050StereoMode1)->Unit(benchmark::kMillisecond);

// Seeded with the length, so every benchmark of the same n gets the same values.
std::vector<float> Input(uint32_t n) {
    std::mt19937 rng(n);
    std::uniform_real_distribution<float> dist(-1, 1);
    std::vector<float> v(n);
    for (float &x : v) x = dist(rng);
    return v;
}

// Input and work buffers are 32-byte aligned, as FFTW's own are.
struct Aligned {
    // Holds the block for the lifetime of the object; the size is given in floats and turned into
    // bytes here.
    explicit Aligned(size_t floats) : p(static_cast<float *>(AlignedAlloc(floats * 4))) {}
    ~Aligned() { AlignedFree(p); }
    float *p;
};

// The transforms overwrite their array, so every iteration first restores it from input. That copy
// is part of the measured time.
template <bool Dct>
void Transform(benchmark::State &state, const FftButterflies *kernels = DefaultFftKernels()) {
    const uint32_t n = uint32_t(state.range(0));
    const std::vector<float> values = Input(n);
    Aligned input(n), a(n);
    std::memcpy(input.p, values.data(), n * 4);
    // The zeroed work[0] makes the first transform build its tables. Later iterations find them
    // ready, so the building cost is spread over the whole run.
    std::vector<int32_t> work(TransformWorkEntries(n), 0);
    // The DCT's size, 5n/4 floats, also covers the n/2 that the real DFT needs, so one allocation
    // suits both cases.
    Aligned table(DctTableFloats(n));
    for (auto _ : state) {
        std::memcpy(a.p, input.p, n * 4);
        if (Dct)
            InverseDct(n, a.p, work.data(), table.p, kernels);
        else
            InverseRealDft(n, a.p, work.data(), table.p, kernels);
        // Makes the compiler treat the results in memory as observed, so it cannot drop the
        // stores.
        benchmark::ClobberMemory();
    }
}

void BM_InverseRealDft(benchmark::State &state) {
    Transform<false>(state);
}
BENCHMARK(BM_InverseRealDft)->Arg(1024)->Arg(2048)->Arg(4096);

// The scalar reference the vector kernels must match.
void BM_InverseRealDftScalar(benchmark::State &state) {
    Transform<false>(state, nullptr);
}
BENCHMARK(BM_InverseRealDftScalar)->Arg(4096);

void BM_InverseDct(benchmark::State &state) {
    Transform<true>(state);
}
BENCHMARK(BM_InverseDct)->Arg(512)->Arg(1024)->Arg(2048);

#ifdef VELK_HAVE_FFTW
// FFTW's inverse real DFT (complex-to-real) of the same length, copying
// its input in each round as ours does.
void BM_FftwInverseRealDft(benchmark::State &state) {
    const int n = int(state.range(0));
    float *out = fftwf_alloc_real(size_t(n));
    // A real signal of n values has n/2 + 1 independent complex bins: for n = 1024 that is 513, or
    // 1026 floats, hence the n + 2 floats copied below.
    fftwf_complex *in = fftwf_alloc_complex(size_t(n / 2 + 1));
    fftwf_complex *source = fftwf_alloc_complex(size_t(n / 2 + 1));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, out, in, FFTW_ESTIMATE);
    fftwf_destroy_plan(plan);
    // Planning with FFTW_MEASURE runs trial transforms that overwrite in and out, so it comes
    // before the timed loop and before in receives its values.
    plan = fftwf_plan_dft_c2r_1d(n, in, out, FFTW_MEASURE);
    const std::vector<float> input = Input(uint32_t(n + 2));
    std::memcpy(source, input.data(), size_t(n + 2) * 4);
    for (auto _ : state) {
        // A complex-to-real transform may destroy its input, so each round starts from the
        // untouched source.
        std::memcpy(in, source, size_t(n + 2) * 4);
        fftwf_execute(plan);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(source);
    fftwf_free(in);
    fftwf_free(out);
}
BENCHMARK(BM_FftwInverseRealDft)->Arg(1024)->Arg(2048)->Arg(4096);
#endif

} // namespace
} // namespace velk

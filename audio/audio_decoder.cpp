/*
 * Turns coded audio blocks into interleaved 16-bit samples. Creation derives all sizes from rate,
 * channel count and mode, then plans the record and its buffers together, so decoding reuses that
 * memory. Each decode reads coefficients one transform channel at a time, transforms them in
 * place, rounds them to samples and blends the start with the tail kept by the previous call.
 * FirstBlock and OverlapTail carry over between calls, so a track's blocks must be decoded in
 * order.
 */
#include "audio/audio_decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "audio/audio_tables.h"
#include "audio/block_reader.h"
#include "audio/fft_simd.h"
#include "audio/transform.h"
#include "base/alloc.h"
#include "velk/movie.h"

namespace velk {

AudioDecoder *CreateAudioDecoder(uint32_t rate, uint32_t channels, uint32_t flags,
                                 uint32_t cpuMask) {
    if (channels < 1 || channels > 2) return nullptr;
    const uint32_t mode = flags & 1u;
    const uint32_t frame = AudioFrameLength(rate);
    // Mode 0 runs one transform over the interleaved channels, so stereo doubles both the length
    // and the band rate; mode 1 runs one per channel. At 44100 Hz stereo that is n = 4096 with
    // band rate 88200, against two transforms of 2048 at 44100.
    const uint32_t n = mode ? frame : frame * channels;
    const uint32_t transformChannels = mode ? channels : 1;
    const uint32_t bandRate = mode ? rate : rate * channels;
    uint32_t starts[MaxBandCount + 1];
    const uint32_t bandCount = ComputeBandStarts(bandRate, n, starts);
    const uint32_t blockBytes = 2 * frame * channels;
    const uint32_t overlapBytes = blockBytes / 16;

    void *blockSamples = nullptr, *bandStarts = nullptr, *work = nullptr, *table = nullptr,
         *tail = nullptr, *coefficients = nullptr;
    PlanRegister(&blockSamples, blockBytes);
    PlanRegister(&bandStarts, (bandCount + 1) * 4);
    PlanRegister(&work, TransformWorkEntries(n) * 4);
    PlanRegister(&table, (mode ? DctTableFloats(n) : RealDftTableFloats(n)) * 4);
    PlanRegister(&tail, overlapBytes);
    PlanRegister(&coefficients, transformChannels * n * 4);
    auto *d = static_cast<AudioDecoder *>(PlanCommit(sizeof(AudioDecoder)));
    if (!d) return nullptr;
    // Clears the record alone, not the buffers; FirstBlock = 1 below stops the overlap tail from
    // being read before a block has filled it.
    std::memset(d, 0, sizeof *d);
    d->TransformLength = n;
    d->OutputScale = 2.0f / std::sqrt(static_cast<float>(n));
    d->BlockBytes = blockBytes;
    d->OverlapBytes = overlapBytes;
    d->TransformChannels = transformChannels;
    d->BlockSamples = static_cast<int16_t *>(blockSamples);
    d->FirstBlock = 1;
    d->BandCount = bandCount;
    d->BandStarts = static_cast<uint32_t *>(bandStarts);
    std::memcpy(d->BandStarts, starts, (bandCount + 1) * 4);
    d->TransformWork = static_cast<int32_t *>(work);
    d->TransformWork[0] = 0;
    d->TransformWork[1] = 0;
    d->TransformTable = static_cast<float *>(table);
    d->OverlapTail = static_cast<int16_t *>(tail);
    d->DecoderFlags = flags;
    d->Coefficients = static_cast<float *>(coefficients);
    d->Kernels = FftKernelsFor(cpuMask);
    return d;
}

namespace {

// Coefficients 2 .. n-1 of one transform channel.
void ReadRuns(BlockReader &in, const AudioDecoder &d, const float *quantisers, float *c) {
    const uint32_t n = d.TransformLength;
    const uint32_t *starts = d.BandStarts;
    uint32_t j = 2, band = 0;
    float q = 0; // band 0 starts at 2, so a coded value never sees this
    while (j < n) {
        // A clear flag means 8 coefficients; a set flag with code 0 means 16. Runs start at 2 and
        // grow by multiples of 8 while n is itself a multiple of 8, so the last run overshoots n
        // and needs the cap.
        uint32_t end = j + 8 * (in.Read(1) ? RunLengthTable[in.Read(4)] : 1u);
        end = std::min(end, n);
        const uint32_t width = in.Read(4);
        if (width == 0) {
            std::fill(c + j, c + end, 0.0f);
            j = end;
            // Bands skipped by the zero run still set the quantiser, so the
            // next coded value is scaled by its own band.
            while (2 * starts[band] < end) q = quantisers[band++];
            continue;
        }
        for (; j < end; ++j) {
            // The closing edge 2 * starts[BandCount] equals n and j stays below it, so band cannot
            // index past the last quantiser.
            if (j == 2 * starts[band]) q = quantisers[band++];
            uint32_t v = in.Read(width);
            if (v == 0) {
                c[j] = 0;
                continue;
            }
            float x = static_cast<float>(v) * q;
            c[j] = in.Read(1) ? -x : x;
        }
    }
}

inline int16_t ToSample(float x, float scale) {
    double v = static_cast<double>(x) * scale; // exact
    v = std::clamp(v, -32768.0, 32767.0);
    return static_cast<int16_t>(std::lrint(v)); // ties to even
}

} // namespace

void DecodeAudioBlock(AudioDecoder *d, const uint8_t *block, const uint8_t *packetEnd,
                      const int16_t **samples, uint32_t *byteCount, const uint8_t **blockEnd) {
    BlockReader in(block, packetEnd);
    const uint32_t n = d->TransformLength;
    const uint32_t mode = d->DecoderFlags & 1u;
    // The value of these two bits is unused, but without the read every later field would start
    // two bits early.
    if (mode) in.Read(2);
    float quantisers[MaxBandCount];
    for (uint32_t t = 0; t < d->TransformChannels; ++t) {
        float *c = d->Coefficients + t * n;
        c[0] = DecodePackedFloat29(in.Read(29));
        c[1] = DecodePackedFloat29(in.Read(29));
        for (uint32_t b = 0; b < d->BandCount; ++b) quantisers[b] = BandQuantiserTable[in.Read(8)];
        ReadRuns(in, *d, quantisers, c);
        if (mode)
            InverseDct(n, c, d->TransformWork, d->TransformTable, d->Kernels);
        else
            InverseRealDft(n, c, d->TransformWork, d->TransformTable, d->Kernels);
    }

    int16_t *out = d->BlockSamples;
    const float scale = d->OutputScale;
    // Mode 0 stereo takes the single-channel path, because its one transform already yields
    // interleaved samples.
    if (d->TransformChannels == 2) {
        const float *left = d->Coefficients, *right = d->Coefficients + n;
        for (uint32_t k = 0; k < n; ++k) {
            out[2 * k] = ToSample(left[k], scale);
            out[2 * k + 1] = ToSample(right[k], scale);
        }
    } else {
        const float *c = d->Coefficients;
        for (uint32_t k = 0; k < n; ++k) out[k] = ToSample(c[k], scale);
    }

    const uint32_t overlap = d->OverlapBytes / 2; // a power of two
    if (d->FirstBlock) {
        d->FirstBlock = 0;
    } else {
        const int shift = std::countr_zero(overlap);
        const int16_t *tail = d->OverlapTail;
        for (uint32_t i = 0; i < overlap; ++i) {
            // The weights add up to overlap, so the shift divides by their sum and the result
            // stays within int16_t. With overlap 256, i = 64, tail 1000 and new sample 200: (1000
            // * 192 + 200 * 64) >> 8 = 800.
            int32_t sum =
                tail[i] * static_cast<int32_t>(overlap - i) + out[i] * static_cast<int32_t>(i);
            out[i] = static_cast<int16_t>(sum >> shift); // floor
        }
    }
    const uint32_t total = d->BlockBytes / 2;
    // These samples stay in the buffer but are left out of byteCount, as the next call delivers
    // them blended.
    std::memcpy(d->OverlapTail, out + total - overlap, d->OverlapBytes);

    if (samples) *samples = out;
    if (byteCount) *byteCount = d->BlockBytes - d->OverlapBytes;
    if (blockEnd) *blockEnd = block + 4 * static_cast<size_t>(in.Words());
    if (in.PastEnd()) d->Damage |= DamagePastPacket;
}

} // namespace velk

#include "encoder/audio/audio_writer.h"

#include "encoder/audio/block_encoder.h"
#include "velk/movie.h"

#include <algorithm>

namespace velk {

struct AudioWriter {
    uint32_t Rate = 0;
    BlockEncoder Encoder;
    std::vector<int16_t> Pcm; // stream values from PcmBase on
    uint64_t PcmBase = 0;
    uint64_t Pushed = 0; // values pushed so far
    uint64_t OutPos = 0; // stream value the next block's output starts at
    bool Finished = false;
    std::vector<double> Block;
};

namespace {

const float kDefaultQualityDb = 42.0f;

double StreamValue(const AudioWriter &w, int64_t pos) {
    if (pos < int64_t(w.PcmBase) || uint64_t(pos) >= w.Pushed) return 0.0;
    return w.Pcm[size_t(uint64_t(pos) - w.PcmBase)];
}

// Lays out the block whose output starts at stream value s and of which the
// decoder keeps `kept` values. Its last Overlap values must be the stream
// right after the kept part, since the next block cross-fades with them;
// when the block is cut short, the values in between (never played) bridge
// the jump smoothly.
void FillBlock(AudioWriter &w, uint64_t s, uint32_t kept) {
    const BlockLayout &L = w.Encoder.Layout;
    const uint32_t total = L.BlockValues, overlap = L.OverlapValues, ch = L.Channels;
    const uint32_t gap = total - overlap - kept;
    double *v = w.Block.data();
    for (uint32_t i = 0; i < kept; ++i) v[i] = StreamValue(w, int64_t(s + i));
    const uint32_t frames = gap / ch;
    for (uint32_t t = 0; t < gap; ++t) {
        const double a = (double(t / ch) + 0.5) / double(frames);
        const int64_t pos = int64_t(s + kept + t);
        v[kept + t] = (1.0 - a) * StreamValue(w, pos) + a * StreamValue(w, pos - int64_t(gap));
    }
    for (uint32_t i = 0; i < overlap; ++i)
        v[total - overlap + i] = StreamValue(w, int64_t(s + kept + i));
}

} // namespace

AudioWriter *CreateAudioWriter(uint32_t rate, uint32_t channels, uint32_t mode,
                               const AudioWriterOptions *options) {
    if (rate == 0 || rate > 0xFFFF) return nullptr;
    float quality = options && options->QualityDb > 0.0f ? options->QualityDb : kDefaultQualityDb;
    AudioWriter *w = new AudioWriter;
    if (!InitBlockEncoder(w->Encoder, rate, channels, mode, quality)) {
        delete w;
        return nullptr;
    }
    w->Rate = rate;
    w->Block.assign(w->Encoder.Layout.BlockValues, 0.0);
    return w;
}

void DestroyAudioWriter(AudioWriter *writer) {
    delete writer;
}

uint32_t AudioWriterTrackFormat(const AudioWriter *w) {
    const BlockLayout &L = w->Encoder.Layout;
    return w->Rate | (L.Mode == 1 ? TrackFormatMode1 : TrackFormatMode0) |
           (L.Channels == 2 ? TrackFormatStereo : 0u) | TrackFormat16Bit;
}

uint32_t AudioWriterBlockYield(const AudioWriter *w) {
    const BlockLayout &L = w->Encoder.Layout;
    return 2 * (L.BlockValues - L.OverlapValues);
}

void AudioWriterPush(AudioWriter *w, const int16_t *samples, size_t frames) {
    if (w->Finished) return;
    const size_t values = frames * w->Encoder.Layout.Channels;
    w->Pcm.insert(w->Pcm.end(), samples, samples + values);
    w->Pushed += values;
}

void AudioWriterFinish(AudioWriter *w) {
    w->Finished = true;
}

uint64_t AudioWriterBytesNeeded(const AudioWriter *w, uint32_t decodedBytes) {
    // Every block reads a whole frame of PCM from its start, the never-played
    // bridge of a shortened block included, so output does not depend on how
    // the PCM was fed.
    const BlockLayout &L = w->Encoder.Layout;
    const uint64_t yield = L.BlockValues - L.OverlapValues;
    const uint64_t blocks = (decodedBytes / 2 + yield - 1) / yield;
    if (blocks == 0) return 2 * w->OutPos;
    return 2 * (w->OutPos + (blocks - 1) * yield + L.BlockValues);
}

uint64_t AudioWriterBytesWritten(const AudioWriter *w) {
    return 2 * w->OutPos;
}

size_t AudioWriterPacket(AudioWriter *w, uint32_t decodedBytes, std::vector<uint8_t> &out) {
    const BlockLayout &L = w->Encoder.Layout;
    if (decodedBytes == 0 || decodedBytes % (2 * L.Channels) != 0) return 0;
    if (!w->Finished && 2 * w->Pushed < AudioWriterBytesNeeded(w, decodedBytes)) return 0;
    const size_t start = out.size();
    const uint8_t word[4] = {uint8_t(decodedBytes), uint8_t(decodedBytes >> 8),
                             uint8_t(decodedBytes >> 16), uint8_t(decodedBytes >> 24)};
    out.insert(out.end(), word, word + 4);
    const uint32_t yield = L.BlockValues - L.OverlapValues;
    for (uint32_t remaining = decodedBytes / 2; remaining > 0;) {
        const uint32_t kept = std::min(remaining, yield);
        FillBlock(*w, w->OutPos, kept);
        EncodeBlock(w->Encoder, w->Block.data(), out);
        w->OutPos += kept;
        remaining -= kept;
    }
    // Keep one block of history for the bridges of shortened blocks; drop
    // the rest only when it is most of the buffer, so trimming stays linear
    // in the stream length.
    const uint64_t keepFrom = w->OutPos > L.BlockValues ? w->OutPos - L.BlockValues : 0;
    const uint64_t drop =
        std::min<uint64_t>(keepFrom > w->PcmBase ? keepFrom - w->PcmBase : 0, w->Pcm.size());
    if (drop > 4 * uint64_t(L.BlockValues) && drop >= w->Pcm.size() / 2) {
        w->Pcm.erase(w->Pcm.begin(), w->Pcm.begin() + ptrdiff_t(drop));
        w->PcmBase += drop;
    }
    return out.size() - start;
}

} // namespace velk

// velkdec --audio: the decoded 16-bit PCM of one audio track as a WAV file.
// The track is the first whose TrackId matches, as movie open selects
// tracks; every frame's AudioPacket for it is decoded block by block, as
// frame decoding does, and exactly DecodedBytes of PCM are kept, in frame
// order. With --frames only the frames written contribute, and the first of
// them starts the decoder afresh (no cross-fade with earlier audio).
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "tools/common/safe_output.h"
#include "tools/velkdec/velkdec.h"

namespace velkdec {
namespace {

static_assert(std::endian::native == std::endian::little, "PCM is written as it lies in memory");

uint32_t Le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void PutLe16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

class WavOutput final : public Output {
  public:
    WavOutput(std::string path, uint32_t trackId) : path_(std::move(path)), trackId_(trackId) {}
    ~WavOutput() override {
        if (decoder_) AlignedFree(decoder_);
    }

    bool Begin(Movie *m, std::string &error) override {
        for (uint32_t k = 0; k < m->AudioTrackCount; ++k) {
            if (m->TrackId[k] == trackId_) {
                track_ = k;
                break;
            }
        }
        if (track_ == NoTrack) {
            error = "the movie has no audio track with identifier " + std::to_string(trackId_);
            return false;
        }
        const uint32_t format = m->TrackFormat[track_];
        rate_ = format & 0xFFFFu;
        channels_ = (format & TrackFormatStereo) ? 2 : 1;
        const uint32_t mode = (format & TrackFormatMode1) && !(format & TrackFormatMode0) ? 1 : 0;
        decoder_ = velk::CreateAudioDecoder(rate_, channels_, mode);
        if (!decoder_) {
            error = "out of memory for the audio decoder";
            return false;
        }
        if (!out_.Open(path_, &error)) return false;
        file_ = out_.File();
        // Standard output and pipes cannot be rewound: the PCM is kept and
        // written with a finished header at the end.
        keep_ = !out_.Seekable();
        if (!keep_ && !WriteHeader(0, error)) return false;
        return true;
    }

    uint32_t FrameDamage() const override { return damage_; }

    bool Frame(Movie *m, uint32_t, std::string &error) override {
        damage_ = 0;
        decoder_->Damage = 0;
        const uint8_t *p = m->FrameData;
        const uint8_t *end = p + m->FrameDataSize;
        for (uint32_t k = 0; k < m->AudioTrackCount; ++k) {
            if (end - p < 4) { // damaged packet: no more audio in it
                damage_ |= DamagePastPacket;
                return true;
            }
            const uint32_t size = Le32(p);
            p += 4;
            const uint8_t *next = size <= uint32_t(end - p) ? p + size : end;
            if (size > uint32_t(end - p) || (size && size < 4)) damage_ |= DamagePastPacket;
            if (k == track_ && size >= 4) {
                // As the engine decodes: a damaged DecodedBytes cannot run
                // on past the packet's end.
                uint32_t remaining = Le32(p);
                const uint8_t *block = p + 4;
                while (remaining > 0 && block < next) {
                    const int16_t *samples = nullptr;
                    uint32_t bytes = 0;
                    velk::DecodeAudioBlock(decoder_, block, next, &samples, &bytes, &block);
                    const uint32_t take = std::min(bytes, remaining);
                    if (!Write(samples, take, error)) return false;
                    remaining -= take;
                }
                if (remaining) decoder_->Damage |= DamagePastPacket;
                damage_ |= decoder_->Damage;
                return true;
            }
            p = next;
        }
        return true;
    }

    bool Finish(Movie *, std::string &error) override {
        if (keep_) {
            if (!WriteHeader(uint32_t(kept_.size()), error)) return false;
            if (!kept_.empty() && std::fwrite(kept_.data(), 1, kept_.size(), file_) != kept_.size())
                return Fail(error);
            if ((kept_.size() & 1) && std::fputc(0, file_) == EOF) return Fail(error);
        } else if (std::fseek(file_, 0, SEEK_SET) != 0 || !WriteHeader(dataBytes_, error)) {
            return Fail(error);
        }
        file_ = nullptr;
        return out_.Commit(&error);
    }

  private:
    static constexpr uint32_t NoTrack = 0xFFFFFFFFu;

    bool Fail(std::string &error) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }

    bool WriteHeader(uint32_t dataBytes, std::string &error) {
        uint8_t h[44];
        std::memcpy(h, "RIFF", 4);
        PutLe32(h + 4, 36 + dataBytes + (dataBytes & 1));
        std::memcpy(h + 8, "WAVEfmt ", 8);
        PutLe32(h + 16, 16);
        PutLe16(h + 20, 1); // PCM
        PutLe16(h + 22, channels_);
        PutLe32(h + 24, rate_);
        PutLe32(h + 28, rate_ * channels_ * 2);
        PutLe16(h + 32, channels_ * 2);
        PutLe16(h + 34, 16);
        std::memcpy(h + 36, "data", 4);
        PutLe32(h + 40, dataBytes);
        if (std::fwrite(h, 1, sizeof h, file_) != sizeof h) return Fail(error);
        // An odd data chunk is padded to an even length.
        if ((dataBytes & 1) && !keep_) {
            if (std::fseek(file_, 44 + long(dataBytes), SEEK_SET) != 0 ||
                std::fputc(0, file_) == EOF)
                return Fail(error);
        }
        return true;
    }

    bool Write(const int16_t *samples, uint32_t bytes, std::string &error) {
        if (keep_) {
            const uint8_t *b = reinterpret_cast<const uint8_t *>(samples);
            kept_.insert(kept_.end(), b, b + bytes);
            return true;
        }
        if (std::fwrite(samples, 1, bytes, file_) != bytes) return Fail(error);
        dataBytes_ += bytes;
        return true;
    }

    std::string path_;
    uint32_t trackId_;
    uint32_t track_ = NoTrack;
    uint32_t rate_ = 0, channels_ = 1;
    velk::AudioDecoder *decoder_ = nullptr;
    velktool::SafeOutput out_;
    FILE *file_ = nullptr;
    bool keep_ = false;
    uint32_t damage_ = 0;
    uint32_t dataBytes_ = 0;
    std::vector<uint8_t> kept_;
};

} // namespace

void AddWavOutput(const Options &o, std::vector<std::unique_ptr<Output>> &outputs) {
    if (!o.Audio.empty()) outputs.push_back(std::make_unique<WavOutput>(o.Audio, o.Track));
}

} // namespace velkdec

// Audio track writer: a stateful per-track encoder. Feed it interleaved
// 16-bit PCM, then ask for AudioPacket payloads of a given DecodedBytes; each
// payload is the DecodedBytes word followed by exactly as many coded blocks
// as the decoder needs to produce that many bytes. The movie writer adds the
// PacketSize word in front.
//
// Packets may ask for any whole number of sample frames; amounts that are a
// multiple of AudioWriterBlockYield() code most compactly.
#ifndef VELK_ENCODER_AUDIO_AUDIO_WRITER_H
#define VELK_ENCODER_AUDIO_AUDIO_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk {

struct AudioWriter;

struct AudioWriterOptions {
    // Target ratio of signal to coding noise in dB for each band, taken
    // against the band's own energy; quieter bands share a noise floor set
    // by the whole block's energy. 0 selects the default (42 dB, which gives
    // about 52 dB overall on a tone).
    float QualityDb = 0.0f;
};

// rate in Hz (the value stored in TrackFormat bits 0-15), channels 1 or 2,
// mode 0 (real DFT) or 1 (DCT). Returns null on bad arguments.
AudioWriter *CreateAudioWriter(uint32_t rate, uint32_t channels, uint32_t mode,
                               const AudioWriterOptions *options = nullptr);
void DestroyAudioWriter(AudioWriter *writer);

// The TrackFormat word for this track (rate, mode bit, stereo bit, 16-bit).
uint32_t AudioWriterTrackFormat(const AudioWriter *writer);
// Bytes of PCM one coded block contributes: 15/16 of its frame, all channels.
uint32_t AudioWriterBlockYield(const AudioWriter *writer);

// Appends interleaved PCM (frames × channels samples).
void AudioWriterPush(AudioWriter *writer, const int16_t *samples, size_t frames);
// No more PCM follows; the stream continues with silence.
void AudioWriterFinish(AudioWriter *writer);

// PCM bytes that must have been pushed (counted from the first push) before
// a packet of decodedBytes can be written now, unless the stream is finished:
// the PCM up to the end of the packet's last block frame (one block frame
// from that block's start), so the bytes written never depend on how the PCM
// was fed.
uint64_t AudioWriterBytesNeeded(const AudioWriter *writer, uint32_t decodedBytes);

// Appends one AudioPacket payload for decodedBytes bytes of PCM (a whole
// number of sample frames, at least one) to out. Returns the number of bytes
// appended, or 0 when decodedBytes is not a whole number of frames or not
// enough PCM has been pushed yet (see AudioWriterBytesNeeded).
size_t AudioWriterPacket(AudioWriter *writer, uint32_t decodedBytes, std::vector<uint8_t> &out);

// Total PCM bytes covered by the packets written so far.
uint64_t AudioWriterBytesWritten(const AudioWriter *writer);

} // namespace velk

#endif

/* Audio block decoding: one AudioDecoder per played track turns the coded
 * AudioBlocks of the track's AudioPackets into 16-bit PCM, one block per
 * call, cross-fading each block's start with the previous block's held-back
 * tail.
 *
 * A decoder is one aligned block (free it with AlignedFree). Decoding never
 * allocates and never reads at or past packetEnd: those bits read as zero,
 * and the block adds DamagePastPacket to the decoder's Damage. */
#ifndef VELK_AUDIO_AUDIO_DECODER_H
#define VELK_AUDIO_AUDIO_DECODER_H

#include <cstdint>

#include "base/cpu.h"

namespace velk {

struct FftButterflies;

/* Fields in record order; the coefficient scratch is appended. */
struct AudioDecoder {
    uint32_t TransformLength;
    float OutputScale;
    uint32_t BlockBytes;
    uint32_t OverlapBytes;
    uint32_t TransformChannels;
    int16_t *BlockSamples;
    uint32_t FirstBlock;
    uint32_t BandCount;
    uint32_t *BandStarts;
    int32_t *TransformWork;
    float *TransformTable;
    int16_t *OverlapTail;
    uint32_t DecoderFlags;
    /* TransformChannels x TransformLength floats: one block's coefficients,
     * transformed in place. */
    float *Coefficients;
    /* The transform kernels of the mask given at creation (null: scalar). */
    const FftButterflies *Kernels;
    /* Damage bits (velk/movie.h) added by every block that read past its
     * packet's end; the caller clears it when it wants a fresh account. */
    uint32_t Damage;
};

/* rate: the track's stored sample rate in Hz; channels 1 or 2; flags bit 0
 * selects mode 1 (inverse DCT per channel) over mode 0 (inverse real DFT of
 * the interleaved channels); cpuMask: the processor features its transforms
 * may use (base/cpu.h; every mask gives the same samples). Null when memory
 * cannot be had. */
AudioDecoder *CreateAudioDecoder(uint32_t rate, uint32_t channels, uint32_t flags,
                                 uint32_t cpuMask = CpuMask());

/* Decodes the block at `block` (any byte address). Out-parameters may be
 * null: *samples = BlockSamples, *byteCount = BlockBytes - OverlapBytes,
 * *blockEnd = the address just past the block's last fetched word. Samples
 * stay valid until the next call on this decoder. */
void DecodeAudioBlock(AudioDecoder *decoder, const uint8_t *block, const uint8_t *packetEnd,
                      const int16_t **samples, uint32_t *byteCount, const uint8_t **blockEnd);

} // namespace velk

#endif

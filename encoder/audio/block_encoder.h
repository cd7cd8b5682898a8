// Codes one audio block: forward transform of each transform channel, one
// quantiser per band from the band's and the block's energy, the two lowest
// coefficients as packed floats and the rest as runs of fixed-width
// magnitudes, with run boundaries chosen for the fewest bits.
#ifndef VELK_ENCODER_AUDIO_BLOCK_ENCODER_H
#define VELK_ENCODER_AUDIO_BLOCK_ENCODER_H

#include "encoder/audio/block_layout.h"
#include "encoder/audio/forward_transform.h"

#include <cstdint>
#include <vector>

namespace velk {

struct BlockEncoder {
    BlockLayout Layout;
    ForwardTransformPlan Plan;
    double BandGain = 0.0;            // band noise step relative to the band's RMS
    double FloorGain = 0.0;           // noise floor step relative to the block's RMS
    std::vector<double> Samples;      // one transform input
    std::vector<double> Coefficients; // TransformChannels x N
    std::vector<uint32_t> Magnitudes; // N per transform channel
    std::vector<uint8_t> Negative;
    std::vector<uint8_t> BandIndex;  // BandCount per transform channel
    std::vector<uint32_t> GroupBits; // per group of 8 coefficients
    std::vector<uint32_t> Cost, Choice;
};

bool InitBlockEncoder(BlockEncoder &encoder, uint32_t rate, uint32_t channels, uint32_t mode,
                      float qualityDb);

// values: BlockValues interleaved 16-bit-scale samples. Appends the block,
// padded to whole words, to out.
void EncodeBlock(BlockEncoder &encoder, const double *values, std::vector<uint8_t> &out);

} // namespace velk

#endif

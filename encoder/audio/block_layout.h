// Shape of a track's coded blocks as the decoder sees them: frame length,
// transform length and count, band edges and the quantiser scale values.
#ifndef VELK_ENCODER_AUDIO_BLOCK_LAYOUT_H
#define VELK_ENCODER_AUDIO_BLOCK_LAYOUT_H

#include "audio/audio_tables.h"

#include <cstdint>

namespace velk {

struct BlockLayout {
    uint32_t Mode = 0;
    uint32_t Channels = 0;
    uint32_t FrameLength = 0;       // samples per channel in one block
    uint32_t TransformLength = 0;   // N
    uint32_t TransformChannels = 0; // transforms per block
    uint32_t BlockValues = 0;       // FrameLength x channels (16-bit values)
    uint32_t OverlapValues = 0;     // BlockValues / 16
    float OutputScale = 0.0f;       // 2 / sqrt(N), single precision
    uint32_t BandCount = 0;
    uint32_t BandStarts[MaxBandCount + 1] = {}; // in pairs of coefficients
};

// False for channels other than 1 or 2 or a rate of 0.
bool ComputeBlockLayout(BlockLayout &layout, uint32_t rate, uint32_t channels, uint32_t mode);

// The decoder's scale for quantiser index 0-255, exactly as it computes it.
float QuantiserScale(uint32_t index);

} // namespace velk

#endif

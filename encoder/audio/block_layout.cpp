/*
 * Derives the sizes and band edges of a coded block from rate, channels and mode, and looks up
 * quantiser scales.
 */
#include "encoder/audio/block_layout.h"

#include "audio/audio_tables.h"

#include <cmath>

namespace velk {

bool ComputeBlockLayout(BlockLayout &layout, uint32_t rate, uint32_t channels, uint32_t mode) {
    if (rate == 0 || channels < 1 || channels > 2 || mode > 1) return false;
    layout = BlockLayout();
    layout.Mode = mode;
    layout.Channels = channels;
    layout.FrameLength = AudioFrameLength(rate);
    layout.BlockValues = layout.FrameLength * channels;
    layout.OverlapValues = layout.BlockValues / 16;
    layout.TransformLength = AudioTransformLength(rate, channels, mode);
    layout.TransformChannels = mode == 1 ? channels : 1;
    // Mode 0 runs one transform over the interleaved channels, so its values arrive at rate *
    // channels; mode 1 transforms each channel at its own rate.
    const uint32_t bandRate = mode == 1 ? rate : rate * channels;
    layout.BandCount = ComputeBandStarts(bandRate, layout.TransformLength, layout.BandStarts);
    layout.OutputScale = float(2.0 / std::sqrt(double(layout.TransformLength)));
    return true;
}

float QuantiserScale(uint32_t index) {
    // The mask wraps larger indexes into the table's 0-255.
    return BandQuantiserTable[index & 255];
}

} // namespace velk

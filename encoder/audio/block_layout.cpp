#include "encoder/audio/block_layout.h"

#include <cmath>

namespace velk {

namespace {
const uint32_t kCriticalFrequencies[25] = {0,    100,  200,  300,  400,  510,  630,  770,  920,
                                           1080, 1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700,
                                           4400, 5300, 6400, 7700, 9500, 12000, 15500};
}

bool ComputeBlockLayout(BlockLayout &layout, uint32_t rate, uint32_t channels, uint32_t mode)
{
    if (rate == 0 || channels < 1 || channels > 2 || mode > 1)
        return false;
    layout = BlockLayout();
    layout.Mode = mode;
    layout.Channels = channels;
    layout.FrameLength = rate >= 44100 ? 2048 : rate < 22050 ? 512 : 1024;
    layout.BlockValues = layout.FrameLength * channels;
    layout.OverlapValues = layout.BlockValues / 16;
    uint32_t bandRate = rate;
    if (mode == 1) {
        layout.TransformLength = layout.FrameLength;
        layout.TransformChannels = channels;
    } else {
        layout.TransformLength = layout.FrameLength * channels;
        layout.TransformChannels = 1;
        bandRate = rate * channels;
    }
    const uint32_t half = layout.TransformLength / 2;
    const uint32_t nyquist = (bandRate + 1) / 2;
    uint32_t count = 0;
    while (count < 25 && kCriticalFrequencies[count] < nyquist)
        ++count;
    layout.BandCount = count;
    for (uint32_t b = 0; b < count; ++b) {
        uint32_t start = kCriticalFrequencies[b] * half / nyquist;
        layout.BandStarts[b] = start ? start : 1;
    }
    layout.BandStarts[count] = half;
    layout.OutputScale = 2.0f / std::sqrt(float(layout.TransformLength));
    return true;
}

float QuantiserScale(uint32_t index)
{
    return float(std::pow(10.0, double(index) * double(0.0664f)));
}

} // namespace velk

/* PcmFormat: the description of a PCM stream that the mixing service's
 * buffers and the wave-out queue are opened with (format tag 1 = PCM,
 * interleaved channels). PcmFormatPlayable tells whether the audio layer
 * plays it: 8-bit unsigned or 16-bit signed samples, one or two channels, a
 * block align that matches, and a rate the mixer converts. */
#ifndef VELK_PLATFORM_PCM_FORMAT_H
#define VELK_PLATFORM_PCM_FORMAT_H

#include <cstdint>

#include "platform/audio_mixer.h"

namespace velk::platform {

struct PcmFormat {
    uint16_t FormatTag; /* 1 = PCM */
    uint16_t Channels;
    uint32_t SamplesPerSec;
    uint32_t AvgBytesPerSec;
    uint16_t BlockAlign;
    uint16_t BitsPerSample;
    uint16_t ExtraSize;
};

inline bool PcmFormatPlayable(const PcmFormat &f) {
    return f.FormatTag == 1 && (f.BitsPerSample == 8 || f.BitsPerSample == 16) &&
           (f.Channels == 1 || f.Channels == 2) &&
           f.BlockAlign == f.BitsPerSample / 8 * f.Channels && f.SamplesPerSec >= kMinVoiceRate &&
           f.SamplesPerSec <= kMaxVoiceRate;
}

} // namespace velk::platform

#endif

/* The two decoders DecodeFrame calls, behind a table so engine tests can
 * put stubs in their place. Defaults to the real video and audio decoders.
 * Caller's thread only; not part of the public API. */
#ifndef VELK_ENGINE_SCHEDULE_DECODERS_H
#define VELK_ENGINE_SCHEDULE_DECODERS_H

#include "audio/audio_decoder.h"
#include "video/decode_frame.h"

namespace velk {

struct FrameDecoders {
    decltype(&DecodeVideoFrame) Video;
    decltype(&DecodeAudioBlock) Audio;
};

const FrameDecoders &ActiveFrameDecoders();
/* Replaces the table; nullptr restores the real decoders. */
void SetFrameDecoders(const FrameDecoders *decoders);

} // namespace velk

#endif

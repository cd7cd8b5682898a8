/* A built-in synthetic source for demos and tests: a moving scene with a
 * smooth gradient, a textured panel that pans, a bouncing square, scrolling
 * bars and flat areas, so that every kind of block coding gets used; and a
 * stereo tone for the audio track. Deterministic for given arguments. */
#ifndef VELK_ENCODER_INPUT_TEST_PATTERN_H
#define VELK_ENCODER_INPUT_TEST_PATTERN_H

#include "encoder/input/wav_reader.h"
#include "encoder/input/y4m_reader.h"

#include <cstdint>

namespace velk {

void RenderTestPattern(uint32_t frame, Picture &picture);
// An alpha plane to go with it: an opaque disc that moves, soft edge.
void RenderTestAlpha(uint32_t frame, Picture &alpha);
// seconds of a two-tone stereo signal at rate Hz.
void MakeTestTone(uint32_t rate, double seconds, WavAudio *audio);

} // namespace velk

#endif

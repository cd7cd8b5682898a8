/* Constant tables and small exact rules of the audio block format, shared by
 * the decoder and the audio writer: band edges, run lengths, frame length by
 * rate, the band layout, band quantiser values and PackedFloat29 values. */
#ifndef VELK_AUDIO_AUDIO_TABLES_H
#define VELK_AUDIO_AUDIO_TABLES_H

#include <cstdint>

namespace velk {

constexpr uint32_t CriticalFrequencyCount = 25;
extern const uint32_t CriticalFrequencies[CriticalFrequencyCount];

/* Run lengths in units of 8 coefficients, indexed by the 4-bit run code. */
extern const uint8_t RunLengthTable[16];

/* The largest transform length (2048 samples x 2 channels in mode 0). */
constexpr uint32_t MaxTransformLength = 4096;
constexpr uint32_t MaxBandCount = CriticalFrequencyCount;

/* 512 below 22050 Hz, 1024 up to 44099 Hz, 2048 from 44100 Hz. */
uint32_t AudioFrameLength(uint32_t rate);

/* Transform length N: FrameLength in mode 1, FrameLength x channels in mode 0. */
uint32_t AudioTransformLength(uint32_t rate, uint32_t channels, uint32_t mode);

/* Fills starts[0 .. count] (count + 1 entries, at most MaxBandCount + 1) for
 * transform length n and band rate (rate in mode 1, rate x channels in mode
 * 0); returns count. Band b covers coefficients 2*starts[b] .. 2*starts[b+1]-1. */
uint32_t ComputeBandStarts(uint32_t bandRate, uint32_t n, uint32_t *starts);

/* 10^(index x 0.0664f) in double, rounded to float. */
float BandQuantiser(uint32_t index);

/* All 256 quantiser values, computed once at start-up. */
extern const float *const BandQuantiserTable;

/* The value of a 29-bit PackedFloat29 field: exponent bits 0-4, 23-bit
 * mantissa bits 5-27, sign bit 28; value m x 2^(e-23). Exponents 24-31,
 * which the format leaves open, continue the same rule (2^1 .. 2^8), so
 * every field has a finite value and none reads outside a table. */
float DecodePackedFloat29(uint32_t v);

} // namespace velk

#endif

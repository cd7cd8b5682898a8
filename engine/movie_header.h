/* Reading the movie stream's fixed parts: the 44-byte header, the revision
 * letter, the frame geometry, the frame index checks, the peak data rate and
 * the decoder's bundle buffer sizes. Pure functions on bytes and tables. */
#ifndef VELK_ENGINE_MOVIE_HEADER_H
#define VELK_ENGINE_MOVIE_HEADER_H

#include <cstdint>

#include "velk/movie.h"

namespace velk {

/* Copies the header from its little-endian bytes. */
void ParseMovieHeader(const uint8_t bytes[MovieHeaderSize], MovieHeader *header);

/* RevisionPreI/RevisionPreH bits for a valid magic; false for a bad one. */
bool RevisionFlags(const MovieHeader &header, uint32_t *flags);

struct FrameGeometry {
    uint32_t ChromaWidth, ChromaHeight, LumaPitch, LumaRows, BlockColumns, BlockCount;
    uint64_t PlaneBytes; /* LumaPitch * LumaRows */
    uint64_t FrameBytes; /* luma + two chroma planes */
};
/* False when the planes cannot be described in 32-bit sizes. */
bool ComputeGeometry(uint32_t width, uint32_t height, FrameGeometry *geometry);

/* (numerator + denominator / 2) / denominator, at least 1. */
uint32_t HistoryLengthFor(uint32_t numerator, uint32_t denominator);

/* Byte offset of the first frame packet for T tracks and n index entries
 * (without the closing one). */
uint64_t FirstPacketOffset(uint32_t trackCount, uint32_t indexEntryCount);

/* Frame index checks made at open: entries 0..entryCount-1 (the closing one
 * included) must not decrease and must end at or before streamEnd.
 * On success *largestPacket is the longest part of any frame 1..frameCount
 * that lies before heldEnd, where the bytes the source holds end. */
bool CheckFrameIndex(const uint32_t *index, uint64_t entryCount, uint32_t frameCount,
                     uint64_t streamEnd, uint64_t heldEnd, uint32_t *largestPacket);

struct PeakRate {
    uint32_t Rate, Frame;
    bool KeyFramesOnly;
};
PeakRate ComputePeakRate(const uint32_t *index, uint32_t frameCount, uint32_t historyLength);

/* Size of bundle buffer i (0-based) for a luma pitch. */
uint32_t BundleBufferSize(uint32_t index, uint32_t lumaPitch);

/* Width and height the caller sees for a scale mode (0-7). */
void ScaledSize(uint32_t mode, uint32_t fileWidth, uint32_t fileHeight, uint32_t *width,
                uint32_t *height);

} // namespace velk

#endif

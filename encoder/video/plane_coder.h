/* Block decisions for one plane: for every 8x8 block (and 16x16 area for the
 * scaled types) the candidate codings are built, their exact decoded pixels
 * computed, and the one with the least D + lambda * R kept. The result is a
 * block description for the plane writer plus the encoder's reconstruction,
 * which is what the decoder will produce from that description. */
#ifndef VELK_ENCODER_VIDEO_PLANE_CODER_H
#define VELK_ENCODER_VIDEO_PLANE_CODER_H

#include <cstddef> // before the writer headers, which use size_t

#include "encoder/bitstream/plane_writer.h"

#include <cstdint>
#include <vector>

namespace velk {

// The values a plane's description puts into the type and offset bundles,
// counted over every block position (a scaled area's four included).
struct RateCounts {
    uint32_t Types[10] = {};
    uint32_t Offsets[16] = {}; // by magnitude, both offsets of each block
    void Count(const bitstream::PlaneDesc &desc, uint32_t rowBegin, uint32_t rowEnd);
    void Add(const RateCounts &other) {
        for (int i = 0; i < 10; ++i) Types[i] += other.Types[i];
        for (int i = 0; i < 16; ++i) Offsets[i] += other.Offsets[i];
    }
};

// Estimated bit costs of the values the decisions put into bundles, learnt
// from the plane's previous frames (the trees follow the histograms).
struct RateModel {
    float Type[10] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    float Offset[16] = {2,    3.2f, 3.3f, 3.5f, 3.6f, 3.8f, 3.9f, 4,
                        4.2f, 4.3f, 4.5f, 4.6f, 4.8f, 4.9f, 5,    5.2f};
    // Learns from a coded plane's counts (over all its rows); key frames
    // teach only the offsets.
    void Update(const RateCounts &counts, bool keyFrame);
};

struct PlaneCoderSettings {
    uint32_t Width = 0, Height = 0; // decode size, multiples of 8
    uint32_t Pitch = 0;             // row stride of source, previous and recon
    uint32_t LumaPitch = 0;         // sizes the decoder's bundle buffers
    bool KeyFrame = true;           // only types that read nothing of the previous plane
    bool RevisionPreI = false;      // colour 0 cannot be coded
    int BaseLevel = 5;              // quantiser level 0-15
    float Lambda = 10.0f;           // weight of one bit against squared error
    int LevelSpread = 1;            // levels tried on each side of the base
    int Effort = 1;                 // 0 fast, 1 medium, 2 slow (full motion search)
    bool AllowScaled = true;
    const RateModel *Rates = nullptr; // null: fixed estimates
    // The plane's dominant motion: tried for every block, and a block row
    // whose every offset is this one codes its offsets as one fill value.
    bool HasGlobal = false;
    bool SeedGlobal = false; // the dominant motion only as a search start
    int8_t GlobalDx = 0, GlobalDy = 0;
    // Types (a bit each) tried only on the sample blocks, one in eight: the
    // block at column c, row r is one when (5 c + 3 r + SamplePhase) % 8 is 0.
    uint32_t SampledTypes = 0;
    uint32_t SamplePhase = 0;
};

struct PlaneCoderIo {
    const uint8_t *Source = nullptr;    // Height rows of Width valid pixels
    const uint8_t *Previous = nullptr;  // previous reconstruction (inter frames)
    uint8_t *Recon = nullptr;           // receives the reconstruction
    const int8_t *SeedMotion = nullptr; // optional per block (dx, dy) predictions
    int8_t *MotionOut = nullptr;        // optional per block (dx, dy) chosen
};

struct BlockTypeStats {
    uint64_t Types[10] = {};
    uint64_t ScaledSubTypes[10] = {};
    // The sample blocks (see SampledTypes) and the types they took.
    uint64_t Samples = 0;
    uint64_t SampleTypes[10] = {};
    void Add(const BlockTypeStats &other) {
        for (int i = 0; i < 10; ++i) {
            Types[i] += other.Types[i];
            ScaledSubTypes[i] += other.ScaledSubTypes[i];
            SampleTypes[i] += other.SampleTypes[i];
        }
        Samples += other.Samples;
    }
};

// Sample block test of PlaneCoderSettings::SampledTypes.
inline bool SampleBlock(uint32_t column, uint32_t row, uint32_t phase) {
    return ((5 * column + 3 * row + phase) & 7) == 0;
}

// The offset (-15..15 each way) that best predicts the whole of source from
// previous (both width x height, rows pitch apart), found coarse to fine on
// 4x and 2x reductions so that it covers the whole range. scratch is reused.
void GlobalMotion(const uint8_t *source, const uint8_t *previous, uint32_t width, uint32_t height,
                  uint32_t pitch, std::vector<uint8_t> &scratch, int8_t *dx, int8_t *dy);

// Decides block rows [rowBegin, rowEnd) (block rows, rowBegin even) of the
// plane into desc (already sized Width x Height) and io.Recon. Ranges that
// do not overlap can run on separate threads.
void CodePlaneRows(const PlaneCoderSettings &settings, const PlaneCoderIo &io,
                   bitstream::PlaneDesc &desc, BlockTypeStats *stats, uint32_t rowBegin,
                   uint32_t rowEnd);

} // namespace velk

#endif

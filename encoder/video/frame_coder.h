/* Video frame coding: keeps the encoder's model of the decoder's two frame
 * buffers (same layout as the decoder's FramePlanes and AlphaPlane), decides
 * every plane of a frame and builds the VideoPacket. After EncodeFrame,
 * Reconstruction() is exactly what the decoder produces from the packet;
 * Commit() makes it the reference for the next frame, and a frame that is
 * not committed (too large, say) can be coded again. */
#ifndef VELK_ENCODER_VIDEO_FRAME_CODER_H
#define VELK_ENCODER_VIDEO_FRAME_CODER_H

#include <cstddef> // before the writer headers, which use size_t

#include "encoder/bitstream/frame_builder.h"
#include "encoder/input/y4m_reader.h"
#include "encoder/video/plane_coder.h"
#include "encoder/video/worker_pool.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velk {

// Which colour difference the first coded chroma plane carries: the red one
// (V, Cr) from revision 'h' on, the blue one (U, Cb) in 'f' and 'g'.
inline bool FirstChromaIsBlue(char revision) {
    return revision == 'f' || revision == 'g';
}

struct FrameCoderOptions {
    int Effort = 1;       // 0 fast, 1 medium, 2 slow
    uint32_t Threads = 1; // threads for the block decisions and plane writes
    bool AllowScaled = true;
};

struct FrameStats {
    BlockTypeStats Blocks;
    size_t Bytes = 0;
    // Squared error of the reconstruction against the picture, over its
    // own size: Y, U, V, alpha.
    uint64_t SquaredError[4] = {};
};

class FrameCoder {
  public:
    FrameCoder(const bitstream::VideoFormat &format, const FrameCoderOptions &options);
    ~FrameCoder();

    // Codes one frame at quantiser level `level` (0-15) with rate weight
    // `lambda`. alpha is required when the format has alpha. Returns false
    // only when the writer rejects a description (a bug), *error set.
    bool EncodeFrame(const Picture &picture, const Picture *alpha, bool keyFrame, int level,
                     float lambda, std::vector<uint8_t> &packet, FrameStats *stats,
                     const char **error);

    void Commit();

    // The decoder-layout planes of the last coded frame.
    const uint8_t *Reconstruction() const { return planes_[coded_].data(); }
    const uint8_t *AlphaReconstruction() const { return alpha_[coded_].data(); }
    const bitstream::VideoFormat &Format() const { return format_; }

  private:
    bitstream::VideoFormat format_;
    FrameCoderOptions options_;
    std::vector<uint8_t> planes_[2], alpha_[2];
    int current_ = 0, coded_ = 0;
    bool havePrevious_ = false;
    std::vector<uint8_t> source_[4];
    std::vector<int8_t> motion_[4], pendingMotion_[4];
    std::vector<uint8_t> reduced_[4];
    bitstream::BitWriter planeBits_[4];
    bitstream::PlaneWriter writers_[4];
    std::unique_ptr<WorkerPool> pool_;
    bitstream::FrameDesc desc_;
    RateModel rates_[4], pendingRates_[4];
};

} // namespace velk

#endif

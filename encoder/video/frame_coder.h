/* Video frame coding: keeps the encoder's model of the decoder's two frame
 * buffers (same layout as the decoder's FramePlanes and AlphaPlane), decides
 * every plane of a frame and builds the VideoPacket. After a frame is
 * decided, Reconstruction() is exactly what the decoder produces from its
 * packet; Commit() makes it the reference for the next frame, and a frame
 * that is not committed (too large, say) can be coded again.
 *
 * A frame is coded in two halves that can overlap: its decisions (every
 * block, on the frame coder's threads), then the writing of its packet,
 * which may still run while the next frame is decided. StartFrame and
 * WaitDecided are the first half, TakePacket waits for the oldest frame's
 * packet; EncodeFrame does the three in turn. At most one packet may be
 * pending when a frame starts, and one frame decided at a time. One thread
 * drives a FrameCoder. */
#ifndef VELK_ENCODER_VIDEO_FRAME_CODER_H
#define VELK_ENCODER_VIDEO_FRAME_CODER_H

#include <cstddef> // before the writer headers, which use size_t

#include "encoder/bitstream/frame_builder.h"
#include "encoder/input/y4m_reader.h"
#include "encoder/video/plane_coder.h"
#include "encoder/video/task_queue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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

    // The halves: picture (and alpha) must stay as they are until
    // WaitDecided, which fills stats but its Bytes. TakePacket: the oldest
    // decided frame's packet not yet taken, false as EncodeFrame.
    void StartFrame(const Picture &picture, const Picture *alpha, bool keyFrame, int level,
                    float lambda);
    void WaitDecided(FrameStats *stats);
    bool TakePacket(std::vector<uint8_t> &packet, const char **error);
    // Between StartFrame and WaitDecided: prepares the next picture's
    // planes (alpha aside) against this frame's reconstruction, each as
    // soon as this frame's bands of it are done, so that the next frame's
    // bands can start at once. next may be read in place: it must stay as
    // it is until that frame is decided. The next StartFrame uses it when
    // it codes that picture on this frame.
    void Lookahead(const Picture &next);

    void Commit();

    // The decoder-layout planes of the last coded frame.
    const uint8_t *Reconstruction() const { return planes_[coded_].data(); }
    const uint8_t *AlphaReconstruction() const { return alpha_[coded_].data(); }
    const bitstream::VideoFormat &Format() const { return format_; }

  private:
    struct PlaneWork {
        int Index = 0;
        const uint8_t *Src = nullptr;
        uint32_t SrcWidth = 0, SrcHeight = 0;
        uint32_t Width = 0, Height = 0, Pitch = 0;
        PlaneCoderSettings Settings;
        PlaneCoderIo Io;
        uint32_t Rows = 0, Bands = 0, FirstBand = 0, BandRows = 0;
    };
    // One frame's packet: its descriptions, writers and the progress of
    // their steps. Two, so that one can be written while the next frame's
    // descriptions are made.
    struct Packet {
        bitstream::FrameDesc Desc;
        bitstream::PlaneWriter Writers[4];
        bitstream::BitWriter Bits[4];
        const char *Error[4] = {};
        uint32_t Parts[4] = {};           // counting and writing parts per plane
        std::atomic<uint32_t> Left[4][3]; // bands, counts and writes still running
        std::atomic<uint32_t> PlanesLeft{0};
        bool Pending = false;          // started and not taken
        std::atomic<bool> Done{false}; // written
        // Its writing goes ahead of the bands: a later frame is decided, and
        // the packet is waited for.
        std::atomic<bool> Urgent{false};
        std::vector<uint8_t> Bytes;
    };

    void Prepare(int plane);
    void PrepareAhead(int plane);
    void UseAhead(int plane);
    void QueueBands();
    const uint8_t *PlaneSource(const Picture &picture, const Picture *alpha, int plane) const;
    static bool InPlace(const PlaneWork &w);
    void CopySource(const PlaneWork &w, const uint8_t *src, std::vector<uint8_t> &to) const;
    void Band(int plane, uint32_t band);
    void CountPart(Packet &packet, int plane, uint32_t part);
    void WritePart(Packet &packet, int plane, uint32_t part);

    bitstream::VideoFormat format_;
    FrameCoderOptions options_;
    std::vector<uint8_t> planes_[2], alpha_[2];
    int current_ = 0, coded_ = 0;
    bool havePrevious_ = false;
    // Two per plane: the next frame's source may be prepared while this
    // frame's is read.
    std::vector<uint8_t> source_[2][4];
    uint8_t sourceAt_[4] = {}; // this frame's
    std::vector<int8_t> motion_[4], pendingMotion_[4];
    std::vector<uint8_t> reduced_[4];
    Packet packets_[2];
    int deciding_ = 0; // the packet of the frame being decided
    int oldest_ = 0;   // the oldest packet not taken
    // The frame being decided.
    PlaneWork work_[4];
    std::vector<int> order_;
    bool keyFrame_ = false;
    std::atomic<uint32_t> bandsLeft_{0};
    std::mutex bandMutex_; // the planes prepared and whose bands are queued
    std::vector<int> bandOrder_;
    bool prepared_[4] = {};
    size_t nextBands_ = 0;
    std::vector<BlockTypeStats> bandStats_;
    std::vector<RateCounts> bandCounts_;
    std::vector<uint64_t> bandError_;
    std::unique_ptr<TaskQueue> queue_;
    RateModel rates_[4], pendingRates_[4];
    // The types the fast and medium presets try on sample blocks only, per
    // plane, from how rarely they won there in the last frame; frames_
    // moves the sample.
    uint32_t sampled_[4] = {}, pendingSampled_[4] = {};
    uint32_t frames_ = 0;
    // The next frame's planes prepared ahead, for the picture whose luma
    // is at aheadPicture_, from reconstruction aheadRecon_.
    struct Ahead {
        enum { None, Queued, Done, UseWhenDone } State = None;
        uint8_t Buffer = 0;              // in source_
        const uint8_t *Source = nullptr; // the picture's plane, or its copy there
        const uint8_t *Recon = nullptr;
        uint32_t Width = 0, Height = 0, Pitch = 0;
        std::vector<uint8_t> Reduced;
        int8_t Dx = 0, Dy = 0;
        bool Wanted = false; // waits for this frame's bands of the plane
        bool Asked = false;  // by Lookahead, for the next StartFrame (its thread's)
        bool Used = false;   // by the frame being decided
    };
    Ahead ahead_[4];
    const uint8_t *aheadPicture_ = nullptr;
    int aheadRecon_ = 0;
    std::atomic<uint32_t> aheadLeft_{0};
    bool bandsDone_[4] = {};                   // under bandMutex_
    std::vector<std::function<void()>> tasks_; // gathered under bandMutex_
};

} // namespace velk

#endif

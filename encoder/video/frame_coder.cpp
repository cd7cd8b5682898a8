#include "encoder/video/frame_coder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace velk {

namespace {
// Block rows per band of the parallel decisions (even: bands hold row pairs).
constexpr uint32_t BandRows = 6;
} // namespace

FrameCoder::FrameCoder(const bitstream::VideoFormat &format, const FrameCoderOptions &options)
    : format_(format), options_(options)
{
    for (int i = 0; i < 2; ++i) {
        planes_[i].assign(format_.FramePlanesSize(), 0);
        if (format_.Alpha)
            alpha_[i].assign(format_.AlphaPlaneSize(), 0);
    }
    desc_ = bitstream::MakeFrame(format_);
}

// Copies a picture plane into a buffer of the decoder's pitch, replicating
// the right and bottom edges up to the decode size.
void FrameCoder::PrepareSource(const uint8_t *src, uint32_t width, uint32_t height, uint32_t pitch,
                               uint32_t decodeWidth, uint32_t decodeHeight, std::vector<uint8_t> &out)
{
    out.resize(size_t(pitch) * decodeHeight);
    for (uint32_t y = 0; y < decodeHeight; ++y) {
        const uint8_t *s = src + size_t(std::min(y, height - 1)) * width;
        uint8_t *d = out.data() + size_t(y) * pitch;
        memcpy(d, s, width);
        memset(d + width, s[width - 1], decodeWidth - width);
    }
}

bool FrameCoder::EncodeFrame(const Picture &picture, const Picture *alpha, bool keyFrame, int level,
                             float lambda, std::vector<uint8_t> &packet, FrameStats *stats,
                             const char **error)
{
    const int previous = current_;
    const int next = havePrevious_ ? 1 - current_ : current_;
    if (!havePrevious_)
        keyFrame = true;
    const uint32_t lumaPitch = format_.LumaPitch(), lumaRows = format_.LumaRows();
    uint8_t *newPlanes = planes_[next].data();
    const uint8_t *oldPlanes = planes_[previous].data();

    struct PlaneJob {
        int Index;
        const uint8_t *Src;
        uint32_t SrcWidth, SrcHeight;
        uint32_t Width, Height, Pitch;
        const uint8_t *Previous;
        uint8_t *Recon;
    };
    std::vector<PlaneJob> jobs;
    const uint32_t cw = picture.ChromaWidth(), ch = picture.ChromaHeight();
    if (format_.Alpha)
        jobs.push_back({bitstream::PlaneAlpha, alpha->Y.data(), picture.Width, picture.Height,
                        format_.LumaDecodeWidth(), format_.LumaDecodeHeight(), lumaPitch,
                        alpha_[previous].data(), alpha_[next].data()});
    jobs.push_back({bitstream::PlaneLuma, picture.Y.data(), picture.Width, picture.Height,
                    format_.LumaDecodeWidth(), format_.LumaDecodeHeight(), lumaPitch, oldPlanes,
                    newPlanes});
    if (!format_.Grayscale) {
        const size_t lumaSize = size_t(lumaPitch) * lumaRows, chromaSize = lumaSize / 4;
        const bool uFirst = FirstChromaIsBlue(format_.Revision);
        jobs.push_back({bitstream::PlaneChroma1, uFirst ? picture.U.data() : picture.V.data(), cw, ch,
                        format_.ChromaDecodeWidth(), format_.ChromaDecodeHeight(), lumaPitch / 2,
                        oldPlanes + lumaSize, newPlanes + lumaSize});
        jobs.push_back({bitstream::PlaneChroma2, uFirst ? picture.V.data() : picture.U.data(), cw, ch,
                        format_.ChromaDecodeWidth(),
                        format_.ChromaDecodeHeight(), lumaPitch / 2,
                        oldPlanes + lumaSize + chromaSize, newPlanes + lumaSize + chromaSize});
    }

    BlockTypeStats planeStats[4];
    for (const PlaneJob &job : jobs) {
        PrepareSource(job.Src, job.SrcWidth, job.SrcHeight, job.Pitch, job.Width, job.Height,
                      source_[job.Index]);
        const uint32_t cols = job.Width / 8, rows = job.Height / 8;
        std::vector<int8_t> &motion = pendingMotion_[job.Index];
        std::vector<int8_t> seeds;
        const int8_t *seed = nullptr;
        if (job.Index >= bitstream::PlaneChroma1 && !keyFrame) {
            // Chroma starts its search from half the luma offsets of the same area.
            const std::vector<int8_t> &luma = pendingMotion_[bitstream::PlaneLuma];
            const uint32_t lumaCols = format_.LumaDecodeWidth() / 8, lumaBlockRows = format_.LumaDecodeHeight() / 8;
            seeds.assign(size_t(cols) * rows * 2, 0);
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t c = 0; c < cols; ++c) {
                    const uint32_t lr = std::min(2 * r, lumaBlockRows - 1), lc = std::min(2 * c, lumaCols - 1);
                    const int8_t *m = &luma[2 * (size_t(lr) * lumaCols + lc)];
                    seeds[2 * (size_t(r) * cols + c)] = int8_t(m[0] / 2);
                    seeds[2 * (size_t(r) * cols + c) + 1] = int8_t(m[1] / 2);
                }
            seed = seeds.data();
        } else if (motion_[job.Index].size() == size_t(cols) * rows * 2) {
            seeds = motion_[job.Index]; // last frame's offsets
            seed = seeds.data();
        }
        motion.assign(size_t(cols) * rows * 2, 0);

        PlaneCoderSettings s;
        s.Width = job.Width;
        s.Height = job.Height;
        s.Pitch = job.Pitch;
        s.LumaPitch = lumaPitch;
        s.KeyFrame = keyFrame;
        s.RevisionPreI = format_.PreI();
        s.BaseLevel = std::clamp(level, 0, 15);
        // Chroma errors weigh less; alpha like luma.
        s.Lambda = job.Index >= bitstream::PlaneChroma1 ? lambda * 1.5f : lambda;
        s.LevelSpread = options_.Effort >= 2 ? 2 : options_.Effort >= 1 ? 1 : 0;
        s.Effort = options_.Effort;
        s.AllowScaled = options_.AllowScaled;
        s.Rates = &rates_[job.Index];
        PlaneCoderIo io;
        io.Source = source_[job.Index].data();
        io.Previous = keyFrame ? nullptr : job.Previous;
        io.Recon = job.Recon;
        io.SeedMotion = seed;
        io.MotionOut = motion.data();
        bitstream::PlaneDesc &desc = desc_.Planes[job.Index];

        // Fixed bands of row pairs, taken by the threads in turn: decisions
        // depend on the bands (motion predictors stop at their tops) but not
        // on the number of threads, so the output is the same for any count.
        const uint32_t bands = (rows + BandRows - 1) / BandRows;
        const uint32_t threads = std::max(1u, std::min(options_.Threads, bands));
        std::vector<BlockTypeStats> bandStats(threads);
        std::atomic<uint32_t> nextBand{0};
        auto work = [&](uint32_t t) {
            for (uint32_t b; (b = nextBand.fetch_add(1)) < bands;)
                CodePlaneRows(s, io, desc, &bandStats[t], b * BandRows, std::min(rows, (b + 1) * BandRows));
        };
        if (threads == 1) {
            work(0);
        } else {
            std::vector<std::thread> pool;
            for (uint32_t t = 0; t < threads; ++t)
                pool.emplace_back(work, t);
            for (std::thread &th : pool)
                th.join();
        }
        for (const BlockTypeStats &b : bandStats)
            planeStats[job.Index].Add(b);
    }
    if (!bitstream::BuildVideoPacket(format_, desc_, packet, error))
        return false;
    for (const PlaneJob &job : jobs) {
        pendingRates_[job.Index] = rates_[job.Index];
        pendingRates_[job.Index].Update(desc_.Planes[job.Index], keyFrame);
    }
    if (stats) {
        stats->Blocks = BlockTypeStats();
        for (const BlockTypeStats &b : planeStats)
            stats->Blocks.Add(b);
        stats->Bytes = packet.size();
    }
    coded_ = next;
    return true;
}

void FrameCoder::Commit()
{
    current_ = coded_;
    havePrevious_ = true;
    for (int i = 0; i < 4; ++i) {
        motion_[i].swap(pendingMotion_[i]);
        rates_[i] = pendingRates_[i];
    }
}

} // namespace velk

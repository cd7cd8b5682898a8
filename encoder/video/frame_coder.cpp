#include "encoder/video/frame_coder.h"

#include "encoder/video/block_kernels.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace velk {

namespace {
// Block rows per band of the parallel decisions (even: bands hold row
// pairs): two in pictures below 512 lines, where bands of four are too few
// to keep eight threads busy, four above, where each band's fixed costs
// weigh more than the balance.
uint32_t BandRowsFor(uint32_t lumaBlockRows) {
    return lumaBlockRows < 64 ? 2 : 4;
}
// Block rows per task of a plane's counting and writing.
constexpr uint32_t WriteRows = 16;
} // namespace

FrameCoder::FrameCoder(const bitstream::VideoFormat &format, const FrameCoderOptions &options)
    : format_(format), options_(options) {
    queue_ = std::make_unique<TaskQueue>(std::max(1u, options_.Threads));
    // The two packets' descriptions are large (a third of a kilobyte a
    // block), and their first touch costs more than the writing: the
    // planes are made side by side.
    std::atomic<uint32_t> left{8};
    std::vector<std::function<void()>> tasks;
    for (Packet &packet : packets_)
        for (int p = 0; p < 4; ++p)
            tasks.push_back([this, &packet, p, &left] {
                bitstream::MakePlane(format_, p, packet.Desc.Planes[p]);
                left.fetch_sub(1, std::memory_order_acq_rel);
            });
    queue_->Push(tasks);
    for (int i = 0; i < 2; ++i) {
        planes_[i].assign(format_.FramePlanesSize(), 0);
        if (format_.Alpha) alpha_[i].assign(format_.AlphaPlaneSize(), 0);
    }
    queue_->HelpUntil([&left] { return left.load(std::memory_order_acquire) == 0; });
}

FrameCoder::~FrameCoder() {
    // A frame still being decided or written finishes first: its tasks
    // reach the queue through this coder.
    queue_->HelpUntil([this] {
        if (bandsLeft_.load(std::memory_order_acquire) ||
            aheadLeft_.load(std::memory_order_acquire))
            return false;
        for (const Packet &p : packets_)
            if (p.Pending && !p.Done.load(std::memory_order_acquire)) return false;
        return true;
    });
}

bool FrameCoder::EncodeFrame(const Picture &picture, const Picture *alpha, bool keyFrame, int level,
                             float lambda, std::vector<uint8_t> &packet, FrameStats *stats,
                             const char **error) {
    StartFrame(picture, alpha, keyFrame, level, lambda);
    WaitDecided(stats);
    const bool ok = TakePacket(packet, error);
    if (stats) stats->Bytes = packet.size();
    return ok;
}

void FrameCoder::StartFrame(const Picture &picture, const Picture *alpha, bool keyFrame, int level,
                            float lambda) {
    // The last frame's last preparation may still be leaving the band
    // queueing below, though its bands are done: it is let out first.
    { std::lock_guard<std::mutex> lock(bandMutex_); }
    // The planes prepared ahead, if they are this picture's on the last
    // frame's reconstruction (else what is left of them runs out first).
    const bool ahead = aheadPicture_ && aheadPicture_ == picture.Y.data() && havePrevious_ &&
                       aheadRecon_ == current_;
    if (!ahead)
        queue_->HelpUntil([this] { return aheadLeft_.load(std::memory_order_acquire) == 0; });
    aheadPicture_ = nullptr;
    // The other packet may still be written; this one is free.
    deciding_ = packets_[oldest_].Pending ? 1 - oldest_ : oldest_;
    assert(!packets_[deciding_].Pending);
    Packet &out = packets_[deciding_];
    out.Pending = true;
    out.Done.store(false);
    out.Urgent.store(false);
    if (deciding_ != oldest_) packets_[oldest_].Urgent.store(true, std::memory_order_relaxed);
    const int previous = current_;
    const int next = havePrevious_ ? 1 - current_ : current_;
    if (!havePrevious_) keyFrame = true;
    keyFrame_ = keyFrame;
    coded_ = next;
    const uint32_t lumaPitch = format_.LumaPitch(), lumaRows = format_.LumaRows();
    uint8_t *newPlanes = planes_[next].data();
    const uint8_t *oldPlanes = planes_[previous].data();

    order_.clear();
    auto job = [&](int index, const uint8_t *src, uint32_t srcWidth, uint32_t srcHeight,
                   uint32_t width, uint32_t height, uint32_t pitch, const uint8_t *old,
                   uint8_t *recon) {
        PlaneWork &w = work_[index];
        w.Index = index;
        w.Src = src;
        w.SrcWidth = srcWidth;
        w.SrcHeight = srcHeight;
        w.Width = width;
        w.Height = height;
        w.Pitch = pitch;
        w.Io = PlaneCoderIo{};
        w.Io.Previous = keyFrame ? nullptr : old;
        w.Io.Recon = recon;
        order_.push_back(index);
    };
    const uint32_t cw = picture.ChromaWidth(), ch = picture.ChromaHeight();
    if (format_.Alpha)
        job(bitstream::PlaneAlpha, alpha->Y.data(), picture.Width, picture.Height,
            format_.LumaDecodeWidth(), format_.LumaDecodeHeight(), lumaPitch,
            alpha_[previous].data(), alpha_[next].data());
    job(bitstream::PlaneLuma, picture.Y.data(), picture.Width, picture.Height,
        format_.LumaDecodeWidth(), format_.LumaDecodeHeight(), lumaPitch, oldPlanes, newPlanes);
    if (!format_.Grayscale) {
        const size_t lumaSize = size_t(lumaPitch) * lumaRows, chromaSize = lumaSize / 4;
        const bool uFirst = FirstChromaIsBlue(format_.Revision);
        job(bitstream::PlaneChroma1, uFirst ? picture.U.data() : picture.V.data(), cw, ch,
            format_.ChromaDecodeWidth(), format_.ChromaDecodeHeight(), lumaPitch / 2,
            oldPlanes + lumaSize, newPlanes + lumaSize);
        job(bitstream::PlaneChroma2, uFirst ? picture.V.data() : picture.U.data(), cw, ch,
            format_.ChromaDecodeWidth(), format_.ChromaDecodeHeight(), lumaPitch / 2,
            oldPlanes + lumaSize + chromaSize, newPlanes + lumaSize + chromaSize);
    }

    // The bands are queued plane by plane in this order: the first chroma
    // plane's (they need no global motion search, the luma plane's
    // preparation runs beside them), the luma and alpha bands, the other
    // chroma plane's.
    static constexpr int BandOrder[4] = {bitstream::PlaneChroma1, bitstream::PlaneLuma,
                                         bitstream::PlaneAlpha, bitstream::PlaneChroma2};
    bandOrder_.clear();
    for (int p : BandOrder)
        if (std::find(order_.begin(), order_.end(), p) != order_.end()) bandOrder_.push_back(p);

    // Bands are fixed row ranges, so decisions depend on them but not on
    // the number of threads: the output is the same for any count. The
    // last plane's are half as tall where they can be, as the threads that
    // finish first wait for the frame's last bands.
    uint32_t bands = 0;
    for (int p : order_) {
        PlaneWork &w = work_[p];
        const uint32_t cols = w.Width / 8;
        w.Rows = w.Height / 8;
        w.BandRows = BandRowsFor(format_.LumaDecodeHeight() / 8);
        if (p == bandOrder_.back()) w.BandRows = std::max(2u, w.BandRows / 2);
        w.Bands = (w.Rows + w.BandRows - 1) / w.BandRows;
        w.FirstBand = bands;
        bands += w.Bands;
        ahead_[p].Used = ahead && ahead_[p].Asked;
        ahead_[p].Asked = false;
        if (ahead_[p].Used) sourceAt_[p] = ahead_[p].Buffer;
        std::vector<uint8_t> &source = source_[sourceAt_[p]][p];
        if (!InPlace(w)) source.resize(size_t(w.Pitch) * w.Height);
        std::vector<int8_t> &motion = pendingMotion_[p];
        motion.assign(size_t(cols) * w.Rows * 2, 0);
        // The search starts from the plane's own offsets of the last frame.
        // (Seeding chroma from the luma offsets of the same frame was no
        // better, and made chroma bands wait for the luma bands.)
        const bool seeded = motion_[p].size() == size_t(cols) * w.Rows * 2;
        PlaneCoderSettings &s = w.Settings;
        s = PlaneCoderSettings{};
        s.Width = w.Width;
        s.Height = w.Height;
        s.Pitch = w.Pitch;
        s.LumaPitch = lumaPitch;
        s.KeyFrame = keyFrame;
        s.RevisionPreI = format_.PreI();
        s.BaseLevel = std::clamp(level, 0, 15);
        // Chroma errors weigh less; alpha like luma.
        s.Lambda = p >= bitstream::PlaneChroma1 ? lambda * 2.0f : lambda;
        s.LevelSpread = options_.Effort >= 2 ? 2 : options_.Effort >= 1 ? 1 : 0;
        s.Effort = options_.Effort;
        s.AllowScaled = options_.AllowScaled;
        s.Rates = &rates_[p];
        s.SampledTypes = keyFrame ? 0 : sampled_[p];
        s.SamplePhase = frames_ & 7;
        w.Io.Source = InPlace(w) ? w.Src : source.data();
        w.Io.SeedMotion = seeded ? motion_[p].data() : nullptr;
        w.Io.MotionOut = motion.data();
        out.Parts[p] = (w.Rows + WriteRows - 1) / WriteRows;
        out.Left[p][0].store(w.Bands);
        out.Left[p][1].store(out.Parts[p]);
        out.Left[p][2].store(out.Parts[p]);
        out.Error[p] = nullptr;
        out.Writers[p].Start(out.Desc.Planes[p], bitstream::PlaneContextFor(format_, p),
                             &out.Error[p]);
    }
    out.PlanesLeft.store(uint32_t(order_.size()));
    bandsLeft_.store(bands);
    bandStats_.assign(bands, BlockTypeStats{});
    bandCounts_.assign(bands, RateCounts{});
    bandError_.assign(bands, 0);
    // The preparations first; each plane's bands once it is prepared, in
    // the band order. A plane's counting and writing parts queue behind the
    // bands: the next frame waits for this one's decisions, not its packet,
    // and they keep the threads busy as the last bands finish and the next
    // frame starts.
    for (int p : bandOrder_) prepared_[p] = false;
    nextBands_ = 0;
    std::lock_guard<std::mutex> lock(bandMutex_);
    for (int p : order_) {
        bandsDone_[p] = false;
        Ahead &a = ahead_[p];
        if (!a.Used)
            tasks_.push_back([this, p] { Prepare(p); });
        else if (a.State == Ahead::Done)
            UseAhead(p);
        else
            a.State = Ahead::UseWhenDone;
    }
    QueueBands();
}

const uint8_t *FrameCoder::PlaneSource(const Picture &picture, const Picture *alpha, int p) const {
    const bool uFirst = FirstChromaIsBlue(format_.Revision);
    switch (p) {
    case bitstream::PlaneAlpha:
        return alpha->Y.data();
    case bitstream::PlaneLuma:
        return picture.Y.data();
    case bitstream::PlaneChroma1:
        return uFirst ? picture.U.data() : picture.V.data();
    default:
        return uFirst ? picture.V.data() : picture.U.data();
    }
}

// A plane as large as its decode size, rows a pitch apart, is its own
// source; others are copied, edges replicated up to the decode size.
bool FrameCoder::InPlace(const PlaneWork &w) {
    return w.SrcWidth == w.Pitch && w.SrcWidth == w.Width && w.SrcHeight == w.Height;
}

void FrameCoder::CopySource(const PlaneWork &w, const uint8_t *src,
                            std::vector<uint8_t> &to) const {
    to.resize(size_t(w.Pitch) * w.Height);
    for (uint32_t y = 0; y < w.Height; ++y) {
        const uint8_t *row = src + size_t(std::min(y, w.SrcHeight - 1)) * w.SrcWidth;
        uint8_t *d = to.data() + size_t(y) * w.Pitch;
        memcpy(d, row, w.SrcWidth);
        memset(d + w.SrcWidth, row[w.SrcWidth - 1], w.Width - w.SrcWidth);
    }
}

void FrameCoder::Lookahead(const Picture &next) {
    if (aheadPicture_) return; // one picture ahead
    // The last frame's may still be finishing (this frame's bands wait for it).
    queue_->HelpUntil([this] { return aheadLeft_.load(std::memory_order_acquire) == 0; });
    aheadPicture_ = next.Y.data();
    aheadRecon_ = coded_;
    uint32_t planes = 0;
    for (int p : order_)
        if (p != bitstream::PlaneAlpha) {
            const PlaneWork &w = work_[p];
            Ahead &a = ahead_[p];
            a.Buffer = uint8_t(1 - sourceAt_[p]);
            a.Source = PlaneSource(next, nullptr, p);
            if (!InPlace(w)) {
                CopySource(w, a.Source, source_[a.Buffer][p]);
                a.Source = source_[a.Buffer][p].data();
            }
            a.Recon = w.Io.Recon;
            a.Width = w.Width;
            a.Height = w.Height;
            a.Pitch = w.Pitch;
            a.State = Ahead::Queued;
            a.Asked = true;
            ++planes;
        }
    aheadLeft_.store(planes);
    std::lock_guard<std::mutex> lock(bandMutex_);
    for (int p : order_)
        if (p != bitstream::PlaneAlpha) {
            ahead_[p].Wanted = !bandsDone_[p];
            if (bandsDone_[p]) tasks_.push_back([this, p] { PrepareAhead(p); });
        }
    // Ahead of the bands: left to the end of the queue they would be the
    // frame's last, long tasks, which the next frame's bands wait for. And
    // not on the thread that waits for this frame, which would return late.
    queue_->PushForWorkers(tasks_);
}

// This frame's reconstruction of the plane is done: the next frame's
// dominant motion on it. The next frame may already wait for it.
void FrameCoder::PrepareAhead(int p) {
    Ahead &a = ahead_[p];
    GlobalMotion(a.Source, a.Recon, a.Width, a.Height, a.Pitch, a.Reduced, &a.Dx, &a.Dy);
    {
        std::lock_guard<std::mutex> lock(bandMutex_);
        if (a.State == Ahead::UseWhenDone) {
            UseAhead(p);
            QueueBands();
        } else {
            a.State = Ahead::Done;
        }
    }
    aheadLeft_.fetch_sub(1, std::memory_order_acq_rel);
}

// Under bandMutex_: the frame being decided takes the plane prepared ahead.
void FrameCoder::UseAhead(int p) {
    PlaneWork &w = work_[p];
    Ahead &a = ahead_[p];
    if (w.Io.Previous) {
        w.Settings.GlobalDx = a.Dx;
        w.Settings.GlobalDy = a.Dy;
        (options_.Effort >= 1 ? w.Settings.HasGlobal : w.Settings.SeedGlobal) = true;
    }
    a.State = Ahead::None;
    prepared_[p] = true;
}

// Under bandMutex_ (as every use of tasks_): the tasks gathered, and each
// plane's bands once it and those before it in the band order are prepared.
void FrameCoder::QueueBands() {
    for (; nextBands_ < bandOrder_.size() && prepared_[bandOrder_[nextBands_]]; ++nextBands_) {
        const int q = bandOrder_[nextBands_];
        const uint32_t bands = work_[q].Bands;
        for (uint32_t b = 0; b < bands; ++b) tasks_.push_back([this, q, b] { Band(q, b); });
    }
    queue_->Push(tasks_);
}

void FrameCoder::Prepare(int p) {
    // The plane's source and its dominant motion.
    PlaneWork &w = work_[p];
    if (!InPlace(w)) CopySource(w, w.Src, source_[sourceAt_[p]][p]);
    if (w.Io.Previous) {
        GlobalMotion(w.Io.Source, w.Io.Previous, w.Width, w.Height, w.Pitch, reduced_[p],
                     &w.Settings.GlobalDx, &w.Settings.GlobalDy);
        // The fast preset uses it only to start its search and for the
        // copied row.
        (options_.Effort >= 1 ? w.Settings.HasGlobal : w.Settings.SeedGlobal) = true;
    }
    std::lock_guard<std::mutex> lock(bandMutex_);
    prepared_[p] = true;
    QueueBands();
}

void FrameCoder::Band(int p, uint32_t band) {
    PlaneWork &w = work_[p];
    Packet &out = packets_[deciding_];
    const uint32_t task = w.FirstBand + band;
    const uint32_t row0 = band * w.BandRows, row1 = std::min(w.Rows, row0 + w.BandRows);
    CodePlaneRows(w.Settings, w.Io, out.Desc.Planes[p], &bandStats_[task], row0, row1);
    out.Writers[p].BuildRows(row0, row1); // the rows' own data while other bands decide
    bandCounts_[task].Count(out.Desc.Planes[p], row0, row1);
    // The band's share of the frame's error, while other bands decide
    // (over the whole frame it is a serial tail).
    const BlockKernels &kernels = CurrentBlockKernels();
    for (uint32_t y = row0 * 8; y < std::min(row1 * 8, w.SrcHeight); ++y)
        bandError_[task] += kernels.Sse(w.Io.Recon + size_t(y) * w.Pitch,
                                        w.Src + size_t(y) * w.SrcWidth, w.SrcWidth);
    if (out.Left[p][0].fetch_sub(1, std::memory_order_acq_rel) == 1) {
        {
            std::lock_guard<std::mutex> lock(bandMutex_);
            bandsDone_[p] = true;
            if (ahead_[p].Wanted) {
                ahead_[p].Wanted = false;
                tasks_.push_back([this, p] { PrepareAhead(p); });
                queue_->PushForWorkers(tasks_);
            }
        }
        // The band that finishes a plane plans its write.
        if (!out.Error[p]) out.Writers[p].Plan(&out.Error[p]);
        // Nothing of the frame is read once its tasks are all queued: the
        // last may finish it at once, and the next frame reuse it.
        std::vector<std::function<void()>> counts;
        for (uint32_t k = 0; k < out.Parts[p]; ++k)
            counts.push_back([this, &out, p, k] { CountPart(out, p, k); });
        queue_->Push(counts);
    }
    bandsLeft_.fetch_sub(1, std::memory_order_acq_rel);
}

// Failures leave their message before the next step starts.
void FrameCoder::CountPart(Packet &out, int p, uint32_t k) {
    const uint32_t a = k * WriteRows, b = std::min(out.Desc.Planes[p].Rows(), a + WriteRows);
    if (!out.Error[p]) out.Writers[p].CountRows(a, b);
    if (out.Left[p][1].fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // The part that finishes the counting chooses the trees.
        if (!out.Error[p]) out.Writers[p].ChooseTrees();
        std::vector<std::function<void()>> writes;
        for (uint32_t q = 0; q < out.Parts[p]; ++q)
            writes.push_back([this, &out, p, q] { WritePart(out, p, q); });
        queue_->Push(writes, out.Urgent.load(std::memory_order_relaxed));
    }
}

void FrameCoder::WritePart(Packet &out, int p, uint32_t k) {
    const uint32_t a = k * WriteRows, b = std::min(out.Desc.Planes[p].Rows(), a + WriteRows);
    if (!out.Error[p]) out.Writers[p].WriteRows(a, b);
    if (out.Left[p][2].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The part that finishes the writing puts the plane together, and the
    // last plane the packet.
    if (!out.Error[p]) out.Writers[p].Finish(out.Bits[p], &out.Error[p]);
    if (out.PlanesLeft.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    bool failed = false;
    for (const char *e : out.Error) failed |= e != nullptr;
    if (!failed) bitstream::AssembleVideoPacket(format_, out.Bits, out.Bytes);
    out.Done.store(true, std::memory_order_release);
}

void FrameCoder::WaitDecided(FrameStats *stats) {
    queue_->HelpUntil([this] { return bandsLeft_.load(std::memory_order_acquire) == 0; });
    for (int p : order_) {
        RateCounts counts;
        const PlaneWork &w = work_[p];
        for (uint32_t b = 0; b < w.Bands; ++b) counts.Add(bandCounts_[w.FirstBand + b]);
        pendingRates_[p] = rates_[p];
        pendingRates_[p].Update(counts, keyFrame_);
        // Residues, patterns and runs rarely win on natural pictures, and
        // often on drawn ones: where one took fewer than one in a hundred of
        // the sample blocks that were not copies, the next frame tries it on
        // the samples alone (a tenth of the time, and 0.02 dB or less, on
        // the clips measured). After a key frame every type is tried.
        pendingSampled_[p] = 0;
        if (options_.Effort <= 1 && !keyFrame_) {
            BlockTypeStats plane;
            for (uint32_t b = 0; b < w.Bands; ++b) plane.Add(bandStats_[w.FirstBand + b]);
            const uint64_t coded = plane.Samples - plane.SampleTypes[bitstream::BlockUnchanged] -
                                   plane.SampleTypes[bitstream::BlockMotion];
            for (uint8_t t :
                 {bitstream::BlockResidue, bitstream::BlockPattern, bitstream::BlockRun})
                if (coded >= 64 && 100 * plane.SampleTypes[t] < coded)
                    pendingSampled_[p] |= 1u << t;
        }
    }
    if (!stats) return;
    stats->Blocks = BlockTypeStats();
    for (const BlockTypeStats &b : bandStats_) stats->Blocks.Add(b);
    stats->Bytes = 0;
    const bool uFirst = FirstChromaIsBlue(format_.Revision);
    for (int p : order_) {
        const int slot = p == bitstream::PlaneLuma                  ? 0
                         : p == bitstream::PlaneAlpha               ? 3
                         : (p == bitstream::PlaneChroma1) == uFirst ? 1
                                                                    : 2;
        const PlaneWork &w = work_[p];
        stats->SquaredError[slot] = 0;
        for (uint32_t b = 0; b < w.Bands; ++b)
            stats->SquaredError[slot] += bandError_[w.FirstBand + b];
    }
}

bool FrameCoder::TakePacket(std::vector<uint8_t> &packet, const char **error) {
    Packet &out = packets_[oldest_];
    queue_->HelpUntil([&out] { return out.Done.load(std::memory_order_acquire); });
    out.Pending = false;
    oldest_ = 1 - oldest_;
    for (const char *e : out.Error)
        if (e) {
            if (error) *error = e;
            return false;
        }
    packet.swap(out.Bytes);
    return true;
}

void FrameCoder::Commit() {
    current_ = coded_;
    havePrevious_ = true;
    for (int i = 0; i < 4; ++i) {
        motion_[i].swap(pendingMotion_[i]);
        rates_[i] = pendingRates_[i];
        sampled_[i] = pendingSampled_[i];
    }
    ++frames_;
}

} // namespace velk

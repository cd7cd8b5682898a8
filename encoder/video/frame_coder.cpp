#include "encoder/video/frame_coder.h"

#include "encoder/video/block_kernels.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

namespace velk {

namespace {
// A one-shot signal that tasks wait on. A condition variable, not an
// atomic's wait and notify: in libstdc++ 12 a notify after a plain store
// can miss a waiter, as the store may pass its check for waiters, and a
// band then slept until something else woke it.
class Flag {
  public:
    void Raise() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            set_ = true;
        }
        raised_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        raised_.wait(lock, [this] { return set_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable raised_;
    bool set_ = false;
};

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
    for (int i = 0; i < 2; ++i) {
        planes_[i].assign(format_.FramePlanesSize(), 0);
        if (format_.Alpha) alpha_[i].assign(format_.AlphaPlaneSize(), 0);
    }
    desc_ = bitstream::MakeFrame(format_);
    pool_ = std::make_unique<WorkerPool>(std::max(1u, options_.Threads));
}

FrameCoder::~FrameCoder() = default;

bool FrameCoder::EncodeFrame(const Picture &picture, const Picture *alpha, bool keyFrame, int level,
                             float lambda, std::vector<uint8_t> &packet, FrameStats *stats,
                             const char **error) {
    const int previous = current_;
    const int next = havePrevious_ ? 1 - current_ : current_;
    if (!havePrevious_) keyFrame = true;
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
        jobs.push_back({bitstream::PlaneChroma1, uFirst ? picture.U.data() : picture.V.data(), cw,
                        ch, format_.ChromaDecodeWidth(), format_.ChromaDecodeHeight(),
                        lumaPitch / 2, oldPlanes + lumaSize, newPlanes + lumaSize});
        jobs.push_back({bitstream::PlaneChroma2, uFirst ? picture.V.data() : picture.U.data(), cw,
                        ch, format_.ChromaDecodeWidth(), format_.ChromaDecodeHeight(),
                        lumaPitch / 2, oldPlanes + lumaSize + chromaSize,
                        newPlanes + lumaSize + chromaSize});
    }

    // One task list for the whole frame: each plane's preparation, the
    // bands of every plane, then the plane writes. Bands are fixed row
    // ranges, so decisions depend on them but not on the number of threads:
    // the output is the same for any count. Bands wait only for their
    // plane's preparation, writes for their plane's bands.
    struct PlaneWork {
        PlaneJob Job;
        PlaneCoderSettings Settings;
        PlaneCoderIo Io;
        uint32_t Rows = 0, Bands = 0, FirstTask = 0, BandRows = 0;
    };
    PlaneWork work[4];
    std::vector<int> order;
    for (const PlaneJob &job : jobs) order.push_back(job.Index);
    const uint32_t preps = uint32_t(order.size());
    uint32_t tasks = preps;
    for (const PlaneJob &job : jobs) {
        PlaneWork &w = work[job.Index];
        w.Job = job;
        const uint32_t cols = job.Width / 8;
        w.Rows = job.Height / 8;
        w.BandRows = BandRowsFor(format_.LumaDecodeHeight() / 8);
        w.Bands = (w.Rows + w.BandRows - 1) / w.BandRows;
        w.FirstTask = tasks;
        tasks += w.Bands;
        source_[job.Index].resize(size_t(job.Pitch) * job.Height);
        std::vector<int8_t> &motion = pendingMotion_[job.Index];
        motion.assign(size_t(cols) * w.Rows * 2, 0);
        // The search starts from the plane's own offsets of the last frame.
        // (Seeding chroma from the luma offsets of the same frame was no
        // better, and made chroma bands wait for the luma bands.)
        const bool seeded = motion_[job.Index].size() == size_t(cols) * w.Rows * 2;
        PlaneCoderSettings &s = w.Settings;
        s.Width = job.Width;
        s.Height = job.Height;
        s.Pitch = job.Pitch;
        s.LumaPitch = lumaPitch;
        s.KeyFrame = keyFrame;
        s.RevisionPreI = format_.PreI();
        s.BaseLevel = std::clamp(level, 0, 15);
        // Chroma errors weigh less; alpha like luma.
        s.Lambda = job.Index >= bitstream::PlaneChroma1 ? lambda * 2.0f : lambda;
        s.LevelSpread = options_.Effort >= 2 ? 2 : options_.Effort >= 1 ? 1 : 0;
        s.Effort = options_.Effort;
        s.AllowScaled = options_.AllowScaled;
        s.Rates = &rates_[job.Index];
        w.Io.Source = source_[job.Index].data();
        w.Io.Previous = keyFrame ? nullptr : job.Previous;
        w.Io.Recon = job.Recon;
        w.Io.SeedMotion = seeded ? motion_[job.Index].data() : nullptr;
        w.Io.MotionOut = motion.data();
    }
    // Each plane's write: planned by the band that finishes the plane, its
    // rows counted in parts, its trees chosen by the part that finishes the
    // counting, its rows written in parts, and put together by the part
    // that finishes the writing; the parts follow all the bands.
    const uint32_t bandTasks = tasks;
    uint32_t countFirst[4] = {}, writeParts[4] = {};
    for (int p : order) {
        writeParts[p] = (work[p].Rows + WriteRows - 1) / WriteRows;
        countFirst[p] = tasks;
        tasks += 2 * writeParts[p];
    }
    std::atomic<uint32_t> left[4][3]; // bands, counts and writes still running
    Flag prepared[4];
    // Tasks are taken in a fixed order (the preparations and the bands),
    // except that the parts of a plane's write go first once they can run:
    // they then fill the time of the last bands instead of following them.
    std::mutex taskMutex;
    std::condition_variable taskReady;
    std::deque<uint32_t> ready;
    std::vector<uint32_t> sequence;
    size_t nextInSequence = 0;
    auto take = [&] {
        std::unique_lock<std::mutex> lock(taskMutex);
        for (;;) {
            if (!ready.empty()) {
                const uint32_t task = ready.front();
                ready.pop_front();
                return task;
            }
            if (nextInSequence < sequence.size()) return sequence[nextInSequence++];
            taskReady.wait(lock);
        }
    };
    auto release = [&](uint32_t first, uint32_t count) {
        {
            std::lock_guard<std::mutex> lock(taskMutex);
            for (uint32_t k = 0; k < count; ++k) ready.push_back(first + k);
        }
        taskReady.notify_all();
    };
    for (int p : order) {
        left[p][0].store(work[p].Bands);
        left[p][1].store(writeParts[p]);
        left[p][2].store(writeParts[p]);
    }
    std::vector<BlockTypeStats> bandStats(bandTasks);
    std::vector<RateCounts> bandCounts(bandTasks);
    std::vector<uint64_t> bandError(bandTasks, 0);
    const char *writeError[4] = {};
    auto run = [&](uint32_t task) {
        if (task < preps) {
            // The plane's source, edges replicated up to the decode size, and
            // its dominant motion.
            const int p = order[task];
            PlaneWork &w = work[p];
            const PlaneJob &job = w.Job;
            for (uint32_t y = 0; y < job.Height; ++y) {
                const uint8_t *src =
                    job.Src + size_t(std::min(y, job.SrcHeight - 1)) * job.SrcWidth;
                uint8_t *d = source_[p].data() + size_t(y) * job.Pitch;
                memcpy(d, src, job.SrcWidth);
                memset(d + job.SrcWidth, src[job.SrcWidth - 1], job.Width - job.SrcWidth);
            }
            if (w.Io.Previous) {
                GlobalMotion(source_[p].data(), w.Io.Previous, job.Width, job.Height, job.Pitch,
                             reduced_[p], &w.Settings.GlobalDx, &w.Settings.GlobalDy);
                // The fast preset uses it only to start its search and for
                // the copied row.
                (options_.Effort >= 1 ? w.Settings.HasGlobal : w.Settings.SeedGlobal) = true;
            }
            prepared[p].Raise();
            return;
        }
        if (task >= bandTasks) {
            int p = order[0];
            for (int q : order)
                if (task >= countFirst[q]) p = q;
            const PlaneWork &w = work[p];
            const uint32_t parts = writeParts[p], k = (task - countFirst[p]) % parts;
            const uint32_t a = k * WriteRows, b = std::min(w.Rows, a + WriteRows);
            bitstream::PlaneWriter &wr = writers_[p];
            // Failures leave their message before the next step starts.
            if (task - countFirst[p] < parts) {
                if (!writeError[p]) wr.CountRows(a, b);
                if (left[p][1].fetch_sub(1, std::memory_order_acq_rel) == 1) {
                    if (!writeError[p]) wr.ChooseTrees();
                    release(countFirst[p] + parts, parts);
                }
            } else {
                if (!writeError[p]) wr.WriteRows(a, b);
                if (left[p][2].fetch_sub(1, std::memory_order_acq_rel) == 1 && !writeError[p])
                    wr.Finish(planeBits_[p], &writeError[p]);
            }
            return;
        }
        int p = order[0];
        for (int q : order)
            if (task >= work[q].FirstTask) p = q;
        PlaneWork &w = work[p];
        const uint32_t band = task - w.FirstTask;
        const uint32_t row0 = band * w.BandRows, row1 = std::min(w.Rows, row0 + w.BandRows);
        const PlaneJob &job = w.Job;
        prepared[p].Wait();
        CodePlaneRows(w.Settings, w.Io, desc_.Planes[p], &bandStats[task], row0, row1);
        writers_[p].BuildRows(row0, row1); // the rows' own data while other bands decide
        bandCounts[task].Count(desc_.Planes[p], row0, row1);
        // The band's share of the frame's error, while other bands decide
        // (over the whole frame it is a serial tail).
        const BlockKernels &kernels = CurrentBlockKernels();
        for (uint32_t y = row0 * 8; y < std::min(row1 * 8, job.SrcHeight); ++y)
            bandError[task] += kernels.Sse(job.Recon + size_t(y) * job.Pitch,
                                           job.Src + size_t(y) * job.SrcWidth, job.SrcWidth);
        if (left[p][0].fetch_sub(1, std::memory_order_acq_rel) == 1) {
            if (!writeError[p]) writers_[p].Plan(&writeError[p]);
            release(countFirst[p], writeParts[p]);
        }
    };
    for (int p : order)
        writers_[p].Start(desc_.Planes[p], bitstream::PlaneContextFor(format_, p), &writeError[p]);
    // The fixed order: the preparations, the first chroma plane's bands
    // (they need no global motion search, the luma plane's preparation runs
    // beside them), the luma and alpha bands, the other chroma plane's bands.
    std::vector<int> bandOrder;
    for (int p : {int(bitstream::PlaneChroma1), int(bitstream::PlaneLuma),
                  int(bitstream::PlaneAlpha), int(bitstream::PlaneChroma2)})
        if (std::find(order.begin(), order.end(), p) != order.end()) bandOrder.push_back(p);
    sequence.reserve(bandTasks);
    for (uint32_t t = 0; t < preps; ++t) sequence.push_back(t);
    for (int p : bandOrder)
        for (uint32_t b = 0; b < work[p].Bands; ++b) sequence.push_back(work[p].FirstTask + b);
    pool_->Run(tasks, [&](uint32_t) { run(take()); });
    BlockTypeStats planeStats[4];
    for (int p : order)
        for (uint32_t b = 0; b < work[p].Bands; ++b)
            planeStats[p].Add(bandStats[work[p].FirstTask + b]);
    for (int p : order)
        if (writeError[p]) {
            if (error) *error = writeError[p];
            return false;
        }
    bitstream::AssembleVideoPacket(format_, planeBits_, packet);
    for (int p : order) {
        RateCounts counts;
        for (uint32_t b = 0; b < work[p].Bands; ++b) counts.Add(bandCounts[work[p].FirstTask + b]);
        pendingRates_[p] = rates_[p];
        pendingRates_[p].Update(counts, keyFrame);
    }
    if (stats) {
        stats->Blocks = BlockTypeStats();
        for (const BlockTypeStats &b : planeStats) stats->Blocks.Add(b);
        stats->Bytes = packet.size();
        const bool uFirst = FirstChromaIsBlue(format_.Revision);
        for (int p : order) {
            const int slot = p == bitstream::PlaneLuma                  ? 0
                             : p == bitstream::PlaneAlpha               ? 3
                             : (p == bitstream::PlaneChroma1) == uFirst ? 1
                                                                        : 2;
            stats->SquaredError[slot] = 0;
            for (uint32_t b = 0; b < work[p].Bands; ++b)
                stats->SquaredError[slot] += bandError[work[p].FirstTask + b];
        }
    }
    coded_ = next;
    return true;
}

void FrameCoder::Commit() {
    current_ = coded_;
    havePrevious_ = true;
    for (int i = 0; i < 4; ++i) {
        motion_[i].swap(pendingMotion_[i]);
        rates_[i] = pendingRates_[i];
    }
}

} // namespace velk

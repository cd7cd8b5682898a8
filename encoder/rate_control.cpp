#include "encoder/rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace velk {

namespace {

constexpr double LevelScales[16] = {1, 4.0 / 3, 5.0 / 3, 2,  8.0 / 3, 3.5, 4,  5,
                                    6, 8,       12,      17, 22,      28,  34, 44};
// Key frames are the reference of many frames: a finer quantiser pays.
constexpr double KeyOffset = 2.0;
constexpr char StatsMagic[] = "velk-first-pass 1";

double Scale(double level) {
    level = std::clamp(level, MinRateLevel, MaxRateLevel);
    if (level < 0) return std::pow(0.75, -level);
    const double capped = std::min(level, 15.0);
    const int lo = int(capped);
    const int hi = std::min(lo + 1, 15);
    const double f = capped - lo;
    double scale = LevelScales[lo] * (1 - f) + LevelScales[hi] * f;
    if (level > 15) scale *= std::pow(1.3, level - 15);
    return scale;
}

// The level whose log scale is q (the scale rises strictly with the level).
double LevelOfLogScale(double q) {
    double lo = MinRateLevel, hi = MaxRateLevel;
    if (q <= LevelLogScale(lo)) return lo;
    if (q >= LevelLogScale(hi)) return hi;
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        (LevelLogScale(mid) < q ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

// The x in [lo, hi] where a falling f crosses target (lo or hi when it does not).
template <typename F>
double Solve(double lo, double hi, double target, F f) {
    if (f(lo) <= target) return lo;
    if (f(hi) >= target) return hi;
    for (int i = 0; i < 50; ++i) {
        const double mid = (lo + hi) / 2;
        (f(mid) > target ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

} // namespace

void LevelToLambda(double level, int *intLevel, float *lambda) {
    // Past level 15 only the rate weight keeps growing, so a rate target
    // below what the coarsest quantiser gives can still be approached; below
    // level 0 only the weight keeps shrinking.
    level = std::clamp(level, MinRateLevel, MaxRateLevel);
    const double step = Scale(level) * 1.6;
    *intLevel = int(std::lround(std::clamp(level, 0.0, 15.0)));
    *lambda = float(0.15 * step * step);
}

double LevelLogScale(double level) {
    return std::log2(Scale(level));
}

bool WriteFirstPassStats(const std::string &path, const FirstPassStats &stats, std::string *error) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        *error = path + ": cannot create the statistics file";
        return false;
    }
    fprintf(f, "%s\nsize %u %u\nslope %.6f\nframes %zu\n", StatsMagic, stats.Width, stats.Height,
            stats.Slope, stats.Frames.size());
    for (const FirstPassFrame &fr : stats.Frames)
        fprintf(f, "%c %.4f %u\n", fr.Key ? 'K' : 'P', fr.Level, fr.Bytes);
    if (fclose(f) != 0) {
        remove(path.c_str());
        *error = path + ": write error";
        return false;
    }
    return true;
}

bool ReadFirstPassStats(const std::string &path, FirstPassStats *stats, std::string *error) {
    FILE *f = fopen(path.c_str(), "r");
    if (!f) {
        *error = path + ": cannot open the statistics file";
        return false;
    }
    char magic[64] = {};
    unsigned w = 0, h = 0;
    size_t count = 0;
    double slope = 0;
    bool ok = fgets(magic, sizeof magic, f) &&
              std::string(magic) == std::string(StatsMagic) + "\n" &&
              fscanf(f, "size %u %u slope %lf frames %zu", &w, &h, &slope, &count) == 4 &&
              count > 0 && count <= 100000000 && slope > 0.05 && slope < 10;
    FirstPassStats s;
    s.Width = w;
    s.Height = h;
    s.Slope = slope;
    for (size_t i = 0; ok && i < count; ++i) {
        char kind = 0;
        FirstPassFrame fr;
        ok = fscanf(f, " %c %lf %u", &kind, &fr.Level, &fr.Bytes) == 3 &&
             (kind == 'K' || kind == 'P') && fr.Level >= MinRateLevel && fr.Level <= MaxRateLevel;
        fr.Key = kind == 'K';
        s.Frames.push_back(fr);
    }
    fclose(f);
    if (!ok) {
        *error = path + ": not first-pass statistics of velkenc";
        return false;
    }
    *stats = std::move(s);
    return true;
}

RateControl::RateControl(const RateControlOptions &options) : o_(options) {
    const double fps = o_.Fps > 0 ? o_.Fps : 30;
    window_ = std::max(1u, uint32_t(std::lround(fps)));
    frameBudget_ = o_.BitrateKbps ? o_.BitrateKbps * 1000.0 / 8 / fps : 0;
    // At rates near the floor the frames' fixed costs shrink with them
    // (rows of one type, offsets in fill batches).
    fixed_ = std::max(o_.FloorBytes, frameBudget_ > 0 ? std::min(o_.FixedBytes, 0.5 * frameBudget_)
                                                      : o_.FixedBytes);
    // A rate can take levels below 0 (finer rate weights) from the start.
    if (frameBudget_ > 0) peakLevel_ = MinRateLevel;
    peakBytes_ = o_.MaxRateKbps ? o_.MaxRateKbps * 1000.0 / 8 : 0;
    constantLevel_ = (100 - std::clamp(o_.Quality, 0, 100)) * 15.0 / 100;
    o_.KeyInterval = std::max(1u, o_.KeyInterval);
    lastLevel_[0] = lastLevel_[1] = 8;
    if (o_.Stats && frameBudget_ > 0 && !o_.Stats->Frames.empty()) {
        // The one level (finer for key frames) at which the whole movie takes
        // the budget, from what every frame took at its first-pass level:
        // constant quality at the wanted size.
        const std::vector<FirstPassFrame> &fr = o_.Stats->Frames;
        slope_ = o_.Stats->Slope;
        const double floor = fixed_;
        // Key frames are finer the more the frames after them get for
        // free by predicting from them: the ratio of key to inter frame
        // sizes at one level says how much.
        auto at = [&](const FirstPassFrame &f, double level) {
            const double above = std::max(1.0, double(f.Bytes) - floor);
            return above * std::exp2(-slope_ * (LevelLogScale(level) - LevelLogScale(f.Level)));
        };
        double keyBytes = 0, interBytes = 0, keys = 0, inters = 0;
        for (const FirstPassFrame &f : fr) {
            (f.Key ? keyBytes : interBytes) += at(f, 8);
            (f.Key ? keys : inters) += 1;
        }
        if (keys > 0 && inters > 0 && interBytes > 0) {
            const double ratio = (keyBytes / keys) / (interBytes / inters);
            keyOffset_ = std::clamp(KeyOffset + 0.75 * (std::log2(ratio) - 2), KeyOffset, 5.0);
        }
        // Key frames are coded at level 0 or coarser (LeastLevel), so they
        // are planned no finer: a plan that gave one a size it cannot take
        // would leave the other frames a share too small for the rest.
        auto levelAt = [&](const FirstPassFrame &f, double common) {
            return std::clamp(common - (f.Key ? keyOffset_ : 0), f.Key ? 0.0 : MinRateLevel,
                              MaxRateLevel);
        };
        auto bytesAt = [&](const FirstPassFrame &f, double common) {
            const double level = levelAt(f, common);
            const double above = std::max(1.0, double(f.Bytes) - floor);
            return floor +
                   above * std::exp2(-slope_ * (LevelLogScale(level) - LevelLogScale(f.Level)));
        };
        auto total = [&](double shift) {
            double t = 0;
            for (const FirstPassFrame &f : fr) t += bytesAt(f, shift);
            return t;
        };
        const double budget = frameBudget_ * double(fr.size());
        planLevel_ = Solve(MinRateLevel, MaxRateLevel + keyOffset_, budget, total);
        for (const FirstPassFrame &f : fr) {
            plan_.push_back(bytesAt(f, planLevel_));
            planLevels_.push_back(levelAt(f, planLevel_));
        }
        // A key frame takes at least several frames' budget (within a
        // quarter of the movie's): everything after it is built on it. The
        // other frames share what is left at one level.
        const double keyFloor = std::min(8 * frameBudget_, 0.25 * budget);
        double keyTotal = 0, raised = 0;
        for (size_t i = 0; i < fr.size(); ++i)
            if (fr[i].Key && plan_[i] < keyFloor) {
                const double above = std::max(1.0, double(fr[i].Bytes) - floor);
                const double level =
                    LevelOfLogScale(LevelLogScale(fr[i].Level) -
                                    std::log2(std::max(1.0, keyFloor - floor) / above) / slope_);
                planLevels_[i] = std::max(level, 0.0);
                plan_[i] = level >= 0 ? keyFloor : bytesAt(fr[i], keyOffset_);
                ++raised;
            }
        if (raised > 0) {
            for (size_t i = 0; i < fr.size(); ++i)
                if (fr[i].Key) keyTotal += plan_[i];
            auto inter = [&](double common) {
                double t = 0;
                for (const FirstPassFrame &f : fr)
                    if (!f.Key) t += bytesAt(f, common);
                return t;
            };
            const double level =
                Solve(MinRateLevel, MaxRateLevel, std::max(0.0, budget - keyTotal), inter);
            for (size_t i = 0; i < fr.size(); ++i)
                if (!fr[i].Key) {
                    plan_[i] = bytesAt(fr[i], level);
                    planLevels_[i] = level;
                }
        }
        for (double p : plan_) planRest_ += p;
    }
}

double RateControl::ModelBytes(bool key, double level) const {
    return fixed_ + std::exp2(intercept_[key] - slope_ * LevelLogScale(level));
}

double RateControl::LevelForBytes(bool key, double bytes) const {
    const double above = bytes - fixed_;
    if (above <= 1) return MaxRateLevel;
    return LevelOfLogScale((intercept_[key] - std::log2(above)) / slope_);
}

// One pass: the level at which the model says the frames still to come take
// what is left of the budget (over the rest of the movie when its length is
// known, else over the next two seconds).
double RateControl::AverageLevel(bool key) const {
    const double horizon = 2.0 * window_;
    const double rest = o_.TotalFrames > frame_ ? double(o_.TotalFrames - frame_) : horizon;
    const double left = o_.TotalFrames > frame_ ? frameBudget_ * o_.TotalFrames - spent_
                                                : frameBudget_ * (frame_ + horizon) - spent_;
    const double keys = KeysToCome(key, rest);
    // Unknown kinds: an inter frame takes about a quarter of a key frame.
    const double keyIntercept = known_[1] ? intercept_[1] : intercept_[0] + 2;
    const double interIntercept = known_[0] ? intercept_[0] : intercept_[1] - 2;
    auto total = [&](double level) {
        const double kb = std::exp2(keyIntercept - slope_ * LevelLogScale(level - KeyOffset));
        const double ib = std::exp2(interIntercept - slope_ * LevelLogScale(level));
        return rest * fixed_ + keys * kb + (rest - keys) * ib;
    };
    const double level = Solve(MinRateLevel + KeyOffset, MaxRateLevel, left, total);
    return key ? level - KeyOffset : level;
}

// Key frames among the rest, this one included: where the movie's length is
// known, those the interval puts there; else one per interval. (A fraction
// of one that never comes is priced at every finer level the frames could
// take, and held a short movie's frames coarser than its rate allowed.) A
// first pass keeps the fraction: the second passes planned from it came
// out 0.1-0.2 dB better on the clips measured.
double RateControl::KeysToCome(bool key, double rest) const {
    if (o_.TotalFrames <= frame_ || o_.FirstPass)
        return std::min(rest, (key ? 1.0 : 0.0) + (rest - 1) / o_.KeyInterval);
    const uint64_t next = uint64_t(key || !committed_[1] ? frame_ : lastKey_) + o_.KeyInterval;
    const uint64_t scheduled =
        next < o_.TotalFrames ? 1 + (o_.TotalFrames - 1 - next) / o_.KeyInterval : 0;
    return (key ? 1.0 : 0.0) + double(scheduled);
}

// What the frame should take in one pass: an equal part of what is left
// (over the rest of the movie, or the next two seconds), several for a key
// frame.
double RateControl::Share(bool key) const {
    const double horizon = 2.0 * window_;
    const double rest = o_.TotalFrames > frame_ ? double(o_.TotalFrames - frame_) : horizon;
    const double left = o_.TotalFrames > frame_ ? frameBudget_ * o_.TotalFrames - spent_
                                                : frameBudget_ * (frame_ + horizon) - spent_;
    const double keyWeight = std::min(8.0, 1 + 0.25 * rest);
    const double each = std::max(left, o_.FloorBytes * rest) / (rest - 1 + keyWeight);
    // A frame near the end does not take all that is left at once.
    return std::min(key ? keyWeight * each : each, (key ? 16.0 : 4.0) * frameBudget_);
}

// Second pass: the frame's planned level, shifted so that what the frames
// to come take makes up for what the coded ones took beyond their plan.
double RateControl::PlannedLevel(bool key) const {
    if (frame_ >= plan_.size()) return AverageLevel(key);
    // A key frame where the first pass had none keeps the common level.
    const double base = key == o_.Stats->Frames[frame_].Key ? planLevels_[frame_]
                                                            : planLevel_ - (key ? keyOffset_ : 0);
    return LevelOfLogScale(LevelLogScale(base) - std::log2(PlanFactor()) / slope_);
}

// Second pass: how much more (or less) than planned beyond their fixed
// costs the frames to come take so that the movie ends on its budget.
double RateControl::PlanFactor() const {
    const double rest = double(plan_.size() - frame_);
    const double over = spent_ - planned_;
    const double above = planRest_ - rest * fixed_;
    if (above <= 1) return 1;
    const double factor = std::clamp((above - over) / above, 1.0 / 16, 64.0);
    // Near the end a deficit would fall on a few frames: none takes more
    // than four frames' budget for it.
    const double plan = plan_[frame_] - fixed_;
    if (factor <= 1 || plan <= 1) return factor;
    return std::min(factor, std::max(1.0, (4 * frameBudget_ - fixed_) / plan));
}

// One pass: whether a frame of these bytes puts the movie ahead of its
// budget so far, what key frames took beyond one frame's budget aside; in
// the last second of a movie that excess is to be made up, not spent.
bool RateControl::Overspends(double bytes) const {
    double excess = keyExcess_;
    if (o_.TotalFrames > frame_)
        excess *= std::min(1.0, double(o_.TotalFrames - frame_ - 1) / double(window_));
    return spent_ + bytes > frameBudget_ * (frame_ + 1) + excess;
}

double RateControl::StartLevel(bool key) {
    attempts_ = 0;
    double level;
    if (frameBudget_ <= 0)
        level = constantLevel_ - (key ? KeyOffset : 0);
    else if (!plan_.empty())
        level = PlannedLevel(key);
    else if (!committed_[key] && !committed_[0])
        level = 8;
    else if (!committed_[key])
        level = AverageLevel(key);
    else {
        // The model is a local one, and sizes do not follow the level
        // smoothly (whole areas flip between unchanged and coded): the level
        // moves a step a frame, key frames with the inter frames.
        // Larger steps when the last frame was far off its share.
        const double base = key && committed_[0] ? lastLevel_[0] - KeyOffset : lastLevel_[key];
        const double step =
            1.0 + 2.0 * std::min(1.0, std::fabs(std::log2(std::max(lastRatio_, 1e-3))));
        level = std::clamp(AverageLevel(key), base - step, base + step);
    }
    return std::clamp(std::max(level, LeastLevel(key)), MinRateLevel, MaxRateLevel);
}

// Below level 0 only the rate weight shrinks: a key frame there would take
// from every frame after it for little more quality, so only the others go.
double RateControl::LeastLevel(bool key) const {
    return key ? std::max(peakLevel_, 0.0) : peakLevel_;
}

double RateControl::PeakBudget(size_t frameBytes, const std::deque<size_t> &futureAudio,
                               double *left) const {
    (void)frameBytes;
    // Every window holding this frame must fit: what its earlier frames
    // took, the coming frames' known audio and fixed video costs (their
    // floor alone leaves too little to the frames that follow). Within that a
    // frame takes its fair share plus a quarter of the slack, so the slack
    // never runs out at once.
    *left = std::numeric_limits<double>::infinity();
    for (uint32_t e = 0; e < window_; ++e) {
        // The window of frames f - (window-1-e) .. f + e.
        double used = 0;
        const size_t back = std::min<size_t>(recent_.size(), window_ - 1 - e);
        for (size_t i = recent_.size() - back; i < recent_.size(); ++i) used += double(recent_[i]);
        for (uint32_t k = 1; k <= e; ++k)
            used += (k <= futureAudio.size() ? double(futureAudio[k - 1]) : 0.0) + fixed_ + 1;
        *left = std::min(*left, peakBytes_ - used);
    }
    const double fair = peakBytes_ / window_;
    return std::min(*left, fair + 0.25 * std::max(0.0, *left - fair));
}

RateControl::Verdict RateControl::Check(double level, bool key, size_t videoBytes,
                                        size_t frameBytes, const std::deque<size_t> &futureAudio) {
    Verdict v;
    ++attempts_;
    const double bytes = double(videoBytes);
    if (frameBudget_ > 0) {
        // Far off its share: code it again. The first frame of a kind
        // searches its level in a shrinking bracket; later frames take one
        // bounded step, and only when far off.
        const bool planned = plan_.size() > frame_;
        if (attempts_ == 1) {
            firstOfKind_ = !committed_[key] && !planned;
            below_ = MinRateLevel;
            above_ = MaxRateLevel;
        }
        // A planned frame's share includes its part of the catching up,
        // or the check would undo what the level asked for.
        const double share =
            planned ? fixed_ + (plan_[frame_] - fixed_) * PlanFactor() : Share(key);
        // A frame at the floor says only that the level may be finer.
        const bool informative = bytes - o_.FloorBytes >= 32;
        const double ratio = std::max(1.0, bytes - fixed_) / std::max(1.0, share - fixed_);
        double next = informative
                          ? LevelOfLogScale(LevelLogScale(level) + std::log2(ratio) / slope_)
                          : level - 4;
        bool far;
        uint32_t tries;
        if (firstOfKind_) {
            far = bytes > 1.25 * share || bytes < 0.8 * share;
            tries = 5;
        } else if (planned && key) {
            // A planned key frame holds a large part of the budget, which
            // the frames after it may not be able to make up for (a scroll
            // or a still picture costs the same at any level): near its plan.
            far = bytes > 1.1 * share || bytes < 0.9 * share;
            tries = 4;
        } else {
            // One pass: a large frame is coded again only when it puts the
            // movie ahead of its budget (key frames' excess aside). Frames
            // that copy keep what they copy; a finer level first refreshes
            // all of it, and undoing that every frame would hold the level
            // where it is.
            const bool ahead = planned || Overspends(bytes);
            far = (bytes > 2.0 * share && ahead) || (bytes < 0.4 * share && informative);
            // A planned frame's level comes from one first-pass size, which
            // says little when that frame was near the floor.
            tries = planned ? 2 : 1;
        }
        // The movie's budget is a limit whatever the plan: a frame that
        // leaves the frames after it less than the floor is coded coarser.
        if (o_.TotalFrames > frame_ && bytes > share) {
            const double left = frameBudget_ * o_.TotalFrames - spent_;
            const double after = double(o_.TotalFrames - frame_ - 1) * o_.FloorBytes;
            if (bytes > left - after) {
                far = true;
                tries = std::max(tries, 4u);
            }
        }
        if (bytes > share)
            below_ = std::max(below_, level);
        else
            above_ = std::min(above_, level);
        // One pass: codings on both sides of the share, both far from it (a
        // copied picture refreshed or not), and the level between is tried.
        if (!firstOfKind_ && !planned && below_ > MinRateLevel && above_ < MaxRateLevel)
            tries = std::max(tries, 3u);
        const double reach = firstOfKind_ || (planned && key) ? 6.0 : 3.0;
        next = std::clamp(next, level - reach, level + reach);
        if (next <= below_ || next >= above_) next = (below_ + above_) / 2;
        next = std::clamp(std::max(next, LeastLevel(key)), MinRateLevel, MaxRateLevel);
        if (level >= MaxRateLevel && !key && bytes > share &&
            spent_ + bytes > frameBudget_ * (frame_ + 1)) {
            // Even the coarsest level is over and the movie is behind its
            // budget: this frame repeats the previous picture, and the next
            // one has the bytes to move.
            v.Accept = false;
            v.Repeat = true;
            return v;
        }
        // How many doublings the coding is off its share.
        const double miss = std::fabs(std::log2(std::max(1.0, bytes) / std::max(1.0, share)));
        if (attempts_ == 1 || (!returning_ && miss < closest_.Miss))
            closest_ = {level, miss, bytes};
        if (attempts_ == 1) returning_ = false;
        if (!returning_ && attempts_ <= tries && far && std::fabs(next - level) >= 0.25) {
            if (!retry_.Bytes && informative) retry_ = {level, videoBytes};
            v.Accept = false;
            v.NextLevel = next;
            return v;
        }
        // Out of tries and still far, where an earlier coding came much
        // closer (a step that refreshed a whole copied picture): that one
        // is coded again and kept, unless it is the larger one and would
        // put the movie ahead of its budget.
        const bool affordable = closest_.Bytes < bytes || !Overspends(closest_.Bytes);
        if (!returning_ && far && closest_.Miss < miss - 1 && affordable) {
            returning_ = true;
            v.Accept = false;
            v.NextLevel = closest_.Level;
            return v;
        }
    }
    if (peakBytes_ > 0) {
        double left;
        const double budget = PeakBudget(frameBytes, futureAudio, &left);
        if (double(frameBytes) > budget) {
            if (level >= MaxRateLevel) {
                // Still over what the window can take: repeat the previous
                // picture (all blocks unchanged), which costs next to nothing,
                // or predict a key frame from it.
                const bool over = double(frameBytes) > left;
                v.Repeat = over && !key;
                v.Demote = over && key && frame_ > 0;
                v.Accept = !v.Repeat && !v.Demote;
                return v;
            }
            const double over = budget > 0 ? double(frameBytes) / budget : 16.0;
            v.Accept = false;
            v.NextLevel = std::min(MaxRateLevel, level + std::max(1.0, 2.0 * std::log2(over)));
            return v;
        }
    }
    return v;
}

void RateControl::LearnSlope(double levelA, size_t bytesA, double levelB, size_t bytesB) {
    const double dq = LevelLogScale(levelB) - LevelLogScale(levelA);
    const double a = double(bytesA) - fixed_, b = double(bytesB) - fixed_;
    if (std::fabs(dq) < 0.1 || a < 16 || b < 16) return;
    const double s = std::clamp(std::log2(a / b) / dq, 0.3, 3.0);
    slopeSamples_ += 1;
    slope_ += (s - slope_) / std::min(slopeSamples_ + 1.0, 16.0);
}

void RateControl::Commit(double level, bool key, size_t videoBytes, size_t frameBytes) {
    if (retry_.Bytes && frameBudget_ > 0) LearnSlope(retry_.Level, retry_.Bytes, level, videoBytes);
    retry_ = {};
    const double above = std::max(1.0, double(videoBytes) - fixed_);
    const double intercept = std::log2(above) + slope_ * LevelLogScale(level);
    const double weight = known_[key] ? (key ? 0.6 : 0.4) : 1.0;
    intercept_[key] += weight * (intercept - intercept_[key]);
    known_[key] = true;
    committed_[key] = true;
    lastLevel_[key] = level;
    if (key) lastKey_ = frame_;
    if (frameBudget_ > 0 && plan_.size() <= frame_)
        lastRatio_ = double(videoBytes) / std::max(1.0, Share(key));
    spent_ += double(videoBytes);
    if (key) keyExcess_ += std::max(0.0, double(videoBytes) - frameBudget_);
    if (frame_ < plan_.size()) {
        planned_ += plan_[frame_];
        planRest_ -= plan_[frame_];
    }
    ++frame_;
    // Later frames start near the level the cap needed, relaxing slowly.
    if (peakBytes_ > 0) peakLevel_ = std::max(frameBudget_ > 0 ? MinRateLevel : 0.0, level - 0.25);
    if (recent_.size() + 1 >= window_ && !recent_.empty()) recent_.pop_front();
    if (window_ > 1) recent_.push_back(frameBytes);
}

} // namespace velk

// The rate controller against a coder model whose frame sizes follow the
// level with a per-frame complexity: the average rate lands on target over
// the whole movie for steady, rising and cut-ridden content, one pass and
// two passes; the peak cap holds in every window; statistics files round-trip
// and bad ones are refused.
#include "encoder/rate_control.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <vector>

namespace velk {
namespace {

// Plays the encoder's part against the rate controller, with a formula in place of real coding.
// Drive asks for a start level, lets ModelCoder turn level and complexity into a size, follows the
// verdicts of Check until the frame is settled, and then reports it with Commit. The tests judge
// the totals, level spread and largest window it returns, and two-pass runs hand the first run's
// statistics to the second through the options. This floor is shared by the model and the
// controller's FloorBytes, so both count the same fixed cost per frame.
constexpr double Floor = 300;

// Bytes of frame i at a level: the floor plus complexity * step^-1.3, key
// frames four times an inter frame of the same complexity.
struct ModelCoder {
    std::function<double(uint32_t)> Complexity;
    // Optional: sizes that depend on what was committed before.
    std::function<double(uint32_t, bool, double)> Sized = nullptr;
    std::function<void(bool, double)> Committed = nullptr;
    double Bytes(uint32_t frame, bool key, double level) const {
        if (Sized) return Sized(frame, key, level);
        return Floor + Complexity(frame) * (key ? 4 : 1) * std::exp2(-1.3 * LevelLogScale(level));
    }
};

struct Outcome {
    double Bytes = 0;     // video over the movie
    double MaxWindow = 0; // largest one-second window of frame packets
    FirstPassStats Stats;
};

Outcome Drive(const ModelCoder &coder, RateControlOptions o, uint32_t frames,
              uint32_t keyInterval) {
    o.TotalFrames = frames;
    o.KeyInterval = keyInterval;
    o.FloorBytes = Floor;
    RateControl rc(o);
    Outcome run;
    std::deque<size_t> packets, noAudio;
    double window = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        bool key = f % keyInterval == 0;
        double level = rc.StartLevel(key);
        size_t bytes = 0;
        for (int attempt = 0;; ++attempt) {
            EXPECT_LT(attempt, 40) << "frame " << f << " never accepted";
            bytes = size_t(coder.Bytes(f, key, level));
            const RateControl::Verdict v = rc.Check(level, key, bytes, bytes, noAudio);
            if (v.Accept || attempt >= 40) break;
            if (v.Repeat) {
                bytes = size_t(Floor);
                break;
            }
            if (v.Demote) {
                key = false;
                level = rc.StartLevel(key);
                continue;
            }
            EXPECT_GE(v.NextLevel, MinRateLevel);
            EXPECT_LE(v.NextLevel, MaxRateLevel);
            level = v.NextLevel;
        }
        rc.Commit(level, key, bytes, bytes);
        if (coder.Committed) coder.Committed(key, level);
        run.Bytes += double(bytes);
        run.Stats.Frames.push_back({key, level, uint32_t(bytes)});
        packets.push_back(bytes);
        window += double(bytes);
        if (packets.size() > rc.Window()) {
            window -= double(packets.front());
            packets.pop_front();
        }
        run.MaxWindow = std::max(run.MaxWindow, window);
    }
    run.Stats.Slope = rc.Slope();
    return run;
}

TEST(RateControl, AverageRateOverTheWholeMovie) {
    struct Case {
        const char *Name;
        std::function<double(uint32_t)> Complexity;
    } cases[] = {
        {"steady", [](uint32_t) { return 60000.0; }},
        {"rising", [](uint32_t f) { return 5000.0 + 900.0 * f; }},
        {"cuts", [](uint32_t f) { return (f / 40) % 2 ? 150000.0 : 8000.0; }},
        {"fade out", [](uint32_t f) { return 200000.0 / (1 + f * 0.1); }},
    };
    for (const Case &c : cases)
        // 20000 kbit/s is finer than the finest quantiser: only the rate
        // weight below level 0 gets there.
        for (uint32_t kbps : {100u, 400u, 2000u, 20000u})
            for (int passes = 1; passes <= 2; ++passes) {
                RateControlOptions o;
                o.Fps = 30;
                o.BitrateKbps = kbps;
                const ModelCoder coder{c.Complexity};
                const uint32_t frames = 240;
                Outcome first = Drive(coder, o, frames, 90);
                Outcome run = first;
                if (passes == 2) {
                    o.Stats = &first.Stats;
                    run = Drive(coder, o, frames, 90);
                }
                const double target = kbps * 1000.0 / 8 / 30 * frames;
                EXPECT_NEAR(run.Bytes / target, 1.0, 0.05)
                    << c.Name << " at " << kbps << " kbit/s, " << passes << " pass(es)";
            }
}

// A scroll: each frame copies the picture and adds a strip of new content.
// The copy keeps the quality it was coded at, so a level finer than the
// finest so far first recodes the picture: what it gains over the finest,
// or in one pass all of it (blocks that switch from copied to coded, where
// a frame is either far over or far under its share); coarser levels cost
// only the strip. Sizes jump with the level, and the rate still has to land.
TEST(RateControl, CopiedPicturesStillReachTheirRate) {
    struct Case {
        bool Whole;
        uint32_t Kbps;
        int Passes;
    };
    std::vector<Case> cases;
    for (uint32_t kbps : {100u, 200u, 400u, 1000u})
        for (int passes = 1; passes <= 2; ++passes) cases.push_back({false, kbps, passes});
    for (uint32_t kbps : {100u, 200u, 400u}) cases.push_back({true, kbps, 1});
    for (const Case &c : cases) {
        double finest = MaxRateLevel;
        auto size = [](double level) { return std::exp2(-1.3 * LevelLogScale(level)); };
        ModelCoder coder;
        coder.Sized = [&](uint32_t, bool key, double level) {
            const double picture = 400000 * size(level), strip = 10000 * size(level);
            if (key) return Floor + picture;
            const double refresh = c.Whole ? picture : picture - 400000 * size(finest);
            return Floor + strip + (level < finest ? refresh : 0.0);
        };
        coder.Committed = [&](bool key, double level) {
            finest = key ? level : std::min(finest, level);
        };
        RateControlOptions o;
        o.Fps = 30;
        o.BitrateKbps = c.Kbps;
        const uint32_t frames = 60;
        Outcome run = Drive(coder, o, frames, 300);
        if (c.Passes == 2) {
            const Outcome first = run;
            o.Stats = &first.Stats;
            finest = MaxRateLevel;
            run = Drive(coder, o, frames, 300);
        }
        const double target = c.Kbps * 1000.0 / 8 / 30 * frames;
        EXPECT_NEAR(run.Bytes / target, 1.0, 0.05)
            << c.Kbps << " kbit/s, " << c.Passes << " pass(es), whole refresh " << c.Whole;
    }
}

// A movie shorter than the key interval has no key frame to come after its
// first. Near-lossless content, whose size grows slowly below level 0,
// ended 10% short of its rate in one pass when the frames were held at a
// level that kept room for a fraction of a key frame that never came.
TEST(RateControl, NoRoomKeptForKeyFramesTheIntervalWillNotBring) {
    struct Case {
        double Growth; // of the sizes below level 0, against the -1.3 above
        uint32_t Kbps;
    } cases[] = {{0.3, 4000}, {0.6, 8000}};
    for (const Case &c : cases) {
        ModelCoder coder;
        coder.Sized = [&c](uint32_t, bool key, double level) {
            const double fine = std::max(0.0, -LevelLogScale(level));
            const double size =
                std::exp2(-1.3 * LevelLogScale(std::max(level, 0.0)) + c.Growth * fine);
            return Floor + (key ? 100000 : 8000) * size;
        };
        RateControlOptions o;
        o.Fps = 30;
        o.BitrateKbps = c.Kbps;
        const uint32_t frames = 60;
        const Outcome run = Drive(coder, o, frames, 300);
        const double target = c.Kbps * 1000.0 / 8 / 30 * frames;
        EXPECT_NEAR(run.Bytes / target, 1.0, 0.02) << c.Kbps << " kbit/s";
    }
}

// Key frames stop at level 0. A first pass whose key frame was coarse and
// whose sizes fall steeply with the level would plan that key frame at a
// finer level, and a size, than it can take, leaving the other frames
// next to nothing: a scroll's second pass ended 67% short. The key frame
// here is near-lossless at its first-pass level and cannot take more.
TEST(RateControl, SecondPassPlansKeyFramesNoFinerThanTheyAreCoded) {
    FirstPassStats stats;
    stats.Width = 640;
    stats.Height = 480;
    stats.Slope = 2.2;
    stats.Frames.push_back({true, 3.5, 96000});
    for (int i = 1; i < 60; ++i) stats.Frames.push_back({false, -5.5, 15000});
    ModelCoder coder;
    coder.Sized = [](uint32_t, bool key, double level) {
        if (key)
            return std::min(
                100000.0, 96000.0 * std::exp2(-2.2 * (LevelLogScale(level) - LevelLogScale(3.5))));
        return Floor + 1500.0 * std::exp2(-1.3 * LevelLogScale(level));
    };
    RateControlOptions o;
    o.Fps = 30;
    o.BitrateKbps = 3500;
    o.Stats = &stats;
    const Outcome second = Drive(coder, o, 60, 300);
    EXPECT_NEAR(second.Bytes / (3500 * 1000.0 / 8 / 30 * 60), 1.0, 0.05);
}

// The first pass's sizes are a forecast: when the last frames turn out far
// larger than it said, the second pass still ends within its budget.
TEST(RateControl, SecondPassEndsWithinBudgetWhenTheForecastIsWrong) {
    const ModelCoder forecast{[](uint32_t) { return 8000.0; }};
    const ModelCoder actual{[](uint32_t f) { return f >= 55 ? 2000000.0 : 8000.0; }};
    for (uint32_t kbps : {100u, 400u, 2000u}) {
        RateControlOptions o;
        o.Fps = 30;
        o.BitrateKbps = kbps;
        const Outcome first = Drive(forecast, o, 60, 300);
        o.Stats = &first.Stats;
        const Outcome second = Drive(actual, o, 60, 300);
        const double target = kbps * 1000.0 / 8 / 30 * 60;
        EXPECT_LT(second.Bytes / target, 1.05) << kbps << " kbit/s";
    }
}

TEST(RateControl, TwoPassesSpendBitsWhereOnePassCannotSeeThem) {
    // A quiet first half and a busy second half: one pass spends early what
    // the busy part needs; the second pass keeps one level for the movie.
    const ModelCoder coder{[](uint32_t f) { return f < 150 ? 4000.0 : 120000.0; }};
    RateControlOptions o;
    o.Fps = 30;
    o.BitrateKbps = 300;
    const Outcome first = Drive(coder, o, 300, 300);
    o.Stats = &first.Stats;
    const Outcome second = Drive(coder, o, 300, 300);
    auto spread = [](const Outcome &r) {
        double lo = 1e9, hi = -1e9;
        // Starting at 1 leaves out frame 0, the single key frame in 300 frames at this interval,
        // so the spread compares inter frames alone.
        for (size_t i = 1; i < r.Stats.Frames.size(); ++i) {
            lo = std::min(lo, r.Stats.Frames[i].Level);
            hi = std::max(hi, r.Stats.Frames[i].Level);
        }
        return hi - lo;
    };
    EXPECT_LT(spread(second), 1.0);
    EXPECT_GT(spread(first), spread(second));
}

TEST(RateControl, PeakCapHoldsInEveryWindow) {
    const ModelCoder coder{[](uint32_t f) { return f % 50 < 5 ? 400000.0 : 30000.0; }};
    for (uint32_t avg : {0u, 200u}) {
        RateControlOptions o;
        o.Fps = 25;
        o.Quality = 95;
        o.BitrateKbps = avg;
        o.MaxRateKbps = 300;
        const Outcome run = Drive(coder, o, 200, 100);
        EXPECT_LE(run.MaxWindow, 300 * 1000.0 / 8) << "average " << avg;
        // The lower bound, 18750 of the 37500 bytes allowed, catches a controller that keeps the
        // cap by starving the movie.
        EXPECT_GT(run.MaxWindow, 0.5 * 300 * 1000.0 / 8) << "average " << avg;
    }
}

TEST(RateControl, StatisticsFile) {
    const std::string path = velk::test::TempPath("stats.txt");
    FirstPassStats s;
    s.Width = 352;
    s.Height = 288;
    s.Slope = 1.25;
    s.Frames = {{true, 3.5, 12000}, {false, 5.25, 800}, {false, -2.0, 1}};
    std::string error;
    ASSERT_TRUE(WriteFirstPassStats(path, s, &error)) << error;
    FirstPassStats back;
    ASSERT_TRUE(ReadFirstPassStats(path, &back, &error)) << error;
    EXPECT_EQ(back.Width, 352u);
    EXPECT_EQ(back.Height, 288u);
    EXPECT_NEAR(back.Slope, 1.25, 1e-6);
    ASSERT_EQ(back.Frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.Frames[i].Key, s.Frames[i].Key);
        EXPECT_NEAR(back.Frames[i].Level, s.Frames[i].Level, 1e-3);
        EXPECT_EQ(back.Frames[i].Bytes, s.Frames[i].Bytes);
    }
    // In order: an empty file, two frames announced but one listed, an unknown frame letter, and a
    // wrong first line.
    const char *bad[] = {"", "velk-first-pass 1\nsize 352 288\nslope 1.2\nframes 2\nK 3 100\n",
                         "velk-first-pass 1\nsize 352 288\nslope 1.2\nframes 1\nX 3 100\n",
                         "something else\n"};
    for (const char *text : bad) {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is read.
        std::ofstream(path) << text;
        EXPECT_FALSE(ReadFirstPassStats(path, &back, &error)) << text;
        EXPECT_NE(error.find("not first-pass statistics"), std::string::npos) << error;
    }
    remove(path.c_str());
    // With the file removed the read must fail too, but its message is left open.
    EXPECT_FALSE(ReadFirstPassStats(path, &back, &error));
}

} // namespace
} // namespace velk

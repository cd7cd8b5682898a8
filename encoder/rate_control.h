/* Rate control: chooses each frame's quantiser level (a fractional level,
 * turned into a quantiser and a rate weight by LevelToLambda) for constant
 * quality, for an average bit rate over the whole movie (one pass, or two
 * passes with the first pass's statistics), and under a peak rate over every
 * one-second window of frame packets.
 *
 * The encoder asks StartLevel for a frame, codes it, and hands the result to
 * Check, which either accepts it or names the level to code it again at (a
 * frame too large for the peak window, or far off its share of the average
 * budget). Commit records the accepted frame. One RateControl per movie, used
 * by one thread. Levels run from MinRateLevel (below 0 only the rate weight
 * keeps shrinking; key frames stop at 0) to MaxRateLevel (above 15 only the
 * weight keeps growing).
 *
 * An average rate is met to within a few percent wherever the content can
 * reach it: below the least a frame can cost (every block unchanged) or
 * above what the finest level spends (near-lossless), the movie ends up off
 * target.
 * First-pass statistics are plain text (see WriteFirstPassStats); reading
 * them fails with a message on a file that is not such statistics or does
 * not match the movie. */
#ifndef VELK_ENCODER_RATE_CONTROL_H
#define VELK_ENCODER_RATE_CONTROL_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace velk {

constexpr double MinRateLevel = -12.0;
constexpr double MaxRateLevel = 30.0;

// Level and rate weight of a fractional level.
void LevelToLambda(double level, int *intLevel, float *lambda);
// The quantiser step a level stands for, as log2 of its scale (0 at level 0).
double LevelLogScale(double level);

struct FirstPassFrame {
    bool Key = false;
    double Level = 0;   // the level it was coded at
    uint32_t Bytes = 0; // its video packet
};

struct FirstPassStats {
    uint32_t Width = 0, Height = 0;
    double Slope = 1.0; // d log2(bytes above the floor) / d LevelLogScale, negated
    std::vector<FirstPassFrame> Frames;
};

bool WriteFirstPassStats(const std::string &path, const FirstPassStats &stats, std::string *error);
bool ReadFirstPassStats(const std::string &path, FirstPassStats *stats, std::string *error);

struct RateControlOptions {
    double Fps = 30;
    int Quality = 70;         // 0-100, for constant quality
    uint32_t BitrateKbps = 0; // average video rate; 0 = constant quality
    uint32_t MaxRateKbps = 0; // peak over any one-second window of frame packets
    uint32_t TotalFrames = 0; // frames to come; 0 = unknown
    uint32_t KeyInterval = 300;
    double FloorBytes = 0; // least a frame's video can cost (every block unchanged)
    // The part of a frame's video that does not follow the level (types,
    // offsets, code trees): the size model's constant; FloorBytes at least.
    double FixedBytes = 0;
    const FirstPassStats *Stats = nullptr; // second pass: the first pass of the same movie
    bool FirstPass = false;                // gathering the statistics for a second
};

class RateControl {
  public:
    explicit RateControl(const RateControlOptions &options);

    // Frames per peak window (the frame rate, rounded).
    uint32_t Window() const { return window_; }
    bool CapsPeak() const { return peakBytes_ > 0; }
    // Whether a frame's level, or its acceptance, depends on the sizes of
    // the frames before it (not at constant quality without a peak cap).
    bool FollowsSizes() const { return frameBudget_ > 0 || peakBytes_ > 0; }

    double StartLevel(bool key);

    struct Verdict {
        bool Accept = true;
        double NextLevel = 0; // when not accepted
        // Not accepted, and even the coarsest level is too large: an inter
        // frame repeats the previous picture, a key frame (not the first)
        // is coded as an inter frame instead, the key frame postponed.
        bool Repeat = false;
        bool Demote = false;
    };
    // videoBytes: the video packet; frameBytes: the whole frame packet as
    // stored (audio, size words, padding). futureAudio: the frame-packet bytes
    // of audio already made for the coming frames, nearest first.
    Verdict Check(double level, bool key, size_t videoBytes, size_t frameBytes,
                  const std::deque<size_t> &futureAudio);

    void Commit(double level, bool key, size_t videoBytes, size_t frameBytes);

    // Slope between two codings of the same frame at two levels (first pass).
    void LearnSlope(double levelA, size_t bytesA, double levelB, size_t bytesB);
    double Slope() const { return slope_; }

  private:
    double ModelBytes(bool key, double level) const;
    double LevelForBytes(bool key, double bytes) const;
    double AverageLevel(bool key) const;
    double KeysToCome(bool key, double rest) const;
    double Share(bool key) const;
    double PlannedLevel(bool key) const;
    double PlanFactor() const;
    bool Overspends(double bytes) const;
    double LeastLevel(bool key) const;
    double PeakBudget(size_t frameBytes, const std::deque<size_t> &futureAudio, double *left) const;

    RateControlOptions o_;
    uint32_t window_ = 1;
    double frameBudget_ = 0; // average video bytes per frame
    double fixed_ = 0;       // the model's constant part of a frame
    double peakBytes_ = 0;
    double constantLevel_ = 0;
    double peakLevel_ = 0; // floor the peak cap has pushed the level to
    double slope_ = 1.1;
    // log2(bytes above the floor) + slope * LevelLogScale, per frame kind.
    double intercept_[2] = {0, 0};
    bool known_[2] = {false, false};
    bool committed_[2] = {false, false};
    double lastLevel_[2] = {0, 0};
    double slopeSamples_ = 0;
    struct {
        double Level = 0;
        size_t Bytes = 0;
    } retry_; // the rejected coding of the frame being coded
    struct {
        double Level = 0, Miss = 0, Bytes = 0;
    } closest_;              // the coding of this frame nearest its share
    bool returning_ = false; // this frame is being coded again at closest_
    uint32_t frame_ = 0;
    uint32_t lastKey_ = 0; // the last key frame committed
    uint32_t attempts_ = 0;
    bool firstOfKind_ = false;
    double lastRatio_ = 1;         // the last frame's bytes over its share
    double below_ = 0, above_ = 0; // levels this frame was found too fine / too coarse at
    double spent_ = 0;
    double keyExcess_ = 0;      // what key frames took beyond one frame's budget
    std::deque<size_t> recent_; // frame packets of the last window - 1 frames
    // Second pass: the planned bytes of every frame at the global level, and
    // what the frames coded so far were planned to take.
    std::vector<double> plan_, planLevels_;
    double planLevel_ = 0, planned_ = 0, planRest_ = 0;
    double keyOffset_ = 2; // how much finer key frames are than the others
};

} // namespace velk

#endif

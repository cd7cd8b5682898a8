/* The movie encoder as a whole: reads a Y4M source (or renders the built-in
 * test pattern), optional alpha Y4M and WAV tracks, codes every frame with
 * rate control and key-frame placement, interleaves the audio packets and
 * writes the movie. Used by velkenc and by the round-trip tests. */
#ifndef VELK_ENCODER_ENCODER_H
#define VELK_ENCODER_ENCODER_H

#include "encoder/rate_control.h"
#include "encoder/video/plane_coder.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velk {

struct AudioInput {
    std::string Path;
    uint32_t Id = 0;
    bool HasId = false;
};

enum class Preset { Fast, Medium, Slow };

struct EncoderOptions {
    std::string Input;  // Y4M path; "-" reads standard input
    std::string Output; // movie path
    std::string Alpha;  // optional alpha Y4M (C mono)
    std::vector<AudioInput> Audio;
    uint32_t AudioMode = 1;
    float AudioQuality = 0;        // target band SNR in dB; 0 = writer default
    uint32_t AudioBitrateKbps = 0; // per track; chooses the band SNR that meets it
    // Where the finished movie goes, as pieces to write in turn; null
    // writes Output with fopen.
    std::function<bool(std::span<const std::span<const uint8_t>> movie, std::string *error)>
        WriteOutput;
    // Where >= 0, the movie goes instead to this seekable file, open for
    // writing, as it is made (the caller closes it, and renames it into
    // place). It is cut to the movie's size.
    int OutputFile = -1;

    bool TestPattern = false;
    uint32_t PatternWidth = 320, PatternHeight = 240, PatternFrames = 90;
    bool PatternAlpha = false; // test pattern with its own alpha plane
    bool PatternTone = true;   // test pattern with a tone track

    bool Grayscale = false;
    char Revision = 'i';
    uint32_t ScaleMode = 0;
    uint32_t FpsNumerator = 0, FpsDenominator = 0; // 0: from the input

    int Quality = 70;         // 0-100, used when BitrateKbps is 0
    uint32_t BitrateKbps = 0; // average target
    uint32_t MaxRateKbps = 0; // peak over any one-second window
    uint32_t Pass = 0;        // 0 one pass; 1 writes StatsPath (Output optional); 2 reads it
    std::string StatsPath;
    double KeyIntervalSeconds = 10.0;
    bool SceneCuts = true;

    uint32_t Threads = 0; // 0: all cores
    Preset Speed = Preset::Medium;
    uint32_t MaxFrames = 0; // 0: all
};

struct PlaneQuality {
    double SquaredError = 0;
    uint64_t Samples = 0;
    double Psnr() const;
};

struct EncodeSummary {
    uint32_t Frames = 0, KeyFrames = 0;
    std::vector<float> AudioQualityDb; // the band SNR each track was coded at
    uint32_t Width = 0, Height = 0;
    uint64_t Bytes = 0, VideoBytes = 0, AudioBytes = 0;
    double Seconds = 0;         // wall time
    double FramesPerSecond = 0; // of the movie
    PlaneQuality Planes[4];     // Y, U, V, alpha
    double PeakKbps = 0;        // largest one-second window of frame packets (what --max-rate caps)
    BlockTypeStats Blocks;
    uint32_t AudioTracks = 0;
    double BitsPerPixel() const;
};

// Progress: frames done and total (0 when unknown).
using ProgressFn = std::function<void(uint32_t done, uint32_t total)>;

// Encodes as the options say. On failure returns false with a message, and
// leaves no output file behind.
bool EncodeMovie(const EncoderOptions &options, EncodeSummary *summary, std::string *error,
                 const ProgressFn &progress = nullptr);

// Writes a finished movie, its pieces in turn, to path (the default output).
bool WriteMovieFile(const std::string &path, std::span<const std::span<const uint8_t>> pieces,
                    std::string *error);

// Level and lambda for a quality of 0-100.
void QualityToLevel(double quality, int *level, float *lambda);

} // namespace velk

#endif

/* velkdec's pieces: the parsed options, the view of a decoded frame, and the
 * outputs the frame loop feeds (Y4M here; other formats plug in the same
 * way: an Output made from the options, fed every frame in range). */
#ifndef VELK_TOOLS_VELKDEC_H
#define VELK_TOOLS_VELKDEC_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velk/movie.h"

namespace velkdec {

struct Options {
    std::string Movie;                      // "-" = standard input
    uint64_t Offset = 0;                    // --offset: where the movie starts in its file
    std::string Y4m;                        // -o: colour planes as Y4M ("-" = standard output)
    std::string Alpha;                      // --alpha: alpha plane as monochrome Y4M
    uint32_t FirstFrame = 1, LastFrame = 0; // --frames A-B; 0 = to the end
    double StartSeconds = -1, DurationSeconds = -1; // --start, --duration; -1 = not given
    bool Quiet = false;
    bool Json = false;
    uint32_t OpenFlags = 0; // extra OpenMovie flags wanted by the outputs
    std::string Audio;      // --audio: one track's PCM as WAV ("-" = standard output)
    uint32_t Track = 0;     // --track: TrackId of that track
    std::string Png;        // --png: directory of converted frames as PNG
    std::string Rgb;        // --rgb: converted frames appended to one raw file
    uint32_t Layout = 2;    // --layout: SurfaceType of the conversion (Rgb24)
};

/* The current decoded frame at the file's size: luma and the chroma planes
 * by role (Cb = U, Cr = V), null for a grayscale movie; Alpha null unless
 * the movie has an alpha plane and it was asked for. */
struct FrameView {
    uint32_t Width, Height, ChromaWidth, ChromaHeight;
    uint32_t LumaPitch, ChromaPitch;
    const uint8_t *Y, *Cb, *Cr, *Alpha;
};
FrameView ViewOf(const Movie *movie);

class Output {
  public:
    virtual ~Output() = default;
    /* Called once after the movie opened. False with error set to stop. */
    virtual bool Begin(Movie *movie, std::string &error) = 0;
    /* Called for each frame in range, just after it was decoded. */
    virtual bool Frame(Movie *movie, uint32_t frame, std::string &error) = 0;
    /* Called once after the last frame; commits the output files. */
    virtual bool Finish(Movie *movie, std::string &error) = 0;
    /* Damage bits the output's own decoding met in the last frame given. */
    virtual uint32_t FrameDamage() const { return 0; }
};

/* Y4M outputs for -o and --alpha (none when not asked for). */
void AddY4mOutputs(const Options &options, std::vector<std::unique_ptr<Output>> &outputs);

/* The WAV output for --audio (none when not asked for). */
void AddWavOutput(const Options &options, std::vector<std::unique_ptr<Output>> &outputs);

/* The CopyToBuffer output for --png and --rgb (none when not asked for). */
void AddConvertedOutput(const Options &options, std::vector<std::unique_ptr<Output>> &outputs);
/* --layout: a family name (Rgb24, Bgrx32, Packed16, Yuy2, ...) or a code 1-15. */
bool ParseLayout(const char *text, uint32_t &type);
/* Whether a layout is one of the YUV layouts (no PNG can be made of it). */
bool IsYuvLayout(uint32_t type);
/* The layout's name as --layout takes it. */
const char *LayoutName(uint32_t type);
/* OpenMovie flags the layout needs (alpha planes for the alpha layouts). */
uint32_t LayoutOpenFlags(uint32_t type);

} // namespace velkdec

#endif

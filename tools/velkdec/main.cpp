/* velkdec: decodes a Velk movie through the engine and writes its frames.
 *
 *   velkdec MOVIE -o OUT.y4m [--alpha ALPHA.y4m] [--frames A-B] [--quiet]
 *
 * Frames are decoded in order from frame 1 (each predicts from the one
 * before) with OpenMovie, DecodeFrame and NextFrame; every output is fed
 * the frames in the asked range. Damaged packets are decoded as far as
 * they go, reported per frame, and make the exit code 2; every frame is
 * still written. */
#include <unistd.h>

#include <chrono>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/cli.h"
#include "tools/common/json.h"
#include "tools/common/movie_source.h"
#include "tools/common/safe_output.h"
#include "tools/velkdec/velkdec.h"
#include "velk/playback.h"
#include "velk/version.h"

namespace velkdec {

// Describes the current frame as planes without copying: the pointers lead into the movie's own
// buffers, so a view is good only while the movie is open and still on this frame. Chroma sizes
// round up, so a 101 by 75 movie has 51 by 38 chroma samples. Because v starts zeroed, missing
// planes stay null: Cb and Cr for a grayscale movie, Alpha when it is absent or was not asked for.
FrameView ViewOf(const Movie *m) {
    FrameView v{};
    v.Width = m->FileWidth;
    v.Height = m->FileHeight;
    v.ChromaWidth = (m->FileWidth + 1) / 2;
    v.ChromaHeight = (m->FileHeight + 1) / 2;
    v.LumaPitch = m->LumaPitch;
    v.ChromaPitch = m->LumaPitch / 2;
    const uint32_t cur = m->CurrentBuffer & 1;
    v.Y = m->FrameBuffers[cur];
    if (!(m->Flags & Grayscale)) {
        // The planes lie one after another: LumaRows rows of luma, then two chroma planes of half
        // the pitch and half the rows. The steps go by the buffer's pitch and rows, not by the
        // file's width and height, which describe only the picture. The size_t casts keep the
        // products from wrapping at 32 bits.
        const uint8_t *first = v.Y + size_t(m->LumaPitch) * m->LumaRows;
        const uint8_t *second = first + size_t(m->LumaPitch / 2) * (m->LumaRows / 2);
        // Revisions 'h' and 'i' code V first; 'f' and 'g' code U first.
        const bool preH = m->Flags & RevisionPreH;
        v.Cb = preH ? first : second;
        v.Cr = preH ? second : first;
    }
    // Both tests are needed: the header tells that the movie carries alpha, the flag that it was
    // asked for at opening.
    if ((m->HeaderFlags & HeaderFlagAlpha) && (m->Flags & WantAlpha))
        v.Alpha = m->AlphaBuffers[cur];
    return v;
}

} // namespace velkdec

namespace {

using velkdec::Options;
using velktool::Value;

constexpr const char *Tool = "velkdec";

const char Usage[] =
    "Usage: velkdec [options] MOVIE -o OUT.y4m\n"
    "Decodes a Velk movie and writes its frames as YUV4MPEG2 (4:2:0), its alpha plane,\n"
    "one audio track as WAV, or converted frames as PNG or raw pixels.\n"
    "MOVIE - reads the movie from standard input; an output - writes standard output.\n"
    "\n"
    "Outputs (at least one):\n"
    "  -o, --output FILE     colour planes as Y4M (C420jpeg)\n"
    "      --alpha FILE      alpha plane as monochrome Y4M (movies with alpha only)\n"
    "      --audio FILE      decoded PCM of one audio track as 16-bit WAV\n"
    "      --track ID        the track for --audio, by identifier (default 0)\n"
    "      --png DIR         frames converted by CopyToBuffer as DIR/frame_NNNNNN.png\n"
    "      --rgb FILE        the converted frames appended to one raw file\n"
    "      --layout NAME     conversion layout for --png/--rgb: Rgb24 (default), Bgr24, Bgrx32,\n"
    "                        Rgbx32, Bgra32, Rgba32, Argb4444, Argb1555, Xrgb1555, Packed16,\n"
    "                        Rgb556, Rgb466, Yuy2, Uyvy, Yv12 (the last three --rgb only),\n"
    "                        or a code 1-15\n"
    "Range:\n"
    "      --frames A-B      write frames A to B only (1-based, inclusive; A-, -B or A)\n"
    "      --start SECONDS   write from the frame shown at this time\n"
    "      --duration SECONDS  write this long (with or without --start)\n"
    "Input and messages:\n"
    "      --offset BYTES    the movie starts BYTES into the file (a movie inside another file)\n"
    "  -q, --quiet           no progress and no summary on standard error\n"
    "  -j, --json            print a summary as JSON on standard output\n"
    "  -h, --help            show this help\n"
    "  -V, --version         show the version\n"
    "\n"
    "Files are written under a temporary name and renamed when complete; no output may\n"
    "be one of the inputs. Exit status: 0 success, 1 error, 2 the movie was damaged\n"
    "(warnings name each damaged frame; every frame is still written).\n";

// Accepts "A-B", "A-", "-B" and "A". A missing first number means 1, and a missing last number is
// stored as 0, which main reads as the end of the movie: "5-" gives 5 and 0, "-9" gives 1 and 9,
// and "-" alone gives the whole movie. A written 0 and a reversed range such as "9-5" are refused,
// and o is changed only on success.
bool ParseFrames(const std::string &text, Options &o) {
    const size_t dash = text.find('-');
    auto number = [](const std::string &s, uint32_t &out) {
        if (s.empty()) return true; // open end
        uint64_t v = 0;
        if (!velktool::ParseUnsigned(s, 0xFFFFFFFFu, &v) || v == 0) return false;
        out = uint32_t(v);
        return true;
    };
    uint32_t first = 1, last = 0;
    if (dash == std::string::npos) {
        if (text.empty() || !number(text, first)) return false;
        last = first; // "N" is N-N
    } else if (!number(text.substr(0, dash), first) || !number(text.substr(dash + 1), last)) {
        return false;
    }
    if (last && last < first) return false;
    o.FirstFrame = first;
    o.LastFrame = last;
    return true;
}

// The values start at 1 because the option loop stops when the parser returns 0.
enum {
    OptOutput = 1,
    OptAlpha,
    OptFrames,
    OptStart,
    OptDuration,
    OptQuiet,
    OptJson,
    OptAudio,
    OptTrack,
    OptPng,
    OptRgb,
    OptLayout,
    OptOffset,
    OptHelp,
    OptVersion
};
constexpr velktool::OptionSpec OptionTable[] = {
    {"output", 'o', Value::Required, OptOutput},   {"alpha", 0, Value::Required, OptAlpha},
    {"frames", 0, Value::Required, OptFrames},     {"start", 0, Value::Required, OptStart},
    {"duration", 0, Value::Required, OptDuration}, {"quiet", 'q', Value::None, OptQuiet},
    {"json", 'j', Value::None, OptJson},           {"audio", 0, Value::Required, OptAudio},
    {"track", 0, Value::Required, OptTrack},       {"png", 0, Value::Required, OptPng},
    {"rgb", 0, Value::Required, OptRgb},           {"layout", 0, Value::Required, OptLayout},
    {"offset", 0, Value::Required, OptOffset},     {"help", 'h', Value::None, OptHelp},
    {"version", 'V', Value::None, OptVersion},
};

// Returns -1 to go on, else the exit code.
int ParseOptions(int argc, char **argv, Options &o) {
    // The loop stores each option as it comes. Checks that involve several options wait until all
    // are read, so their order on the command line does not matter.
    velktool::OptionParser parser(Tool, OptionTable, argc, argv);
    bool framesGiven = false, layoutGiven = false;
    std::string v;
    for (int id; (id = parser.Next(v)) != 0;) {
        switch (id) {
        case OptOutput:
            o.Y4m = v;
            break;
        case OptAlpha:
            o.Alpha = v;
            break;
        case OptFrames:
            if (!ParseFrames(v, o)) return velktool::Fail(Tool, "bad frame range: " + v);
            framesGiven = true;
            break;
        case OptStart:
            // Later code takes a value of 0 or more as given, so 0 is a valid start but not a
            // valid duration.
            if (!velktool::ParseSeconds(v, &o.StartSeconds))
                return velktool::Fail(Tool, "bad start time: " + v + " (seconds)");
            break;
        case OptDuration:
            if (!velktool::ParseSeconds(v, &o.DurationSeconds) || o.DurationSeconds <= 0)
                return velktool::Fail(Tool, "bad duration: " + v + " (seconds, more than 0)");
            break;
        case OptQuiet:
            o.Quiet = true;
            break;
        case OptJson:
            o.Json = true;
            break;
        case OptAudio:
            o.Audio = v;
            break;
        case OptTrack: {
            uint64_t id64 = 0;
            if (!velktool::ParseUnsigned(v, 0xFFFFFFFFu, &id64))
                return velktool::Fail(Tool, "bad track identifier: " + v);
            o.Track = uint32_t(id64);
            break;
        }
        case OptPng:
            o.Png = v;
            break;
        case OptRgb:
            o.Rgb = v;
            break;
        case OptLayout:
            if (!velkdec::ParseLayout(v.c_str(), o.Layout))
                return velktool::Fail(Tool, "unknown layout: " + v);
            layoutGiven = true;
            break;
        case OptOffset:
            // Half the 64-bit range is the limit because the offset is later turned into a signed
            // off_t.
            if (!velktool::ParseUnsigned(v, UINT64_MAX >> 1, &o.Offset))
                return velktool::Fail(Tool, "bad offset: " + v);
            break;
        case OptHelp:
            std::fputs(Usage, stdout);
            return 0;
        case OptVersion:
            std::printf("velkdec %s\n", VELK_VERSION_STRING);
            return 0;
        default:
            return velktool::ExitError;
        }
    }
    const auto &operands = parser.Operands();
    if (operands.size() != 1)
        return velktool::Fail(Tool, operands.empty() ? "no movie given (see --help)"
                                                     : "more than one movie given");
    o.Movie = operands[0];
    if (o.Y4m.empty() && o.Alpha.empty() && o.Audio.empty() && o.Png.empty() && o.Rgb.empty())
        return velktool::Fail(Tool, "no output given (-o, --alpha, --audio, --png or --rgb)");
    // Both ways end in the same FirstFrame and LastFrame fields, and main would overwrite a
    // --frames range with the one computed from the times.
    if (framesGiven && (o.StartSeconds >= 0 || o.DurationSeconds >= 0))
        return velktool::Fail(Tool, "give either --frames or --start/--duration");
    if (layoutGiven && o.Png.empty() && o.Rgb.empty())
        return velktool::Fail(Tool, "--layout applies to --png and --rgb only");
    if (!o.Png.empty() && velkdec::IsYuvLayout(o.Layout))
        return velktool::Fail(Tool, std::string("--png needs an RGB layout; ") +
                                        velkdec::LayoutName(o.Layout) +
                                        " is a YUV layout (write it with --rgb)");
    // The layout's flags are added only when converted frames are wanted, so it has no effect on
    // how the movie is opened for Y4M or WAV alone.
    if (!o.Png.empty() || !o.Rgb.empty()) o.OpenFlags |= velkdec::LayoutOpenFlags(o.Layout);
    if (o.Png == "-") return velktool::Fail(Tool, "--png needs a directory, not standard output");
    if (o.Json && (o.Y4m == "-" || o.Alpha == "-" || o.Audio == "-" || o.Rgb == "-"))
        return velktool::Fail(Tool, "--json needs standard output for itself");
    if (int(o.Y4m == "-") + int(o.Alpha == "-") + int(o.Audio == "-") + int(o.Rgb == "-") > 1)
        return velktool::Fail(Tool, "only one output can go to standard output");
    // The PNG directory is left out, as it is a folder and not a single file. The check comes
    // before an output is opened, while an input named by mistake is still whole.
    const std::string clash = velktool::CheckOutputs({o.Movie}, {o.Y4m, o.Alpha, o.Audio, o.Rgb});
    if (!clash.empty()) return velktool::Fail(Tool, clash);
    return -1;
}

/* "bundle overflow, read past the packet" */
std::string DamageText(uint32_t damage) {
    // A damage word can hold several bits at once, and their texts are joined in table order. Bits
    // not in the table add nothing, so the result can be empty.
    static const struct {
        uint32_t Bit;
        const char *Text;
    } names[] = {{DamageBundleOverflow, "bundle overflow"},
                 {DamagePastPacket, "read past the packet"},
                 {DamageBadValue, "impossible value"},
                 {DamageSizeMismatch, "size word disagrees with the plane"}};
    std::string text;
    for (const auto &n : names)
        if (damage & n.Bit) text += (text.empty() ? "" : ", ") + std::string(n.Text);
    return text;
}

/* Frame warnings on standard error, at most a screenful. */
class DamageLog {
  public:
    // shown_ counts each call and hidden_ those past the limit: of 25 warnings, 20 are printed and
    // Close reports 5 more. A frame with damaged video and damaged audio uses up two.
    void Frame(uint32_t frame, const std::string &what) {
        if (shown_ < Limit)
            velktool::Warn(Tool, "frame " + std::to_string(frame) + ": " + what);
        else
            ++hidden_;
        ++shown_;
    }
    void Close() const {
        if (hidden_) velktool::Warn(Tool, std::to_string(hidden_) + " more damage warnings");
    }

  private:
    static constexpr uint32_t Limit = 20;
    uint32_t shown_ = 0, hidden_ = 0;
};

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (const int rc = ParseOptions(argc, argv, o); rc >= 0) return rc;
    // The handlers go in before the outputs are made, so that a temporary file does not exist
    // without them.
    velktool::InstallCleanup();

    std::vector<std::unique_ptr<velkdec::Output>> outputs;
    velkdec::AddY4mOutputs(o, outputs);
    velkdec::AddWavOutput(o, outputs);
    velkdec::AddConvertedOutput(o, outputs);

    // No sound devices: no track is played unless an output asks for one.
    SetSoundTracks(0, nullptr);
    // What the outputs need from the engine has to be in these flags, since they are passed once,
    // at opening.
    uint32_t flags = NoThreads | UseTracks | o.OpenFlags;
    if (!o.Alpha.empty()) flags |= WantAlpha;
    velktool::MovieSource source;
    std::string error;
    if (!source.Open(o.Movie, o.Offset, flags, &error)) return velktool::Fail(Tool, error);
    Movie *m = source.Get();
    const std::string name = o.Movie == "-" ? "standard input" : o.Movie;

    const uint32_t count = m->FrameCount;
    if (o.StartSeconds >= 0 || o.DurationSeconds >= 0) {
        // Frame n (1-based) is shown from (n - 1) frame periods on.
        const double fps = m->FileRateDenominator && m->FileRateNumerator
                               ? double(m->FileRateNumerator) / m->FileRateDenominator
                               : 0;
        if (fps <= 0) return velktool::Fail(Tool, name + ": the movie has no frame rate");
        const double start = o.StartSeconds >= 0 ? o.StartSeconds : 0;
        // At 25 fps a start of 2 s gives 50 + 1, frame 51. The 1e-9 keeps a product that rounding
        // left just under a whole number from falling back one frame. The value stays a double
        // until it has been compared with count, so a huge start cannot overflow uint32_t.
        const double first = std::floor(start * fps + 1e-9) + 1;
        if (first > count)
            return velktool::Fail(Tool, "--start is past the end of the movie (" +
                                            std::to_string(count / fps) + " s)");
        o.FirstFrame = uint32_t(first);
        o.LastFrame = 0;
        if (o.DurationSeconds >= 0) {
            // A part of a frame counts as a whole one: 0.5 s at 25 fps is 12.5, so 13 frames, and
            // from frame 51 the last is 63. A tiny duration still gives one frame, and the end is
            // held to the movie's last frame.
            const double frames = std::ceil(o.DurationSeconds * fps - 1e-9);
            o.LastFrame = uint32_t(std::min<double>(count, first + std::max(1.0, frames) - 1));
        }
    }
    const uint32_t last = o.LastFrame && o.LastFrame < count ? o.LastFrame : count;
    if (o.FirstFrame > last)
        return velktool::Fail(Tool, "frame range starts after the last frame (" +
                                        std::to_string(count) + ")");

    DamageLog log;
    // Truncation and index faults concern the whole movie, so they lead to exit code 2 even when
    // the asked range lies clear of them.
    bool damaged = false;
    if (source.Truncated()) {
        velktool::Warn(Tool, name + ": " + source.TruncationText());
        damaged = true;
    }
    for (const std::string &fault : source.IndexFaults()) {
        velktool::Warn(Tool, name + ": damaged index: " + fault);
        damaged = true;
    }

    // The range has been checked by now, so a bad one ends the run before an output begins.
    for (auto &out : outputs)
        if (!out->Begin(m, error)) return velktool::Fail(Tool, error);

    const auto started = std::chrono::steady_clock::now();
    const bool progress = !o.Quiet && isatty(STDERR_FILENO);
    uint32_t shownAt = EngineClock(), damagedFrames = 0;
    for (uint32_t frame = 1; frame <= last; ++frame) {
        // A read error ends the run with an error, unlike damage, after which decoding goes on.
        if (DecodeFrame(m) || m->ReadError)
            return velktool::Fail(Tool, name + ": read error at frame " + std::to_string(frame));
        // Starts from the engine's own audio result; each output then adds the damage it met in
        // this frame.
        uint32_t audioDamage = m->AudioDamage;
        // Earlier frames are decoded only as the basis for later ones and are not handed to the
        // outputs, but their damage is still reported and counted.
        if (frame >= o.FirstFrame)
            for (auto &out : outputs) {
                if (!out->Frame(m, frame, error)) return velktool::Fail(Tool, error);
                audioDamage |= out->FrameDamage();
            }
        if (progress) {
            if (EngineClock() - shownAt >= 250) {
                shownAt = EngineClock();
                std::fprintf(stderr, "\rframe %u/%u", frame, last);
            }
        }
        // From the first missing frame on, the decoder works wholly or partly on zero padding, so
        // damage is expected there. One message after the loop covers these frames instead of a
        // warning for each.
        if (frame < source.FirstMissingFrame()) {
            if (m->VideoDamage)
                log.Frame(frame, "damaged video packet (" + DamageText(m->VideoDamage) + ")");
            if (audioDamage)
                log.Frame(frame, "damaged audio packet (" + DamageText(audioDamage) + ")");
        }
        // A frame counts once, even when both its video and its audio are damaged, and a missing
        // frame counts whether or not the decoder complained.
        if (m->VideoDamage || audioDamage || frame >= source.FirstMissingFrame()) ++damagedFrames;
        if (frame < last) NextFrame(m);
    }
    // Ends the progress line, so that later messages start on a fresh one.
    if (progress) std::fprintf(stderr, "\rframe %u/%u\n", last, last);
    log.Close();
    if (source.FirstMissingFrame() <= last)
        velktool::Warn(Tool, "frames " + std::to_string(source.FirstMissingFrame()) + ".." +
                                 std::to_string(last) + ": missing (the file is truncated)");
    // The outputs are completed only after the whole range is decoded. A failure here returns an
    // error, whatever damage was found before.
    for (auto &out : outputs)
        if (!out->Finish(m, error)) return velktool::Fail(Tool, error);
    damaged = damaged || damagedFrames > 0;

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Both ends count, so 51 to 63 is 13 frames. It cannot be 0, because a range starting after
    // last was refused above.
    const uint32_t written = last - o.FirstFrame + 1;
    if (!o.Quiet)
        std::fprintf(stderr, "velkdec: %u frames in %.2f s (%.1f fps)%s\n", written, seconds,
                     seconds > 0 ? written / seconds : 0.0,
                     damagedFrames ? (", " + std::to_string(damagedFrames) + " damaged").c_str()
                                   : "");
    if (o.Json) {
        // Printed after each output has finished, so a summary means that all of them succeeded.
        // damagedFrames covers the frames from 1 to last, so with a range it can be larger than
        // framesWritten.
        velktool::Json j;
        j["movie"] = o.Movie;
        j["width"] = m->FileWidth;
        j["height"] = m->FileHeight;
        j["frameRate"] = {m->FileRateNumerator, m->FileRateDenominator};
        j["frameCount"] = count;
        j["firstFrame"] = o.FirstFrame;
        j["framesWritten"] = written;
        // Tells whether the movie carries alpha, not whether it was decoded in this run.
        j["alpha"] = (m->HeaderFlags & HeaderFlagAlpha) != 0;
        j["grayscale"] = (m->Flags & Grayscale) != 0;
        j["damagedFrames"] = damagedFrames;
        j["truncated"] = source.Truncated();
        j["seconds"] = seconds;
        if (!velktool::PrintJson(j)) return velktool::Fail(Tool, "cannot write standard output");
    }
    return damaged ? velktool::ExitDamaged : velktool::ExitOk;
}

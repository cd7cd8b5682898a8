/* velkdec: decodes a Velk movie through the engine and writes its frames.
 *
 *   velkdec MOVIE -o OUT.y4m [--alpha ALPHA.y4m] [--frames A-B] [--quiet]
 *
 * Frames are decoded in order from frame 1 (each predicts from the one
 * before) with OpenMovie, DecodeFrame and NextFrame; every output is fed
 * the frames in the asked range. */
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/velkdec/velkdec.h"
#include "velk/playback.h"
#include "velk/version.h"

namespace velkdec {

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
        const uint8_t *first = v.Y + size_t(m->LumaPitch) * m->LumaRows;
        const uint8_t *second = first + size_t(m->LumaPitch / 2) * (m->LumaRows / 2);
        // Revisions 'h' and 'i' code V first; 'f' and 'g' code U first.
        const bool preH = m->Flags & RevisionPreH;
        v.Cb = preH ? first : second;
        v.Cr = preH ? second : first;
    }
    if ((m->HeaderFlags & HeaderFlagAlpha) && (m->Flags & WantAlpha)) v.Alpha = m->AlphaBuffers[cur];
    return v;
}

} // namespace velkdec

namespace {

using velkdec::Options;

const char Usage[] =
    "Usage: velkdec MOVIE -o OUT.y4m [options]\n"
    "Decodes a Velk movie and writes its frames as YUV4MPEG2 (4:2:0).\n"
    "\n"
    "  -o, --output FILE     colour planes as Y4M (C420jpeg); - for standard output\n"
    "      --alpha FILE      alpha plane as monochrome Y4M (movies with alpha only)\n"
    "      --frames A-B      write frames A to B only (1-based, inclusive; A-, -B or A)\n"
    "      --audio FILE      decoded PCM of one audio track as 16-bit WAV; - for standard output\n"
    "      --track ID        the track for --audio, by identifier (default 0)\n"
    "      --png DIR         frames converted by CopyToBuffer as DIR/frame_NNNNNN.png\n"
    "      --rgb FILE        the converted frames appended to one raw file\n"
    "      --layout NAME     conversion layout for --png/--rgb: Rgb24 (default), Bgr24, Bgrx32,\n"
    "                        Rgbx32, Bgra32, Rgba32, Argb4444, Argb1555, Xrgb1555, Packed16,\n"
    "                        Rgb556, Rgb466, Yuy2, Uyvy, Yv12, or a code 1-15\n"
    "  -q, --quiet           no progress on standard error\n"
    "      --json            print a summary as JSON on standard output\n"
    "  -h, --help            show this help\n"
    "  -V, --version         show the version\n";

int Fail(const std::string &message) {
    std::fprintf(stderr, "velkdec: %s\n", message.c_str());
    return 1;
}

bool ParseFrames(const char *text, Options &o) {
    const char *dash = std::strchr(text, '-');
    const bool single = !dash; // "N" is N-N
    if (single) dash = text + std::strlen(text);
    auto number = [](const char *s, const char *end, uint32_t &out) {
        if (s == end) return true; // open end
        char *stop = nullptr;
        const unsigned long v = std::strtoul(s, &stop, 10);
        if (stop != end || v == 0 || v > 0xFFFFFFFFul) return false;
        out = uint32_t(v);
        return true;
    };
    uint32_t first = 1, last = 0;
    if (single) {
        if (!*text || !number(text, dash, first)) return false;
        last = first;
    } else if (!number(text, dash, first) || !number(dash + 1, dash + std::strlen(dash), last)) {
        return false;
    }
    if (last && last < first) return false;
    o.FirstFrame = first;
    o.LastFrame = last;
    return true;
}

enum LongOnly { OptAlpha = 256, OptFrames, OptJson, OptAudio, OptTrack, OptPng, OptRgb, OptLayout };

// Returns -1 to go on, else the exit code.
int ParseOptions(int argc, char **argv, Options &o) {
    static const option longOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"alpha", required_argument, nullptr, OptAlpha},
        {"frames", required_argument, nullptr, OptFrames},
        {"quiet", no_argument, nullptr, 'q'},
        {"json", no_argument, nullptr, OptJson},
        {"audio", required_argument, nullptr, OptAudio},
        {"track", required_argument, nullptr, OptTrack},
        {"png", required_argument, nullptr, OptPng},
        {"rgb", required_argument, nullptr, OptRgb},
        {"layout", required_argument, nullptr, OptLayout},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":o:qhV", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'o': o.Y4m = optarg; break;
        case OptAlpha: o.Alpha = optarg; break;
        case OptFrames:
            if (!ParseFrames(optarg, o)) return Fail(std::string("bad frame range: ") + optarg);
            break;
        case 'q': o.Quiet = true; break;
        case OptJson: o.Json = true; break;
        case OptAudio: o.Audio = optarg; break;
        case OptTrack: {
            char *stop = nullptr;
            const unsigned long v = std::strtoul(optarg, &stop, 10);
            if (!*optarg || *stop || v > 0xFFFFFFFFul) return Fail(std::string("bad track identifier: ") + optarg);
            o.Track = uint32_t(v);
            break;
        }
        case OptPng: o.Png = optarg; break;
        case OptRgb: o.Rgb = optarg; break;
        case OptLayout:
            if (!velkdec::ParseLayout(optarg, o.Layout)) return Fail(std::string("unknown layout: ") + optarg);
            break;
        case 'h': std::fputs(Usage, stdout); return 0;
        case 'V': std::printf("velkdec %s\n", VELK_VERSION_STRING); return 0;
        case ':': return Fail(std::string("option needs a value: ") + argv[optind - 1]);
        default: return Fail(std::string("unknown option: ") + argv[optind - 1] + " (see --help)");
        }
    }
    if (optind + 1 != argc) return Fail(optind >= argc ? "no movie given (see --help)" : "more than one movie given");
    o.Movie = argv[optind];
    if (o.Y4m.empty() && o.Alpha.empty() && o.Audio.empty() && o.Png.empty() && o.Rgb.empty())
        return Fail("no output given (-o, --alpha, --audio, --png or --rgb)");
    if (!o.Png.empty() || !o.Rgb.empty()) o.OpenFlags |= velkdec::LayoutOpenFlags(o.Layout);
    if (o.Json && (o.Y4m == "-" || o.Alpha == "-" || o.Audio == "-")) return Fail("--json needs standard output for itself");
    if (int(o.Y4m == "-") + int(o.Alpha == "-") + int(o.Audio == "-") > 1) return Fail("only one output can go to standard output");
    return -1;
}

std::string JsonString(const std::string &s) {
    std::string out = "\"";
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += char(ch);
        } else if (ch < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", ch);
            out += buf;
        } else {
            out += char(ch);
        }
    }
    return out + "\"";
}

struct MovieCloser {
    void operator()(Movie *m) const { CloseMovie(m); }
};

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (const int rc = ParseOptions(argc, argv, o); rc >= 0) return rc;

    std::vector<std::unique_ptr<velkdec::Output>> outputs;
    velkdec::AddY4mOutputs(o, outputs);
    velkdec::AddWavOutput(o, outputs);
    velkdec::AddConvertedOutput(o, outputs);

    // No sound devices: no track is played unless an output asks for one.
    SetSoundTracks(0, nullptr);
    uint32_t flags = NoThreads | UseTracks | o.OpenFlags;
    if (!o.Alpha.empty()) flags |= WantAlpha;
    std::unique_ptr<Movie, MovieCloser> movie(OpenMovie(o.Movie.c_str(), flags));
    if (!movie) return Fail(o.Movie + ": " + LastError());
    Movie *m = movie.get();

    const uint32_t count = m->FrameCount;
    const uint32_t last = o.LastFrame && o.LastFrame < count ? o.LastFrame : count;
    if (o.FirstFrame > last)
        return Fail("frame range starts after the last frame (" + std::to_string(count) + ")");

    std::string error;
    for (auto &out : outputs)
        if (!out->Begin(m, error)) return Fail(error);

    const bool progress = !o.Quiet && isatty(STDERR_FILENO);
    uint32_t shownAt = EngineClock();
    for (uint32_t frame = 1; frame <= last; ++frame) {
        if (DecodeFrame(m) || m->ReadError)
            return Fail(o.Movie + ": read error at frame " + std::to_string(frame));
        if (frame >= o.FirstFrame)
            for (auto &out : outputs)
                if (!out->Frame(m, frame, error)) return Fail(error);
        if (progress && EngineClock() - shownAt >= 250) {
            shownAt = EngineClock();
            std::fprintf(stderr, "\rframe %u/%u", frame, last);
        }
        if (frame < last) NextFrame(m);
    }
    if (progress) std::fprintf(stderr, "\rframe %u/%u\n", last, last);
    for (auto &out : outputs)
        if (!out->Finish(m, error)) return Fail(error);

    if (o.Json)
        std::printf("{\"movie\": %s, \"width\": %u, \"height\": %u, \"frameRate\": [%u, %u], "
                    "\"frameCount\": %u, \"framesWritten\": %u, \"alpha\": %s, \"grayscale\": %s}\n",
                    JsonString(o.Movie).c_str(), m->FileWidth, m->FileHeight,
                    m->FileRateNumerator, m->FileRateDenominator, count, last - o.FirstFrame + 1,
                    (m->HeaderFlags & HeaderFlagAlpha) ? "true" : "false",
                    (m->Flags & Grayscale) ? "true" : "false");
    return 0;
}

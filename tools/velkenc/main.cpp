// velkenc: makes a Velk movie from a Y4M video (or the built-in test
// pattern), optional alpha Y4M and WAV audio tracks. The movie is written
// under a temporary name and renamed into place when complete; no output
// may be one of the inputs.
#include "encoder/encoder.h"
#include "encoder/input/y4m_reader.h"
#include "tools/common/cli.h"
#include "tools/common/json.h"
#include "tools/common/safe_output.h"
#include "velk/version.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

using velktool::Value;

constexpr const char *Tool = "velkenc";

// The defaults and limits in this text are not derived from the code, so a change to
// DefaultAudioQualityDb or to a range checked in main has to be repeated here.
const char Usage[] =
    "Usage: velkenc [options] INPUT.y4m -o OUT.vlk\n"
    "       velkenc --test-pattern[=WxH,FRAMES] -o OUT.vlk [options]\n"
    "Makes a Velk movie. INPUT - reads the Y4M from standard input; -o - writes the movie\n"
    "to standard output.\n"
    "\n"
    "Input:\n"
    "  -o, --output FILE     the movie to write (required)\n"
    "      --fps N/D         frame rate (default: from the Y4M header, else 30)\n"
    "      --alpha FILE.y4m  alpha plane (C mono, same size and length)\n"
    "      --audio FILE.wav[:ID]  add an audio track (repeatable; PCM 8/16-bit, mono/stereo,\n"
    "                        up to 48000 Hz); ID is its track identifier (default: its position)\n"
    "      --test-pattern[=WxH,FRAMES]  built-in moving scene with a tone (default 320x240,90)\n"
    "      --test-alpha      give the test pattern an alpha plane\n"
    "      --frames N        code at most N frames\n"
    "Y4M input may be 4:2:0, 4:2:2 or 4:4:4 (chroma is averaged down to 4:2:0) or mono.\n"
    "Format:\n"
    "      --grayscale       luma only\n"
    "      --revision f|g|h|i  bitstream revision (default i)\n"
    "      --scale-mode 0-6  default doubling/interlacing mode stored in the header\n"
    "Video rate (one of):\n"
    "      --quality 0-100   constant video quality (default 70)\n"
    "      --bitrate KBPS    average video bit rate in kbit/s\n"
    "      --max-rate KBPS   peak rate of video and audio over any one-second window\n"
    "      --pass 1|2        two-pass coding: pass 1 writes --stats (no -o needed), pass 2 reads "
    "it\n"
    "      --stats FILE      first-pass statistics\n"
    "      --keyint N        key frame at least every N frames (default: every 10 s)\n"
    "      --no-scene-cut    no extra key frames on scene changes\n"
    "Audio (one of --audio-bitrate and --audio-quality):\n"
    "      --audio-bitrate KBPS  bit rate of each audio track in kbit/s\n"
    "      --audio-quality DB    target band signal-to-noise ratio in dB (1 to 120)\n"
    "                        (default: --audio-quality 24, about 165 kbit/s for 44.1 kHz stereo "
    "music)\n"
    "      --audio-mode 0|1  audio coding mode (default 1)\n"
    "Speed and messages:\n"
    "      --preset fast|medium|slow  (default medium)\n"
    "      --threads N       worker threads (default: all cores)\n"
    "  -q, --quiet           no progress and no summary\n"
    "  -j, --json            print a JSON summary on standard output\n"
    "  -h, --help            show this help\n"
    "  -V, --version         show the version\n";

// Numbering starts at 1 because main's option loop takes 0 from the parser as the end of the
// options.
enum {
    OptOutput = 1,
    OptFps,
    OptAlpha,
    OptAudio,
    OptAudioMode,
    OptAudioQuality,
    OptAudioBitrate,
    OptTestPattern,
    OptTestAlpha,
    OptFrames,
    OptGrayscale,
    OptRevision,
    OptScaleMode,
    OptQuality,
    OptBitrate,
    OptMaxRate,
    OptPass,
    OptStats,
    OptKeyint,
    OptNoSceneCut,
    OptPreset,
    OptThreads,
    OptQuiet,
    OptJson,
    OptHelp,
    OptVersion
};
// Each row holds the long name, the short letter (0 for none), whether a value is taken, and the
// id main switches on. A new option needs a row here, an id above, a case in main and a line in
// Usage.
constexpr velktool::OptionSpec OptionTable[] = {
    {"output", 'o', Value::Required, OptOutput},
    {"fps", 0, Value::Required, OptFps},
    {"alpha", 0, Value::Required, OptAlpha},
    {"audio", 0, Value::Required, OptAudio},
    {"audio-mode", 0, Value::Required, OptAudioMode},
    {"audio-quality", 0, Value::Required, OptAudioQuality},
    {"audio-bitrate", 0, Value::Required, OptAudioBitrate},
    {"test-pattern", 0, Value::Optional, OptTestPattern},
    {"test-alpha", 0, Value::None, OptTestAlpha},
    {"frames", 0, Value::Required, OptFrames},
    {"grayscale", 0, Value::None, OptGrayscale},
    {"revision", 0, Value::Required, OptRevision},
    {"scale-mode", 0, Value::Required, OptScaleMode},
    {"quality", 0, Value::Required, OptQuality},
    {"bitrate", 0, Value::Required, OptBitrate},
    {"max-rate", 0, Value::Required, OptMaxRate},
    {"pass", 0, Value::Required, OptPass},
    {"stats", 0, Value::Required, OptStats},
    {"keyint", 0, Value::Required, OptKeyint},
    {"no-scene-cut", 0, Value::None, OptNoSceneCut},
    {"preset", 0, Value::Required, OptPreset},
    {"threads", 0, Value::Required, OptThreads},
    {"quiet", 'q', Value::None, OptQuiet},
    {"json", 'j', Value::None, OptJson},
    {"help", 'h', Value::None, OptHelp},
    {"version", 'V', Value::None, OptVersion},
};

// The band SNR velkenc asks for when neither --audio-quality nor
// --audio-bitrate is given.
constexpr float DefaultAudioQualityDb = 24.0f;

// On failure *value keeps what it had. Callers for which zero makes no sense test for it
// themselves.
bool ParseUint(const std::string &text, uint32_t *value, uint32_t max) {
    uint64_t v = 0;
    if (!velktool::ParseUnsigned(text, max, &v)) return false;
    *value = uint32_t(v);
    return true;
}

// Json is an ordered_json, so the keys are printed in the order they are assigned here.
void PrintJson(const velk::EncodeSummary &s, const velk::EncoderOptions &o) {
    // Indexed by the same number as Blocks.Types and Blocks.ScaledSubTypes, so the order of the
    // names must follow the encoder's numbering of block types.
    static const char *const names[10] = {"unchanged", "scaled", "motion", "run",     "residue",
                                          "intra",     "fill",   "inter",  "pattern", "raw"};
    velktool::Json j;
    j["output"] = o.Output;
    j["frames"] = s.Frames;
    j["keyFrames"] = s.KeyFrames;
    j["width"] = s.Width;
    j["height"] = s.Height;
    j["bytes"] = s.Bytes;
    j["videoBytes"] = s.VideoBytes;
    j["audioBytes"] = s.AudioBytes;
    // Playing time of the movie: 300 frames at 30 fps give 10 s. An unset frame rate gives 0,
    // which the two bit rates below test for, so nothing is divided by zero.
    const double seconds = s.FramesPerSecond > 0 ? s.Frames / s.FramesPerSecond : 0;
    j["durationSeconds"] = seconds;
    // Bytes to kbit/s: 1,250,000 bytes over 10 s are 10,000,000 bits, or 1000 kbit/s.
    j["videoBitrateKbps"] = seconds > 0 ? s.VideoBytes * 8 / seconds / 1000 : 0.0;
    j["audioBitrateKbps"] = seconds > 0 ? s.AudioBytes * 8 / seconds / 1000 : 0.0;
    j["bitsPerPixel"] = s.BitsPerPixel();
    j["peakKbps"] = s.PeakKbps;
    velktool::Json psnr;
    psnr["y"] = s.Planes[0].Psnr();
    // Planes without samples get no key at all, so a reader of the JSON must expect "u", "v" and
    // "alpha" to be absent. The U plane's count decides for both chroma planes.
    if (s.Planes[1].Samples) {
        psnr["u"] = s.Planes[1].Psnr();
        psnr["v"] = s.Planes[2].Psnr();
    }
    if (s.Planes[3].Samples) psnr["alpha"] = s.Planes[3].Psnr();
    j["psnr"] = psnr;
    // scaled starts as an empty object because it may receive no entry below; a default Json would
    // then print as null. blocks gets all ten names, zero counts included.
    velktool::Json blocks, scaled = velktool::Json::object();
    for (int i = 0; i < 10; ++i) {
        blocks[names[i]] = s.Blocks.Types[i];
        if (s.Blocks.ScaledSubTypes[i]) scaled[names[i]] = s.Blocks.ScaledSubTypes[i];
    }
    j["blocks"] = blocks;
    j["scaledBlocks"] = scaled;
    j["audioTracks"] = s.AudioTracks;
    j["audioQualityDb"] = s.AudioQualityDb;
    // The time in s.Seconds is what encodeFps is based on, in contrast to durationSeconds, which
    // follows from the frame rate.
    j["seconds"] = s.Seconds;
    j["encodeFps"] = s.Seconds > 0 ? s.Frames / s.Seconds : 0.0;
    velktool::PrintJson(j);
}

} // namespace

// Runs in a fixed order: read the options, check how they combine, check the outputs against the
// inputs, open the output, encode, commit, report. Each failure returns through fail; once the
// output is open, such a return also destroys out, which drops the unfinished file.
int main(int argc, char **argv) {
    velk::EncoderOptions o;
    // These record that an option was given where its value cannot show it: --quality 0 is valid,
    // so no quality value could stand for "not given".
    bool quiet = false, json = false, haveKeyint = false, haveQuality = false;
    bool haveAudioQuality = false;
    uint32_t keyint = 0;
    velktool::OptionParser parser(Tool, OptionTable, argc, argv);
    std::string v;
    auto fail = [](const std::string &message) { return velktool::Fail(Tool, message); };
    for (int id; (id = parser.Next(v)) != 0;) {
        switch (id) {
        case OptOutput:
            o.Output = v;
            break;
        case OptFps:
            if (!velk::ParseRational(v, &o.FpsNumerator, &o.FpsDenominator))
                return fail("--fps needs N/D");
            break;
        case OptAlpha:
            o.Alpha = v;
            break;
        case OptAudio: {
            velk::AudioInput a;
            // The last colon splits the value, and only if a number follows it. "a:b.wav:7" gives
            // path "a:b.wav" and identifier 7, while "a:b.wav" is kept whole as a path. A file
            // whose own name ends in a colon and digits therefore needs an explicit identifier
            // after it.
            const size_t colon = v.rfind(':');
            uint32_t trackId;
            if (colon != std::string::npos &&
                ParseUint(v.substr(colon + 1), &trackId, 0xFFFFFFFFu)) {
                a.Path = v.substr(0, colon);
                a.Id = trackId;
                a.HasId = true;
            } else {
                a.Path = v;
            }
            o.Audio.push_back(a);
            break;
        }
        case OptAudioMode:
            if (!ParseUint(v, &o.AudioMode, 1)) return fail("--audio-mode must be 0 or 1");
            break;
        case OptAudioQuality: {
            char *end = nullptr;
            o.AudioQuality = std::strtof(v.c_str(), &end);
            // *end is non-zero when text follows the number, as in "24dB". The range is tested as
            // a negated "inside" so that NaN, for which both comparisons are false, is refused
            // too.
            if (v.empty() || *end || !(o.AudioQuality >= 1 && o.AudioQuality <= 120))
                return fail("--audio-quality needs a value in dB (1 to 120)");
            haveAudioQuality = true;
            break;
        }
        case OptAudioBitrate:
            // Zero is refused because the checks after the loop read a rate of 0 as "not given".
            // --bitrate and --max-rate follow the same rule.
            if (!ParseUint(v, &o.AudioBitrateKbps, 100000) || !o.AudioBitrateKbps)
                return fail("--audio-bitrate needs a rate in kbit/s");
            break;
        case OptTestPattern:
            o.TestPattern = true;
            if (!v.empty()) {
                unsigned w, h, n;
                char tail;
                // The fourth conversion is there to catch text after the frame count:
                // "320x240,90x" yields 4 and is refused. "320x240," yields 2 but contains a comma,
                // so it is refused as well.
                const int got = std::sscanf(v.c_str(), "%ux%u,%u%c", &w, &h, &n, &tail);
                if (!(got == 3 || (got == 2 && v.find(',') == std::string::npos)))
                    return fail("--test-pattern takes WxH or WxH,FRAMES");
                o.PatternWidth = w;
                o.PatternHeight = h;
                // With only a size given, n was never written and the frame count keeps its
                // default.
                if (got == 3) o.PatternFrames = n;
            }
            break;
        case OptTestAlpha:
            o.PatternAlpha = true;
            break;
        case OptFrames:
            if (!ParseUint(v, &o.MaxFrames, 10000000) || !o.MaxFrames)
                return fail("--frames needs a positive count");
            break;
        case OptGrayscale:
            o.Grayscale = true;
            break;
        case OptRevision:
            // The length is tested first because strchr also finds the terminating zero, which is
            // what v[0] is for an empty string.
            if (v.size() != 1 || !std::strchr("fghi", v[0]))
                return fail("--revision must be f, g, h or i");
            o.Revision = v[0];
            break;
        case OptScaleMode:
            if (!ParseUint(v, &o.ScaleMode, 6)) return fail("--scale-mode must be 0 to 6");
            break;
        case OptQuality: {
            uint32_t q;
            if (!ParseUint(v, &q, 100)) return fail("--quality must be 0 to 100");
            o.Quality = int(q);
            haveQuality = true;
            break;
        }
        case OptBitrate:
            if (!ParseUint(v, &o.BitrateKbps, 10000000) || !o.BitrateKbps)
                return fail("--bitrate needs a rate in kbit/s");
            break;
        case OptMaxRate:
            if (!ParseUint(v, &o.MaxRateKbps, 10000000) || !o.MaxRateKbps)
                return fail("--max-rate needs a rate in kbit/s");
            break;
        case OptPass:
            // Zero is refused since the checks below take Pass 0 to mean that --pass was not
            // given.
            if (!ParseUint(v, &o.Pass, 2) || !o.Pass) return fail("--pass must be 1 or 2");
            break;
        case OptStats:
            if (v.empty()) return fail("--stats needs a file name");
            o.StatsPath = v;
            break;
        case OptKeyint:
            // Kept in frames for now: the frame rate needed to turn it into seconds may come from
            // an --fps later on the command line.
            if (!ParseUint(v, &keyint, 100000000) || !keyint)
                return fail("--keyint needs a positive frame count");
            haveKeyint = true;
            break;
        case OptNoSceneCut:
            o.SceneCuts = false;
            break;
        case OptPreset:
            if (v == "fast")
                o.Speed = velk::Preset::Fast;
            else if (v == "medium")
                o.Speed = velk::Preset::Medium;
            else if (v == "slow")
                o.Speed = velk::Preset::Slow;
            else
                return fail("--preset must be fast, medium or slow");
            break;
        case OptThreads:
            if (!ParseUint(v, &o.Threads, 256) || !o.Threads)
                return fail("--threads needs a count from 1 to 256");
            break;
        case OptQuiet:
            quiet = true;
            break;
        case OptJson:
            json = true;
            break;
        case OptHelp:
            // Help and version return at once, so later options are not looked at and the checks
            // below do not apply.
            std::fputs(Usage, stdout);
            return 0;
        case OptVersion:
            std::printf("velkenc %s\n", VELK_VERSION_STRING);
            return 0;
        default:
            return velktool::ExitError;
        }
    }
    const auto &operands = parser.Operands();
    if (operands.size() > 1) return fail("more than one input given");
    // An empty operand is treated like a missing one, as input.empty() is the only test made from
    // here on.
    const std::string input = operands.empty() ? std::string() : operands[0];
    if (input.empty() && !o.TestPattern) return fail("no input given (see --help)");
    if (!input.empty() && o.TestPattern) return fail("give either an input file or --test-pattern");
    // The first pass can do without a movie because its result is the statistics file.
    if (o.Output.empty() && o.Pass != 1) return fail("no output file given (-o)");
    if (o.Pass && o.StatsPath.empty()) return fail("--pass needs --stats FILE");
    if (haveQuality && o.BitrateKbps) return fail("give either --quality or --bitrate, not both");
    if (haveAudioQuality && o.AudioBitrateKbps)
        return fail("give either --audio-quality or --audio-bitrate, not both");
    if (o.PatternAlpha && !o.TestPattern) return fail("--test-alpha needs --test-pattern");
    // The summary and the movie would otherwise be mixed in one stream.
    if (json && o.Output == "-") return fail("--json needs standard output for itself");
    // Counts the inputs that read standard input, each comparison adding 0 or 1. It can be
    // consumed only once, so "-" as the video together with --alpha - makes 2 and is refused.
    int fromStdin = input == "-";
    for (const velk::AudioInput &a : o.Audio) fromStdin += a.Path == "-";
    fromStdin += o.Alpha == "-";
    if (fromStdin > 1) return fail("only one input can come from standard input");
    // Empty names and "-" may stay in these lists, as CheckOutputs skips them.
    std::vector<std::string> inputs = {input, o.Alpha};
    for (const velk::AudioInput &a : o.Audio) inputs.push_back(a.Path);
    // The statistics file changes sides: the second pass reads it, so it must not be the movie's
    // target, and the first pass writes it, so it must not be one of the inputs.
    if (o.Pass == 2) inputs.push_back(o.StatsPath);
    const std::string clash =
        velktool::CheckOutputs(inputs, {o.Output, o.Pass == 1 ? o.StatsPath : std::string()});
    if (!clash.empty()) return fail(clash);
    // The default is filled in only after the conflict check, and only without a bit rate, so it
    // never competes with --audio-bitrate.
    if (!haveAudioQuality && !o.AudioBitrateKbps) o.AudioQuality = DefaultAudioQualityDb;
    o.Input = input;
    // Must come before the output is opened, so that a signal from then on finds the handler that
    // removes the temporary file.
    velktool::InstallCleanup();
    // A file is written as the movie is made; a pipe or a device once it is
    // complete. Until it commits, the target stays as it was.
    velktool::SafeOutput out;
    // A first pass without -o leaves out unopened. The Commit below has the same condition,
    // because committing an output that was never opened is an error.
    if (!o.Output.empty()) {
        std::string e;
        if (!out.Open(o.Output, &e)) return fail(e);
        // True only when Open made a temporary file; standard output, devices and pipes take the
        // other branch.
        if (out.Seekable()) {
            // The descriptor still belongs to out, whose Commit closes it.
            o.OutputFile = fileno(out.File());
        } else {
            // Holds o and out by reference, which works because both live until main returns,
            // after the encoder is done. The pieces are written in the order given, and a short
            // write stops at once with the reason in *error.
            o.WriteOutput = [&o, &out](std::span<const std::span<const uint8_t>> movie,
                                       std::string *error) {
                for (std::span<const uint8_t> piece : movie)
                    if (!piece.empty() &&
                        std::fwrite(piece.data(), 1, piece.size(), out.File()) != piece.size()) {
                        *error = o.Output + ": " + std::strerror(errno);
                        return false;
                    }
                return true;
            };
        }
    }

    velk::EncodeSummary summary;
    std::string error;
    // The progress line rewrites itself with a carriage return, which suits only a terminal; with
    // standard error sent to a file nothing is drawn.
    const bool tty = !quiet && isatty(2);
    const auto start = std::chrono::steady_clock::now();
    auto progress = [&](uint32_t done, uint32_t total) {
        if (!tty) return;
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double rate = s > 0 ? done / s : 0;
        // A total of 0 means the length is not known, so there is no bar and no ETA, only the
        // count and speed.
        if (total) {
            // At 45 of 90 frames filled is 15: the precision prints 15 of the hash marks and the
            // field width pads with 15 blanks. width must not exceed the length of the hash
            // string, or the bar would come out short.
            const int width = 30, filled = int(width * double(done) / total);
            std::fprintf(stderr, "\r[%.*s%*s] %u/%u  %.1f fps  ETA %.0f s ", filled,
                         "##############################", width - filled, "", done, total, rate,
                         rate > 0 ? (total - done) / rate : 0.0);
        } else {
            std::fprintf(stderr, "\r%u frames  %.1f fps ", done, rate);
        }
    };
    if (haveKeyint) {
        // --keyint is in frames; the encoder takes seconds. The frame rate is
        // resolved the same way the encoder does.
        double fps = 30;
        // A rate from --fps goes before the one in the file. Testing both parts also keeps the
        // division from meeting a zero denominator.
        if (o.FpsNumerator && o.FpsDenominator) {
            fps = double(o.FpsNumerator) / o.FpsDenominator;
        } else if (!o.TestPattern) {
            // A reader of its own, used just for the frame rate in the header. If it cannot open
            // the input, the rate stays at 30 and the text in e is dropped.
            velk::Y4mReader probe;
            std::string e;
            if (input != "-" && probe.Open(input, &e) && probe.Info().FpsNumerator)
                fps = double(probe.Info().FpsNumerator) / probe.Info().FpsDenominator;
        }
        // With --keyint 60 this is 2 s at 30 fps and about 2.5 s at 24000/1001.
        o.KeyIntervalSeconds = keyint / fps;
    }
    const bool ok = velk::EncodeMovie(o, &summary, &error, progress);
    // The progress text ends without a newline, so this puts the error or the summary on a line of
    // its own.
    if (tty) std::fputc('\n', stderr);
    // Returning here skips Commit, so a file that stood under the target's name is kept.
    if (!ok) return fail(error);
    // Committed before anything is reported: a full disk or a failed rename ends in an error
    // instead of a summary for a movie that is not there.
    if (!o.Output.empty() && !out.Commit(&error)) return fail(error);
    // Every frame takes at least an unchanged picture and its audio, which
    // can be more than the cap allows; the movie is still made.
    if (o.MaxRateKbps && summary.PeakKbps > o.MaxRateKbps)
        std::fprintf(stderr,
                     "velkenc: warning: the peak rate is %.1f kbit/s, above --max-rate %u: the "
                     "frames cannot take less\n",
                     summary.PeakKbps, o.MaxRateKbps);
    // --json prints its summary even with --quiet. The plain summary goes to standard error, which
    // leaves standard output to the movie under "-o -".
    if (json)
        PrintJson(summary, o);
    else if (!quiet)
        std::fprintf(stderr,
                     "velkenc: %u frames, %llu bytes, %.4f bits/pixel, PSNR Y %.2f dB, %.1f s\n",
                     summary.Frames, (unsigned long long)summary.Bytes, summary.BitsPerPixel(),
                     summary.Planes[0].Psnr(), summary.Seconds);
    return 0;
}

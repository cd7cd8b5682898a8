// velkenc: makes a Velk movie from a Y4M video (or the built-in test
// pattern), optional alpha Y4M and WAV audio tracks.
#include "encoder/encoder.h"
#include "encoder/input/y4m_reader.h"
#include "velk/version.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const char *const Usage =
    "Usage: velkenc INPUT.y4m -o OUT.vlk [options]\n"
    "       velkenc --test-pattern[=WxH,FRAMES] -o OUT.vlk [options]\n"
    "\n"
    "Input:\n"
    "  --fps N/D             frame rate (default: from the Y4M header, else 30)\n"
    "  --alpha FILE.y4m      alpha plane (C mono, same size and length)\n"
    "  --audio FILE.wav[:ID] add an audio track (repeatable; PCM 8/16-bit, mono/stereo, <= 48000 Hz)\n"
    "  --audio-mode 0|1      audio coding mode (default 1)\n"
    "  --audio-quality DB    target band signal-to-noise ratio in dB (default 42)\n"
    "  --test-pattern[=WxH,FRAMES]  built-in moving scene with a tone (default 320x240,90)\n"
    "  --test-alpha          give the test pattern an alpha plane\n"
    "  --frames N            code at most N frames\n"
    "Format:\n"
    "  --grayscale           luma only\n"
    "  --revision f|g|h|i    bitstream revision (default i)\n"
    "  --scale-mode 0-6      default doubling/interlacing mode stored in the header\n"
    "Rate:\n"
    "  --quality 0-100       constant quality (default 70)\n"
    "  --bitrate KBPS        average video bit rate instead of constant quality\n"
    "  --max-rate KBPS       peak rate over any one-second window\n"
    "  --pass 1|2            two-pass coding: pass 1 writes --stats (no -o needed), pass 2 reads it\n"
    "  --stats FILE          first-pass statistics\n"
    "  --keyint N            key frame at least every N frames (default: 10 s)\n"
    "  --no-scene-cut        no extra key frames on scene changes\n"
    "Speed and output:\n"
    "  --preset fast|medium|slow  (default medium)\n"
    "  --threads N           worker threads (default: all cores)\n"
    "  --quiet               no progress\n"
    "  --json                print a JSON summary on standard output\n"
    "  --help, --version\n";

bool ParseUint(const char *text, uint32_t *value, uint32_t max)
{
    if (!text || !*text)
        return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(text, &end, 10);
    if (errno || *end || v > max || text[0] == '-')
        return false;
    *value = uint32_t(v);
    return true;
}

int Fail(const std::string &message)
{
    fprintf(stderr, "velkenc: %s\n", message.c_str());
    return 1;
}

void PrintJson(const velk::EncodeSummary &s, const velk::EncoderOptions &o)
{
    static const char *const names[10] = {"unchanged", "scaled", "motion", "run", "residue",
                                          "intra", "fill", "inter", "pattern", "raw"};
    printf("{\n  \"frames\": %u,\n  \"key_frames\": %u,\n  \"width\": %u,\n  \"height\": %u,\n", s.Frames,
           s.KeyFrames, s.Width, s.Height);
    printf("  \"bytes\": %llu,\n  \"video_bytes\": %llu,\n  \"audio_bytes\": %llu,\n",
           (unsigned long long)s.Bytes, (unsigned long long)s.VideoBytes, (unsigned long long)s.AudioBytes);
    printf("  \"bits_per_pixel\": %.5f,\n", s.BitsPerPixel());
    printf("  \"psnr\": {\"y\": %.3f", s.Planes[0].Psnr());
    if (s.Planes[1].Samples)
        printf(", \"u\": %.3f, \"v\": %.3f", s.Planes[1].Psnr(), s.Planes[2].Psnr());
    if (s.Planes[3].Samples)
        printf(", \"alpha\": %.3f", s.Planes[3].Psnr());
    printf("},\n  \"blocks\": {");
    for (int i = 0; i < 10; ++i)
        printf("%s\"%s\": %llu", i ? ", " : "", names[i], (unsigned long long)s.Blocks.Types[i]);
    printf("},\n  \"scaled_blocks\": {");
    bool first = true;
    for (int i = 0; i < 10; ++i)
        if (s.Blocks.ScaledSubTypes[i]) {
            printf("%s\"%s\": %llu", first ? "" : ", ", names[i], (unsigned long long)s.Blocks.ScaledSubTypes[i]);
            first = false;
        }
    printf("},\n  \"audio_tracks\": %u,\n  \"seconds\": %.3f,\n  \"encode_fps\": %.2f,\n  \"output\": \"%s\"\n}\n",
           s.AudioTracks, s.Seconds, s.Seconds > 0 ? s.Frames / s.Seconds : 0.0, o.Output.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    velk::EncoderOptions o;
    bool quiet = false, json = false, haveKeyint = false;
    uint32_t keyint = 0;
    std::string input;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasValue = true;
            }
        }
        auto need = [&](std::string *out) {
            if (hasValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            fputs(Usage, stdout);
            return 0;
        } else if (arg == "--version") {
            printf("velkenc %s\n", VELK_VERSION_STRING);
            return 0;
        } else if (arg == "-o" || arg == "--output") {
            if (!need(&o.Output))
                return Fail("-o needs a file name");
        } else if (arg == "--fps") {
            if (!need(&v) || !velk::ParseRational(v, &o.FpsNumerator, &o.FpsDenominator))
                return Fail("--fps needs N/D");
        } else if (arg == "--alpha") {
            if (!need(&o.Alpha))
                return Fail("--alpha needs a file name");
        } else if (arg == "--audio") {
            if (!need(&v))
                return Fail("--audio needs a file name");
            velk::AudioInput a;
            const size_t colon = v.rfind(':');
            uint32_t id;
            if (colon != std::string::npos && ParseUint(v.c_str() + colon + 1, &id, 0xFFFFFFFFu)) {
                a.Path = v.substr(0, colon);
                a.Id = id;
                a.HasId = true;
            } else {
                a.Path = v;
            }
            o.Audio.push_back(a);
        } else if (arg == "--audio-mode") {
            if (!need(&v) || !ParseUint(v.c_str(), &o.AudioMode, 1))
                return Fail("--audio-mode must be 0 or 1");
        } else if (arg == "--audio-quality") {
            char *end = nullptr;
            if (!need(&v) || (o.AudioQuality = strtof(v.c_str(), &end), *end) || o.AudioQuality <= 0 ||
                o.AudioQuality > 120)
                return Fail("--audio-quality needs a value in dB (1 to 120)");
        } else if (arg == "--test-pattern") {
            o.TestPattern = true;
            if (hasValue) {
                unsigned w, h, n;
                char tail;
                const int got = sscanf(value.c_str(), "%ux%u,%u%c", &w, &h, &n, &tail);
                if (got == 3 || (got == 2 && value.find(',') == std::string::npos)) {
                    o.PatternWidth = w;
                    o.PatternHeight = h;
                    if (got == 3)
                        o.PatternFrames = n;
                } else {
                    return Fail("--test-pattern takes WxH or WxH,FRAMES");
                }
            }
        } else if (arg == "--test-alpha") {
            o.PatternAlpha = true;
        } else if (arg == "--frames") {
            if (!need(&v) || !ParseUint(v.c_str(), &o.MaxFrames, 10000000) || !o.MaxFrames)
                return Fail("--frames needs a positive count");
        } else if (arg == "--grayscale") {
            o.Grayscale = true;
        } else if (arg == "--revision") {
            if (!need(&v) || v.size() != 1 || !strchr("fghi", v[0]))
                return Fail("--revision must be f, g, h or i");
            o.Revision = v[0];
        } else if (arg == "--scale-mode") {
            if (!need(&v) || !ParseUint(v.c_str(), &o.ScaleMode, 6))
                return Fail("--scale-mode must be 0 to 6");
        } else if (arg == "--quality") {
            uint32_t q;
            if (!need(&v) || !ParseUint(v.c_str(), &q, 100))
                return Fail("--quality must be 0 to 100");
            o.Quality = int(q);
        } else if (arg == "--bitrate") {
            if (!need(&v) || !ParseUint(v.c_str(), &o.BitrateKbps, 10000000) || !o.BitrateKbps)
                return Fail("--bitrate needs a rate in kbit/s");
        } else if (arg == "--max-rate") {
            if (!need(&v) || !ParseUint(v.c_str(), &o.MaxRateKbps, 10000000) || !o.MaxRateKbps)
                return Fail("--max-rate needs a rate in kbit/s");
        } else if (arg == "--pass") {
            if (!need(&v) || !ParseUint(v.c_str(), &o.Pass, 2) || !o.Pass)
                return Fail("--pass must be 1 or 2");
        } else if (arg == "--stats") {
            if (!need(&o.StatsPath) || o.StatsPath.empty())
                return Fail("--stats needs a file name");
        } else if (arg == "--keyint") {
            if (!need(&v) || !ParseUint(v.c_str(), &keyint, 100000000) || !keyint)
                return Fail("--keyint needs a positive frame count");
            haveKeyint = true;
        } else if (arg == "--no-scene-cut") {
            o.SceneCuts = false;
        } else if (arg == "--preset") {
            if (!need(&v))
                return Fail("--preset needs fast, medium or slow");
            if (v == "fast")
                o.Speed = velk::Preset::Fast;
            else if (v == "medium")
                o.Speed = velk::Preset::Medium;
            else if (v == "slow")
                o.Speed = velk::Preset::Slow;
            else
                return Fail("--preset must be fast, medium or slow");
        } else if (arg == "--threads") {
            if (!need(&v) || !ParseUint(v.c_str(), &o.Threads, 256) || !o.Threads)
                return Fail("--threads needs a count from 1 to 256");
        } else if (arg == "--quiet" || arg == "-q") {
            quiet = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            return Fail("unknown option " + arg + " (see --help)");
        } else if (input.empty()) {
            input = arg;
        } else {
            return Fail("more than one input given");
        }
    }
    if (input.empty() && !o.TestPattern)
        return Fail("no input given (see --help)");
    if (!input.empty() && o.TestPattern)
        return Fail("give either an input file or --test-pattern");
    if (o.Output.empty() && o.Pass != 1)
        return Fail("no output file given (-o)");
    if (o.Pass && o.StatsPath.empty())
        return Fail("--pass needs --stats FILE");
    o.Input = input;

    // --keyint is in frames; turned into seconds once the frame rate is known.
    velk::EncodeSummary summary;
    std::string error;
    const bool tty = !quiet && isatty(2);
    const auto start = std::chrono::steady_clock::now();
    auto progress = [&](uint32_t done, uint32_t total) {
        if (!tty)
            return;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double rate = s > 0 ? done / s : 0;
        if (total) {
            const int width = 30, filled = int(width * double(done) / total);
            fprintf(stderr, "\r[%.*s%*s] %u/%u  %.1f fps  ETA %.0f s ", filled,
                    "##############################", width - filled, "", done, total, rate,
                    rate > 0 ? (total - done) / rate : 0.0);
        } else {
            fprintf(stderr, "\r%u frames  %.1f fps ", done, rate);
        }
    };
    if (haveKeyint) {
        // Resolve the frame rate the same way the encoder does.
        double fps = 30;
        if (o.FpsNumerator && o.FpsDenominator) {
            fps = double(o.FpsNumerator) / o.FpsDenominator;
        } else if (!o.TestPattern) {
            velk::Y4mReader probe;
            std::string e;
            if (input != "-" && probe.Open(input, &e) && probe.Info().FpsNumerator)
                fps = double(probe.Info().FpsNumerator) / probe.Info().FpsDenominator;
        }
        o.KeyIntervalSeconds = keyint / fps;
    }
    const bool ok = velk::EncodeMovie(o, &summary, &error, progress);
    if (tty)
        fputc('\n', stderr);
    if (!ok)
        return Fail(error);
    if (json)
        PrintJson(summary, o);
    else if (!quiet)
        fprintf(stderr, "velkenc: %u frames, %llu bytes, %.4f bits/pixel, PSNR Y %.2f dB, %.1f s\n",
                summary.Frames, (unsigned long long)summary.Bytes, summary.BitsPerPixel(),
                summary.Planes[0].Psnr(), summary.Seconds);
    return 0;
}

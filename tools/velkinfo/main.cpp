/* velkinfo: prints what a movie's header, tables and index say, checked
 * against the stream: geometry, duration, bit rates, tracks and key frames,
 * optionally per frame. A truncated movie or a damaged index is reported
 * and gives exit code 2. */
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/cli.h"
#include "tools/common/json.h"
#include "tools/common/movie_source.h"
#include "velk/movie.h"
#include "velk/version.h"

namespace {

using velktool::Json;

constexpr const char *Tool = "velkinfo";

const char Usage[] =
    "Usage: velkinfo [OPTIONS] MOVIE\n"
    "Prints the header, geometry, duration, bit rates, audio tracks and frame index of a\n"
    "Velk movie, and checks the file against them. MOVIE - reads standard input.\n"
    "\n"
    "  -j, --json          print one JSON object\n"
    "  -f, --frames        also print one line per frame (offset, size, key)\n"
    "      --offset BYTES  the movie starts BYTES into the file (a movie inside another file)\n"
    "  -h, --help          show this help\n"
    "  -V, --version       show the version\n"
    "\n"
    "Exit status: 0 the movie is intact, 1 it cannot be read, 2 it is truncated or its\n"
    "index is damaged (what can be read is still printed).\n";

// Numbered from 1, since main's loop takes a 0 from the parser as the end of the options.
enum { OptJson = 1, OptFrames, OptOffset, OptHelp, OptVersion };
constexpr velktool::OptionSpec Options[] = {
    {"json", 'j', velktool::Value::None, OptJson},
    {"frames", 'f', velktool::Value::None, OptFrames},
    {"offset", 0, velktool::Value::Required, OptOffset},
    {"help", 'h', velktool::Value::None, OptHelp},
    {"version", 'V', velktool::Value::None, OptVersion},
};

// Reads a little-endian number byte by byte, so p needs no alignment and the host's byte order
// does not matter. The casts come before the shifts, which keeps the top byte out of the sign bit
// of an int. The bytes 10 01 00 00 (hex) give 0x110, or 272.
uint32_t Le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Mode 0 is tested first and wins if both bits are set; PrintJson keeps the same precedence.
const char *DecoderMode(uint32_t format) {
    if (format & TrackFormatMode0) return "0";
    if (format & TrackFormatMode1) return "1";
    return "none";
}

struct Frame {
    uint32_t Offset, Size;
    bool Key;
};
// A frame's size is the distance to the next entry, so entry i + 1 must exist even for the last
// frame. The key bit shares the word with the offset and is masked off first. Entries of 1000 and
// 1500 give offset 1000 and size 500. If a damaged index runs backwards, the size is 0 instead of
// a huge wrapped number.
Frame FrameAt(const Movie *m, uint32_t i) {
    const uint32_t start = m->FrameIndex[i] & ~KeyFrameBit;
    const uint32_t end = m->FrameIndex[i + 1] & ~KeyFrameBit;
    return {start, end > start ? end - start : 0, (m->FrameIndex[i] & KeyFrameBit) != 0};
}

std::vector<std::string> HeaderFlagNames(uint32_t flags) {
    std::vector<std::string> names;
    if (flags & HeaderFlagGrayscale) names.push_back("grayscale");
    if (flags & HeaderFlagAlpha) names.push_back("alpha");
    // The mode sits in the top bits of the flags; shifting by 28 turns it into a small number, so
    // a field holding 3 reads "scale mode 3". Mode 0 adds no name.
    if (flags & HeaderScaleMode)
        names.push_back("scale mode " + std::to_string((flags & HeaderScaleMode) >> 28));
    // Bits without a name are gathered and shown in hex, so that nothing in the header goes
    // unmentioned.
    const uint32_t other = flags & ~(HeaderFlagGrayscale | HeaderFlagAlpha | HeaderScaleMode);
    if (other) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08" PRIx32, other);
        names.push_back(std::string("other ") + hex);
    }
    return names;
}

// Names appear in the order of the table, whatever the value of the bits. A bit that is not listed
// adds no name, but both printers also give the raw number.
std::vector<std::string> OpenFlagNames(uint32_t flags) {
    static const struct {
        uint32_t Bit;
        const char *Name;
    } bits[] = {{UseFrameRate, "UseFrameRate"},
                {Preload, "Preload"},
                {UseTracks, "UseTracks"},
                {RevisionPreI, "RevisionPreI"},
                {RevisionPreH, "RevisionPreH"},
                {Grayscale, "Grayscale"},
                {NoMmx, "NoMmx"},
                {NeverSkip, "NeverSkip"},
                {WantAlpha, "WantAlpha"},
                {NoInitialFill, "NoInitialFill"},
                {UseReadRate, "UseReadRate"},
                {FromHandle, "FromHandle"},
                {UseReadBufferSize, "UseReadBufferSize"},
                {UseInputOpen, "UseInputOpen"},
                {FromMemory, "FromMemory"},
                {NoThreads, "NoThreads"}};
    std::vector<std::string> names;
    for (const auto &b : bits)
        if (flags & b.Bit) names.push_back(b.Name);
    if (flags & ScaleModeMask)
        names.push_back("ScaleMode " + std::to_string((flags & ScaleModeMask) >> ScaleModeShift));
    return names;
}

// The separator is added only once s holds something, so "grayscale" and "alpha" become
// "grayscale, alpha". An empty list reads "none".
std::string Joined(const std::vector<std::string> &names) {
    std::string s;
    for (const std::string &n : names) s += (s.empty() ? "" : ", ") + n;
    return s.empty() ? "none" : s;
}

/* Bytes per audio track and of video over the frames present. */
struct Rates {
    double Seconds = 0;
    uint64_t Total = 0, Video = 0;
    std::vector<uint64_t> Tracks;
    // Multiplying by 8.0 moves the sum to floating point before it can overflow. 500000 bytes over
    // 4 s are 1000 kbit/s; an unknown duration gives 0.
    double Kbps(uint64_t bytes) const { return Seconds > 0 ? bytes * 8.0 / Seconds / 1000 : 0; }
};

// Walks the frames through the index and splits each one into audio and video bytes. Both printers
// call it, so text and JSON show the same figures.
Rates MeasureRates(const velktool::MovieSource &source) {
    const Movie *m = source.Get();
    Rates r;
    r.Tracks.assign(m->AudioTrackCount, 0);
    // The duration is the frame count divided by the rate: 300 frames at 30000/1001 last 10.01 s.
    // If either part of the rate is zero, Seconds stays 0 and Kbps then returns 0 as well.
    if (m->FileRateNumerator && m->FileRateDenominator)
        r.Seconds = double(m->FrameCount) * m->FileRateDenominator / m->FileRateNumerator;
    const uint8_t *image = source.Image();
    for (uint32_t i = 0; i < m->FrameCount; ++i) {
        const Frame f = FrameAt(m, i);
        // A frame that would end past the claimed size is left out before its bytes are touched.
        // The sum is made in 64 bits so that a large offset can't wrap around and pass the test.
        if (uint64_t(f.Offset) + f.Size > source.ClaimedSize()) continue;
        const uint8_t *p = image + f.Offset, *end = p + f.Size;
        r.Total += f.Size;
        // A frame begins with one packet per track, a 4-byte length and then that many bytes, and
        // the rest is video. In a frame of 1000 bytes, lengths of 96 and 46 use 100 and 50 bytes
        // and leave 850 for video. The length words count as audio.
        for (uint32_t k = 0; k < m->AudioTrackCount && end - p >= 4; ++k) {
            const uint64_t size = Le32(p);
            // A length larger than what is left is cut to the remainder, so p can reach end but
            // not pass it.
            const uint64_t used = 4 + std::min<uint64_t>(size, uint64_t(end - p) - 4);
            r.Tracks[k] += used;
            p += used;
        }
        r.Video += uint64_t(end - p);
    }
    return r;
}

/* Frames are numbered from 1 in every output, as in the playback summary;
 * the record's PeakFrame counts from 0. */
void PrintText(const velktool::MovieSource &source, uint32_t keys, bool frames) {
    const Movie *m = source.Get();
    const Rates r = MeasureRates(source);
    std::printf("revision:            %c\n", char(m->Revision));
    std::printf("data size:           %" PRIu32 "\n", m->DataSize);
    std::printf("frames:              %" PRIu32 "\n", m->FrameCount);
    std::printf("duration:            %.3f s\n", r.Seconds);
    std::printf("bit rate:            %.1f kbit/s (video %.1f kbit/s)\n", r.Kbps(r.Total),
                r.Kbps(r.Video));
    std::printf("largest frame size:  %" PRIu32 "\n", m->LargestFrameSize);
    std::printf("index entries:       %" PRIu32 "\n", m->IndexEntryCount);
    std::printf("size:                %" PRIu32 "x%" PRIu32 "\n", m->FileWidth, m->FileHeight);
    std::printf("frame rate:          %" PRIu32 "/%" PRIu32 "\n", m->FileRateNumerator,
                m->FileRateDenominator);
    std::printf("header flags:        %s (0x%08" PRIx32 ")\n",
                Joined(HeaderFlagNames(m->HeaderFlags)).c_str(), m->HeaderFlags);
    std::printf("open flags:          %s (0x%08" PRIx32 ")\n",
                Joined(OpenFlagNames(m->Flags)).c_str(), m->Flags);
    std::printf("luma:                %" PRIu32 "x%" PRIu32 " (pitch x rows)\n", m->LumaPitch,
                m->LumaRows);
    std::printf("chroma:              %" PRIu32 "x%" PRIu32 "\n", m->ChromaWidth, m->ChromaHeight);
    std::printf("blocks:              %" PRIu32 " (%" PRIu32 " columns)\n", m->BlockCount,
                m->BlockColumns);
    std::printf("peak rate:           %" PRIu32 " bytes in %" PRIu32 " frames from frame %" PRIu32
                "\n",
                m->PeakRate, m->HistoryLength, m->PeakFrame + 1);
    std::printf("key frames:          %" PRIu32 "\n", keys);
    std::printf("audio tracks:        %" PRIu32 "\n", m->AudioTrackCount);
    for (uint32_t k = 0; k < m->AudioTrackCount; k++) {
        // The low 16 bits of the format word are the sample rate; the channel, sample size and
        // decoder mode flags lie outside them.
        const uint32_t f = m->TrackFormat[k];
        std::printf("  track %" PRIu32 ": id %" PRIu32 ", %" PRIu32 " Hz, %u channel(s), %u bit, "
                    "decoder mode %s, max decoded bytes %" PRIu32 ", %.1f kbit/s\n",
                    k, m->TrackId[k], f & 0xFFFF, f & TrackFormatStereo ? 2u : 1u,
                    f & TrackFormat16Bit ? 16u : 8u, DecoderMode(f), m->TrackMaxDecodedBytes[k],
                    r.Kbps(r.Tracks[k]));
    }
    if (frames)
        for (uint32_t i = 0; i < m->FrameCount; i++) {
            // FirstMissingFrame counts from 1 like the printed number, hence the comparison with i
            // + 1: if it is 5, frames 5 and up are marked missing.
            const Frame fr = FrameAt(m, i);
            std::printf("frame %" PRIu32 ": offset %" PRIu32 ", size %" PRIu32 "%s%s\n", i + 1,
                        fr.Offset, fr.Size, fr.Key ? ", key" : "",
                        i + 1 >= source.FirstMissingFrame() ? ", missing" : "");
        }
}

// Unlike the text form, the object also carries the truncation state and the index faults, so a
// program reading it need not parse the warnings on standard error.
void PrintJson(const velktool::MovieSource &source, uint32_t keys, bool frames) {
    const Movie *m = source.Get();
    const Rates r = MeasureRates(source);
    Json j;
    // Built as a one-character string so that the revision appears as text and not as a character
    // code.
    j["revision"] = std::string(1, char(m->Revision));
    j["dataSize"] = m->DataSize;
    j["frameCount"] = m->FrameCount;
    j["durationSeconds"] = r.Seconds;
    j["bitrateKbps"] = r.Kbps(r.Total);
    j["videoBitrateKbps"] = r.Kbps(r.Video);
    j["largestFrameSize"] = m->LargestFrameSize;
    j["indexEntryCount"] = m->IndexEntryCount;
    j["width"] = m->FileWidth;
    j["height"] = m->FileHeight;
    j["frameRateNumerator"] = m->FileRateNumerator;
    j["frameRateDenominator"] = m->FileRateDenominator;
    j["headerFlags"] = m->HeaderFlags;
    j["headerFlagNames"] = HeaderFlagNames(m->HeaderFlags);
    j["openFlags"] = m->Flags;
    j["openFlagNames"] = OpenFlagNames(m->Flags);
    j["lumaPitch"] = m->LumaPitch;
    j["lumaRows"] = m->LumaRows;
    j["chromaWidth"] = m->ChromaWidth;
    j["chromaHeight"] = m->ChromaHeight;
    j["blockCount"] = m->BlockCount;
    j["historyLength"] = m->HistoryLength;
    j["peakRate"] = m->PeakRate;
    j["peakFrame"] = m->PeakFrame + 1;
    j["keyFrames"] = keys;
    j["presentBytes"] = source.PresentSize();
    j["truncated"] = source.Truncated();
    // A cut that leaves every frame whole puts the first missing number past the frame count.
    // There is no such frame to name, so the key is left out.
    if (source.Truncated() && source.FirstMissingFrame() <= m->FrameCount)
        j["firstMissingFrame"] = source.FirstMissingFrame();
    j["indexFaults"] = source.IndexFaults();
    // Made an array at once so that a movie without audio still gets a list, if an empty one.
    Json tracks = Json::array();
    for (uint32_t k = 0; k < m->AudioTrackCount; k++) {
        const uint32_t f = m->TrackFormat[k];
        Json t;
        t["id"] = m->TrackId[k];
        t["rate"] = f & 0xFFFF;
        t["channels"] = f & TrackFormatStereo ? 2 : 1;
        t["bits"] = f & TrackFormat16Bit ? 16 : 8;
        // A track with neither mode bit gets null here, where the text output says "none".
        if (f & (TrackFormatMode0 | TrackFormatMode1))
            t["decoderMode"] = (f & TrackFormatMode0) ? 0 : 1;
        else
            t["decoderMode"] = nullptr;
        t["maxDecodedBytes"] = m->TrackMaxDecodedBytes[k];
        t["bitrateKbps"] = r.Kbps(r.Tracks[k]);
        tracks.push_back(t);
    }
    j["tracks"] = tracks;
    if (frames) {
        Json list = Json::array();
        for (uint32_t i = 0; i < m->FrameCount; i++) {
            const Frame fr = FrameAt(m, i);
            list.push_back({{"offset", fr.Offset},
                            {"size", fr.Size},
                            {"key", fr.Key},
                            {"missing", i + 1 >= source.FirstMissingFrame()}});
        }
        j["frames"] = list;
    }
    velktool::PrintJson(j);
}

} // namespace

// Opens the movie, prints the report, and only then turns truncation and index faults into
// warnings and the exit code, so a damaged movie still shows what could be read.
int main(int argc, char **argv) {
    bool json = false, frames = false;
    uint64_t offset = 0;
    velktool::OptionParser parser(Tool, Options, argc, argv);
    std::string value;
    for (int id; (id = parser.Next(value)) != 0;) {
        switch (id) {
        case OptJson:
            json = true;
            break;
        case OptFrames:
            frames = true;
            break;
        case OptOffset:
            // The limit keeps the offset within the range of a signed 64-bit number.
            if (!velktool::ParseUnsigned(value, UINT64_MAX >> 1, &offset))
                return velktool::Fail(Tool, "bad offset '" + value + "'");
            break;
        case OptHelp:
            std::fputs(Usage, stdout);
            return 0;
        case OptVersion:
            std::printf("velkinfo %s\n", VELK_VERSION_STRING);
            return 0;
        default:
            return velktool::ExitError;
        }
    }
    if (parser.Operands().empty()) return velktool::Fail(Tool, "no movie given (see --help)");
    if (parser.Operands().size() > 1) return velktool::Fail(Tool, "more than one movie given");
    const std::string &path = parser.Operands()[0];

    // No worker threads and no sound: only the tables matter.
    velktool::MovieSource source;
    std::string error;
    if (!source.Open(path, offset, NoThreads | NoInitialFill, &error))
        return velktool::Fail(Tool, error);
    const Movie *m = source.Get();
    uint32_t keys = 0;
    // Adding the masked bit gives a count only while KeyFrameBit has the value 1; with another
    // value each key frame would add more.
    for (uint32_t i = 0; i < m->FrameCount; i++) keys += m->FrameIndex[i] & KeyFrameBit;
    if (json)
        PrintJson(source, keys, frames);
    else
        PrintText(source, keys, frames);

    const std::string name = path == "-" ? "standard input" : path;
    bool damaged = false;
    if (source.Truncated()) {
        velktool::Warn(Tool, name + ": " + source.TruncationText());
        damaged = true;
    }
    // Each fault gets a warning of its own, after the one for truncation, so a movie with both
    // problems reports both.
    for (const std::string &fault : source.IndexFaults()) {
        velktool::Warn(Tool, name + ": damaged index: " + fault);
        damaged = true;
    }
    // Standard output is buffered, so a failed write, such as on a full disk, may show only when
    // it is flushed. Flushing here lets the failure set the exit code, ahead of the one for
    // damage.
    if (std::fflush(stdout) != 0) return velktool::Fail(Tool, "cannot write standard output");
    return damaged ? velktool::ExitDamaged : velktool::ExitOk;
}

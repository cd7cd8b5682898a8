/* Writes the seed corpus of every fuzz target, made by the project's own
 * writers, into DIR/<target>/: movies of every revision with grey-scale,
 * alpha, audio tracks of both decoder modes, key frames only, one larger
 * than the smallest read-ahead ring and one embedded in other bytes; the
 * video and audio packets cut out of them for the decoder targets; small
 * Y4M and WAV files for velkenc's readers; player command lines. Run at build time, so the seeds
 * follow the writers. Usage: make_fuzz_seeds DIR */
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "velk/movie.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string g_root;
bool g_failed = false;

uint32_t Le32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
void Put16(Bytes &b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes &b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void Append(Bytes &b, const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
}

void Write(const std::string &target, const std::string &name, const Bytes &bytes) {
    const std::string dir = g_root + "/" + target;
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", path.c_str());
        g_failed = true;
    }
    if (f) std::fclose(f);
}

Bytes ReadAll(const std::string &path) {
    Bytes b;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            b.insert(b.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return b;
}

Bytes Wav(uint32_t rate, uint32_t channels, uint32_t bits, uint32_t frames, bool extraChunk) {
    Bytes data;
    for (uint32_t i = 0; i < frames * channels; i++) {
        const int v = int((i * 2654435761u) >> 20) - 2048;
        if (bits == 8)
            data.push_back(uint8_t(128 + v / 32));
        else
            Put16(data, uint16_t(int16_t(v * 8)));
    }
    Bytes b;
    Append(b, "RIFF");
    Put32(b, 0);
    Append(b, "WAVE");
    if (extraChunk) {
        Append(b, "LIST");
        Put32(b, 5);
        Append(b, "INFOx");
        b.push_back(0); /* padded to even length */
    }
    Append(b, "fmt ");
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, rate * channels * bits / 8);
    Put16(b, channels * bits / 8);
    Put16(b, bits);
    Append(b, "data");
    Put32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    const uint32_t riff = uint32_t(b.size() - 8);
    std::memcpy(b.data() + 4, &riff, 4);
    return b;
}

Bytes Y4m(uint32_t w, uint32_t h, const char *chroma, uint32_t frames, bool frameParams) {
    Bytes b;
    Append(b,
           "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F30000:1001 Ip A1:1");
    if (chroma) Append(b, std::string(" C") + chroma);
    Append(b, " XCOMMENT\n");
    const std::string c = chroma ? chroma : "420";
    const size_t cw = c == "444" ? w : (w + 1) / 2, ch = c == "444" || c == "422" ? h : (h + 1) / 2;
    const size_t planeBytes = size_t(w) * h + (c == "mono" ? 0 : 2 * cw * ch);
    for (uint32_t f = 0; f < frames; f++) {
        Append(b, frameParams ? "FRAME Ixyz\n" : "FRAME\n");
        for (size_t i = 0; i < planeBytes; i++) b.push_back(uint8_t(i * 7 + f * 31));
    }
    return b;
}

struct Made {
    std::string Name;
    Bytes Movie;
};

/* Encodes with velkenc's encoder into a temporary file and returns it. */
Bytes Encode(velk::EncoderOptions o) {
    o.Output = g_root + "/.movie.vlk";
    o.Threads = 1;
    o.Speed = velk::Preset::Fast;
    velk::EncodeSummary summary;
    std::string error;
    if (!velk::EncodeMovie(o, &summary, &error)) {
        std::fprintf(stderr, "make_fuzz_seeds: %s\n", error.c_str());
        g_failed = true;
        return {};
    }
    Bytes b = ReadAll(o.Output);
    std::remove(o.Output.c_str());
    return b;
}

struct Packets {
    std::vector<Bytes> Video;
    std::vector<std::pair<uint32_t, Bytes>> Audio; /* track format, payload from DecodedBytes on */
    std::vector<Bytes> Frames;
};

/* Cuts a well-formed movie into its frame, audio and video packets. */
Packets Cut(const Bytes &m) {
    Packets p;
    if (m.size() < 44) return p;
    const uint32_t frames = Le32(&m[8]), tracks = Le32(&m[40]);
    const uint8_t *index = &m[44 + 12 * tracks];
    for (uint32_t f = 0; f < frames; f++) {
        const uint32_t start = Le32(index + 4 * f) & ~1u, end = Le32(index + 4 * f + 4) & ~1u;
        if (end > m.size() || start > end) break;
        p.Frames.emplace_back(m.begin() + start, m.begin() + end);
        uint32_t at = start;
        for (uint32_t k = 0; k < tracks && at + 4 <= end; k++) {
            const uint32_t size = Le32(&m[at]);
            if (size && at + 4 + size <= end)
                p.Audio.push_back({Le32(&m[44 + 4 * tracks + 4 * k]),
                                   Bytes(m.begin() + at + 4, m.begin() + at + 4 + size)});
            at += 4 + size;
        }
        if (at <= end) p.Video.emplace_back(m.begin() + at, m.begin() + end);
    }
    return p;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
        return 1;
    }
    g_root = argv[1];
    mkdir(g_root.c_str(), 0755);

    /* velkenc's readers, and the sources of the movies below. */
    const Bytes wavMono8 = Wav(11025, 1, 8, 800, false),
                wavStereo16 = Wav(22050, 2, 16, 1500, true);
    Write("wav_reader", "mono8.wav", wavMono8);
    Write("wav_reader", "stereo16-list.wav", wavStereo16);
    Write("wav_reader", "mono16-48k.wav", Wav(48000, 1, 16, 64, false));
    Write("y4m_reader", "420.y4m", Y4m(8, 6, nullptr, 2, false));
    Write("y4m_reader", "422-odd.y4m", Y4m(5, 3, "422", 2, true));
    Write("y4m_reader", "444.y4m", Y4m(4, 4, "444", 1, false));
    Write("y4m_reader", "mono.y4m", Y4m(6, 2, "mono", 2, true));
    Write("y4m_reader", "420jpeg.y4m", Y4m(3, 3, "420jpeg", 1, false));
    const std::string mono8 = g_root + "/wav_reader/mono8.wav",
                      stereo16 = g_root + "/wav_reader/stereo16-list.wav";

    std::vector<Made> movies;
    auto pattern = [](uint32_t w, uint32_t h, uint32_t frames) {
        velk::EncoderOptions o;
        o.TestPattern = true;
        o.PatternWidth = w;
        o.PatternHeight = h;
        o.PatternFrames = frames;
        o.PatternTone = false;
        o.Quality = 40;
        return o;
    };
    {
        velk::EncoderOptions o = pattern(32, 24, 4);
        o.PatternTone = true; /* one track, decoder mode 1 */
        movies.push_back({"i-tone.vlk", Encode(o)});
    }
    {
        velk::EncoderOptions o = pattern(24, 16, 3);
        o.Revision = 'f';
        o.Grayscale = true;
        movies.push_back({"f-grey.vlk", Encode(o)});
    }
    {
        velk::EncoderOptions o = pattern(20, 18, 3);
        o.Revision = 'g';
        o.PatternAlpha = true;
        movies.push_back({"g-alpha.vlk", Encode(o)});
    }
    {
        velk::EncoderOptions o = pattern(16, 16, 3);
        o.Revision = 'h';
        o.AudioMode = 0; /* two tracks, decoder mode 0, 8-bit mono and 16-bit stereo */
        o.Audio = {{mono8, 0, true}, {stereo16, 1, true}};
        movies.push_back({"h-two-tracks.vlk", Encode(o)});
    }
    {
        velk::EncoderOptions o = pattern(32, 16, 3);
        o.KeyIntervalSeconds = 0.001; /* key frames only */
        o.ScaleMode = 4;
        movies.push_back({"i-keys-doubled.vlk", Encode(o)});
    }
    {
        velk::EncoderOptions o = pattern(128, 96, 12); /* larger than the smallest ring */
        o.Quality = 100;
        movies.push_back({"i-ring.vlk", Encode(o)});
    }

    for (const Made &m : movies) {
        Write("movie_open", m.Name, m.Movie);
        Write("threaded_play", m.Name, m.Movie);
        const Packets p = Cut(m.Movie);
        /* The decoder targets: the first bytes give the frame size and the
         * flags the movie was opened with. */
        const uint32_t w = Le32(&m.Movie[20]), h = Le32(&m.Movie[24]), hf = Le32(&m.Movie[36]);
        const char rev = char(m.Movie[3]);
        const uint8_t flags =
            uint8_t((rev != 'i' ? 1 : 0) | (rev == 'f' || rev == 'g' ? 2 : 0) |
                    (hf & HeaderFlagAlpha ? 4 | 8 : 0) | (hf & HeaderFlagGrayscale ? 16 : 0));
        for (size_t f = 0; f < p.Video.size() && f < 2; f++) {
            Bytes seed = {uint8_t(w - 1), uint8_t(h - 1), flags, 0};
            seed.insert(seed.end(), p.Video[f].begin(), p.Video[f].end());
            Write("video_frame", m.Name + "." + std::to_string(f), seed);
        }
        static const uint32_t rates[8] = {8000, 11025, 22049, 22050, 32000, 44100, 48000, 65535};
        for (size_t a = 0; a < p.Audio.size() && a < 3; a++) {
            const uint32_t format = p.Audio[a].first;
            uint8_t pick = 3;
            for (uint8_t r = 0; r < 8; r++)
                if (rates[r] == (format & 0xFFFF)) pick = r;
            pick |= uint8_t((format & TrackFormatStereo ? 8 : 0) |
                            ((format & TrackFormatMode1) && !(format & TrackFormatMode0) ? 16 : 0));
            Bytes seed = {pick};
            seed.insert(seed.end(), p.Audio[a].second.begin(), p.Audio[a].second.end());
            Write("audio_block", m.Name + "." + std::to_string(a), seed);
        }
        /* The playback cycle's input: four bytes of choices, then packets. */
        Bytes cycle = {0x13, 4, 2, 29};
        for (const Bytes &frame : p.Frames) cycle.insert(cycle.end(), frame.begin(), frame.end());
        Write("playback_cycle", m.Name, cycle);
        /* Frame copy: sizes, layout, mode, options, placement, then pixels. */
        for (uint8_t type = 1; type <= 15; type += 7) {
            Bytes copy = {
                uint8_t(w - 1), uint8_t(h - 1), uint8_t(type % 8), type, uint8_t(type * 9), 3, 1};
            copy.insert(copy.end(), p.Video[0].begin(), p.Video[0].end());
            Write("frame_copy", m.Name + "." + std::to_string(type), copy);
        }
    }
    /* The player's command line: stored line, profile text, then arguments. */
    const char *lines[][2] = {{"/P /F15", "/S"}, {"", "/A2 /N /K"}, {"/T1,0 /E65536 /M200000", ""}};
    for (int i = 0; i < 3; i++) {
        Bytes b;
        Append(b, lines[i][0]);
        b.push_back(0);
        Append(b, lines[i][1]);
        for (const char *arg : {"/G", "movie.vlk", "/A13", "other movie.vlk"}) {
            b.push_back(0);
            Append(b, arg);
        }
        Write("command_line", "line" + std::to_string(i), b);
    }
    /* A movie inside other bytes, as a player carries it. */
    Bytes embedded(100, 0xEE);
    embedded.insert(embedded.end(), movies[0].Movie.begin(), movies[0].Movie.end());
    embedded.resize((embedded.size() + 511) & ~size_t(511), 0);
    Write("movie_open", "embedded.bin", embedded);
    return g_failed ? 1 : 0;
}

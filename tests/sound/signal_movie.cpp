/*
 * Builds a two-track test movie on first use, and supplies the search and playback loop for
 * checking what a back end played. Make synthesises two WAV files, encodes them into a movie,
 * decodes each track again with velkdec and keeps that PCM as the reference, then patches the
 * movie file. The patch has to come last, so that both decoder runs see the format the encoder
 * wrote. A failure along the way ends up in Error, so callers must look at that before they use
 * Track. The selected back end lives in two globals that SelectBackEnd and its forwarding
 * functions share.
 */
#include "signal_movie.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "encoder/encoder.h"
#include "tool_runner.h"
#include "velk/playback.h"

namespace velk::test {
namespace {

// Writes a 44-byte header and then the samples, so the RIFF size is 36 plus the data bytes.
// Integers go out in host byte order, which matches WAV on a little-endian machine. For 22050 Hz
// stereo the byte rate is 22050 * 2 * 2 = 88200.
void WriteWav(const std::string &path, uint32_t rate, uint32_t channels,
              const std::vector<int16_t> &samples) {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char *>(&v), 2); };
    const uint32_t bytes = uint32_t(samples.size() * 2);
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(uint16_t(channels));
    u32(rate);
    u32(rate * channels * 2);
    u16(uint16_t(channels * 2));
    u16(16);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char *>(samples.data()), bytes);
}

// Walks the chunks after the 12-byte RIFF header and stops at the first data chunk. *channels is
// set only if a fmt chunk came earlier, so the caller presets it to 0 and rejects a file without
// one.
bool ReadWavSamples(const std::string &path, std::vector<int16_t> *out, uint32_t *channels) {
    const std::string data = testtools::ReadFile(path);
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0) return false;
    size_t pos = 12;
    while (pos + 8 <= data.size()) {
        uint32_t size;
        std::memcpy(&size, data.data() + pos + 4, 4);
        if (data.compare(pos, 4, "fmt ") == 0 && pos + 12 <= data.size()) {
            uint16_t ch;
            std::memcpy(&ch, data.data() + pos + 10, 2);
            *channels = ch;
        } else if (data.compare(pos, 4, "data") == 0) {
            // A data size larger than what the file holds is clipped to the bytes present, and an
            // odd last byte is dropped.
            const size_t n = std::min<size_t>(size, data.size() - pos - 8) / 2;
            out->resize(n);
            std::memcpy(out->data(), data.data() + pos + 8, n * 2);
            return true;
        }
        pos += 8 + size + (size & 1);
    }
    return false;
}

/* A chirp from f0 to f1 Hz over `seconds`, then silence. */
double Chirp(double t, double seconds, double f0, double f1) {
    if (t >= seconds) return 0;
    // The frequency rises linearly, so the phase is its integral, f0 * t + k * t * t / 2. From 200
    // to 3000 Hz in 1.25 s, k is 2240 Hz per second.
    const double k = (f1 - f0) / seconds;
    // Ramps of 20 ms at both ends bring the chirp to zero without a click.
    const double fade = std::min({1.0, t / 0.02, (seconds - t) / 0.02});
    return fade * std::sin(2 * M_PI * (f0 * t + k * t * t / 2));
}

SignalMovie Make() {
    SignalMovie s;
    s.Frames = 45; /* 1.5 s at 30 fps */
    const uint32_t rate = s.Rate;
    const double sound = 1.25, total = 1.5;
    const size_t frames = size_t(total * rate);
    std::vector<int16_t> stereo(2 * frames), mono(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        stereo[2 * i] = int16_t(9000 * Chirp(t, sound, 200, 3000));
        stereo[2 * i + 1] = int16_t(9000 * Chirp(t, sound, 2500, 300));
        // The slow 3 Hz factor swings between 0.2 and 1.0, so the mono peak stays within 7000.
        mono[i] =
            int16_t(7000 * Chirp(t, sound, 600, 1800) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)));
    }
    const std::string dir = testtools::TempPath("");
    const std::string wav0 = dir + "track0.wav", wav1 = dir + "track1.wav";
    WriteWav(wav0, rate, 2, stereo);
    WriteWav(wav1, rate, 1, mono);
    s.Path = dir + "signal.vlk";
    EncoderOptions o;
    o.Output = s.Path;
    o.TestPattern = true;
    o.PatternWidth = 64;
    o.PatternHeight = 48;
    o.PatternFrames = s.Frames;
    o.PatternTone = false;
    o.FpsNumerator = 30;
    o.FpsDenominator = 1;
    o.Audio = {{wav0, 0, true}, {wav1, 1, true}};
    o.Threads = 1;
    EncodeSummary summary;
    if (!EncodeMovie(o, &summary, &s.Error)) return s;
    // From here on the count is the encoder's own, not the one asked for.
    s.Frames = summary.Frames;
    for (uint32_t k = 0; k < 2; ++k) {
        const std::string out = dir + "decoded" + std::to_string(k) + ".wav";
        std::string err;
        if (testtools::RunTool("velkdec",
                               s.Path + " -o /dev/null -q --audio " + out + " --track " +
                                   std::to_string(k),
                               nullptr, &err) != 0) {
            s.Error = "velkdec: " + err;
            return s;
        }
        std::vector<int16_t> pcm;
        uint32_t channels = 0;
        if (!ReadWavSamples(out, &pcm, &channels) || channels != (k == 0 ? 2u : 1u)) {
            s.Error = "cannot read " + out;
            return s;
        }
        if (k == 0) {
            s.Track[0] = pcm;
        } else {
            // One mono sample becomes an equal left and right pair. The mask keeps the high byte,
            // so 0x1234 becomes 0x1200 and -1 becomes -256.
            s.Track[1].resize(pcm.size() * 2);
            for (size_t i = 0; i < pcm.size(); ++i)
                s.Track[1][2 * i] = s.Track[1][2 * i + 1] = int16_t(pcm[i] & 0xFF00);
        }
    }
    /* Track 1 is played on an 8-bit device: clear its 16-bit format bit. */
    std::fstream f(s.Path, std::ios::binary | std::ios::in | std::ios::out);
    uint32_t format = 0;
    const std::streamoff at = 44 + 4 * 2 + 4 * 1;
    f.seekg(at);
    f.read(reinterpret_cast<char *>(&format), 4);
    format &= ~TrackFormat16Bit;
    // The read moved the shared file position on by four bytes. Seeking back puts the word in its
    // old place, and a stream needs a seek between reading and writing.
    f.seekp(at);
    f.write(reinterpret_cast<const char *>(&format), 4);
    // Stream errors stick, so this one test also covers a failed open, seek or read.
    if (!f) s.Error = "cannot patch the track format";
    return s;
}

} // namespace

// The static is built once, on the first call, and a failed build is kept as well: later calls
// return the same Error without trying again.
const SignalMovie &TheSignalMovie() {
    static const SignalMovie movie = Make();
    return movie;
}

// Aligns the first non-zero sample of both signals, then compares from there. With 2 leading zeros
// in `part` and 10 in `played`, the offset is 8. It counts single samples, so a stereo frame
// counts as two.
ptrdiff_t FindPlayed(const std::vector<int16_t> &played, const std::vector<int16_t> &part,
                     std::string *why) {
    size_t first = 0;
    while (first < part.size() && part[first] == 0) ++first;
    size_t start = 0;
    while (start < played.size() && played[start] == 0) ++start;
    if (first == part.size() || start == played.size()) {
        *why = "nothing was played";
        return -1;
    }
    if (start < first) {
        *why = "sound began before its place";
        return -1;
    }
    const size_t offset = start - first;
    // A part no longer than the tail has no exact region; each of its samples may then be played
    // as zero.
    const size_t exact = part.size() > kTailSamples ? part.size() - kTailSamples : 0;
    if (offset + part.size() > played.size()) {
        *why = "played " + std::to_string(played.size() - offset) + " of " +
               std::to_string(part.size()) + " samples";
        return -1;
    }
    for (size_t i = 0; i < part.size(); ++i) {
        const int16_t p = played[offset + i];
        if (p != part[i] && (i < exact || p != 0)) {
            *why = "sample " + std::to_string(i) + " of " + std::to_string(part.size()) +
                   " differs: " + std::to_string(p) + " instead of " + std::to_string(part[i]);
            return -1;
        }
    }
    return ptrdiff_t(offset);
}

namespace {
OpenSoundTrackFn g_backend = nullptr;
SoundSystemGetter g_getter = nullptr;
uint32_t Forward(AudioTrack *t, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t flags,
                 Movie *movie) {
    return g_backend(t, rate, bits, channels, flags, movie);
}
// Asks the selected getter for its open function and hands out Forward in its place, so the engine
// sees the same two functions whichever back end is chosen. A getter that yields nothing is passed
// on as null.
OpenSoundTrackFn ForwardingGetter(void *parameter) {
    g_backend = g_getter(parameter);
    return g_backend ? Forward : nullptr;
}
} // namespace

uint32_t SelectBackEnd(SoundSystemGetter getter) {
    // Set before the call, so that ForwardingGetter finds the new getter whenever the engine runs
    // it.
    g_getter = getter;
    return SetSoundSystem(ForwardingGetter, nullptr);
}

// wait must move the clock that ShouldWait goes by, or the inner loop never ends. A movie with no
// frames goes straight to the drain.
void PlayToEnd(Movie *movie, void (*wait)(uint32_t), uint32_t drainMs) {
    const uint32_t frames = movie->FrameCount;
    for (uint32_t n = 1; n <= frames; ++n) {
        while (ShouldWait(movie)) wait(1);
        DecodeFrame(movie);
        if (n < frames) NextFrame(movie);
    }
    for (uint32_t t = 0; t < drainMs; ++t) {
        FeedSound(movie);
        wait(1);
    }
}

} // namespace velk::test

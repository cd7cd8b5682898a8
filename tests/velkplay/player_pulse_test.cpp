// The player's sound through a real sound server: a private PulseAudio
// daemon with a null sink, recorded from its monitor while the player plays,
// must be the decoded sound (velkdec --audio) at one offset, whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "player_harness.h"
#include "process.h"

namespace velk::test {
namespace {

// Left channel of interleaved 16-bit stereo.
std::vector<int16_t> Left(const std::string &bytes, size_t from = 0) {
    std::vector<int16_t> out;
    for (size_t i = from; i + 4 <= bytes.size(); i += 4) {
        int16_t v;
        std::memcpy(&v, bytes.data() + i, 2);
        out.push_back(v);
    }
    return out;
}

// Offset of the "data" chunk's samples in a WAV file.
size_t WavData(const std::string &wav) {
    for (size_t at = 12; at + 8 <= wav.size();) {
        uint32_t size;
        std::memcpy(&size, wav.data() + at + 4, 4);
        if (wav.compare(at, 4, "data") == 0) return at + 8;
        at += 8 + size + (size & 1);
    }
    return wav.size();
}

size_t Onset(const std::vector<int16_t> &s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (std::abs(s[i]) > 300) return i;
    return s.size();
}

// Normalised correlation of ref with rec shifted by offset, over ref's
// samples that rec covers; *covered is their count.
double Correlation(const std::vector<int16_t> &ref, const std::vector<int16_t> &rec, long offset,
                   size_t *covered) {
    double xy = 0, xx = 0, yy = 0;
    size_t n = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        const long j = long(i) + offset;
        if (j < 0 || j >= long(rec.size())) continue;
        xy += double(ref[i]) * rec[j];
        xx += double(ref[i]) * ref[i];
        yy += double(rec[j]) * rec[j];
        ++n;
    }
    *covered = n;
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
}

// 2 s of the test pattern with a sound that never repeats itself (a rising
// tone, a little apart on the two sides, slowly swelling), so that only one
// offset matches.
std::string ChirpMovie() {
    const std::string pattern = TestMovie("pulse_pattern", 64, 48, 60);
    const std::string y4m = testtools::TempPath("pulse.y4m"),
                      wav = testtools::TempPath("pulse.wav");
    EXPECT_EQ(testtools::RunTool("velkdec", pattern + " -o " + y4m + " --quiet"), 0);
    const uint32_t rate = 22050, frames = rate * 5 / 2;
    std::string data;
    double phase = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        phase += 2 * M_PI * (200 + 1200 * t) / rate;
        const double a = 8000 * (0.6 + 0.4 * std::sin(2 * M_PI * 1.3 * t));
        const int16_t lr[2] = {int16_t(a * std::sin(phase)), int16_t(a * std::sin(phase * 1.01))};
        data.append(reinterpret_cast<const char *>(lr), 4);
    }
    auto le32 = [](uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
    const std::string header = "RIFF" + le32(36 + uint32_t(data.size())) + "WAVEfmt " + le32(16) +
                               std::string("\x01\x00\x02\x00", 4) + le32(rate) + le32(rate * 4) +
                               std::string("\x04\x00\x10\x00", 4) + "data" +
                               le32(uint32_t(data.size()));
    testtools::WriteFile(wav, header + data);
    const std::string movie = testtools::TempPath("pulse.vlk");
    EXPECT_EQ(testtools::RunTool("velkenc", y4m + " --audio " + wav + " -o " + movie + " --quiet"),
              0);
    return movie;
}

// Plays movie while recording the sink; "" when the recording holds ref
// at one offset for most of the frames' time, else what was wrong.
std::string PlayAndCompare(const std::string &movie, const std::vector<int16_t> &ref,
                           const std::vector<std::string> &env, const std::string &runtime,
                           int attempt) {
    const std::string recPath = testtools::TempPath("pulse_rec" + std::to_string(attempt) + ".raw");
    Process recorder;
    if (!recorder.Start({"parec", "-d", "velk_test.monitor", "--rate=22050", "--channels=2",
                         "--format=s16le", "--latency-msec=20"},
                        env, recPath))
        return "parec did not start";
    // The monitor delivers nothing for its first second or two; play once
    // the recording runs.
    bool recording = false;
    for (int i = 0; i < 400 && !recording; ++i) {
        recording = testtools::ReadFile(recPath).size() > 4096;
        if (!recording) usleep(10 * 1000);
    }
    if (!recording) return "parec records nothing";
    bool left = false;
    testing::internal::CaptureStdout();
    const int code = PlayInProcess(
        {movie, "/S"},
        [&](const PlayerView &v) {
            if (v.EndCardShowing && !left) {
                PushKey(v.Window, SDLK_ESCAPE);
                left = true;
            }
        },
        {"SDL_AUDIODRIVER=pulseaudio", "XDG_RUNTIME_DIR=" + runtime, "PULSE_SINK=velk_test"});
    const std::string summary = testing::internal::GetCapturedStdout();
    usleep(300 * 1000);
    recorder.Kill();
    if (code != 0) return "exit code " + std::to_string(code);
    std::smatch skips;
    if (!std::regex_search(summary, skips, std::regex("Sound skips: ([0-9]+)\n")))
        return "no summary";

    const std::vector<int16_t> rec = Left(testtools::ReadFile(recPath));
    if (rec.size() < ref.size() / 2) return "nothing recorded";
    // The offset: where the sound starts, refined on the first second
    // within 0.1 s (the device's first period may start the recording early).
    const std::vector<int16_t> head(ref.begin(), ref.begin() + 22050);
    const long coarse = long(Onset(rec)) - long(Onset(ref));
    double best = -1;
    long offset = 0;
    for (long o = coarse - 2205; o <= coarse + 2205; ++o) {
        size_t n = 0;
        const double c = Correlation(head, rec, o, &n);
        if (c > best) {
            best = c;
            offset = o;
        }
    }
    // What was heard runs to the movie's close, which ends the sound still
    // in the device (its latency); it must be most of the frames' time.
    size_t heard = 0;
    for (size_t i = rec.size(); i-- > 0;)
        if (std::abs(rec[i]) > 300) {
            heard = i + 1 > size_t(offset) ? i + 1 - size_t(offset) : 0;
            break;
        }
    heard = std::min(heard, ref.size());
    const std::string where = " (offset " + std::to_string(offset) + ", " + std::to_string(heard) +
                              " samples heard, " + std::string(skips[1]) + " sound skips)";
    if (heard < 33075) return "less than 1.5 s of the 2 s heard" + where;
    // One offset for all of it: a gap, a repeat or a lost part would shift
    // the rest and break the correlation.
    const std::vector<int16_t> played(ref.begin(), ref.begin() + heard);
    size_t covered = 0;
    const double whole = Correlation(played, rec, offset, &covered);
    if (whole < 0.99 || covered != played.size())
        return "correlation " + std::to_string(whole) + " at one offset" + where;
    return {};
}

TEST(PlayerPulseAudio, RecordedSoundIsTheDecodedSound) {
    const std::string movie = ChirpMovie();
    const std::string refPath = testtools::TempPath("pulse_ref.wav");
    ASSERT_EQ(
        testtools::RunTool("velkdec", movie + " -o /dev/null --audio " + refPath + " --quiet"), 0);
    const std::string refWav = testtools::ReadFile(refPath);
    // The track runs on past the last frame; only what plays while the
    // frames show (2 s) can be heard before the end card closes the movie.
    std::vector<int16_t> ref = Left(refWav, WavData(refWav));
    ASSERT_GT(ref.size(), 44100u);
    ref.resize(44100);

    // A daemon of our own: private runtime folder, one null sink at the
    // movie's rate.
    const std::string runtime = testtools::TempPath("pulse_runtime");
    ASSERT_EQ(std::system(("mkdir -p -m 700 " + runtime).c_str()), 0);
    const std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime, "PULSE_SINK=velk_test"};
    Process daemon;
    ASSERT_TRUE(daemon.Start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                              "--log-target=stderr", "-L",
                              "module-null-sink sink_name=velk_test rate=22050 channels=2", "-L",
                              "module-native-protocol-unix"},
                             env, {}, testtools::TempPath("pulse_daemon.log")));
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        up = std::system(("XDG_RUNTIME_DIR=" + runtime + " pactl info >/dev/null 2>&1").c_str()) ==
             0;
        if (!up) usleep(25 * 1000);
    }
    ASSERT_TRUE(up) << testtools::ReadFile(testtools::TempPath("pulse_daemon.log"));

    // A real-time path: on a machine busy with other work SDL's audio thread
    // can miss the server's deadline and the server plays silence in between.
    // Up to three plays; one must be heard whole.
    std::string failures;
    bool clean = false;
    for (int attempt = 1; attempt <= 3 && !clean; ++attempt) {
        const std::string why = PlayAndCompare(movie, ref, env, runtime, attempt);
        clean = why.empty();
        if (!clean) {
            failures += "play " + std::to_string(attempt) + ": " + why + "\n";
            std::fprintf(stderr, "play %d not heard whole: %s\n", attempt, why.c_str());
        }
    }
    daemon.Kill();
    EXPECT_TRUE(clean) << failures;
}

} // namespace
} // namespace velk::test

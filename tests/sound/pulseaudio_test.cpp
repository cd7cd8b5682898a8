/* A movie played through a real sound server: the test starts its own
 * PulseAudio daemon (private runtime folder, a null sink), plays the movie
 * through SDL's pulseaudio driver with each back end, records the sink's
 * monitor with parec and cross-correlates the recording with the track's
 * decoded sound. Bounded in time; the daemon is always stopped. */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/audio_device.h"
#include "signal_movie.h"
#include "tool_runner.h"
#include "velk/playback.h"
#include "velk/sound.h"

namespace velk::test {
namespace {

void RealWait(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int Shell(const std::string &command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Running, and not a zombie left to a parent that does not reap it. */
bool Alive(pid_t pid) {
    if (pid <= 0 || kill(pid, 0) != 0) return false;
    const std::string stat = testtools::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
}

pid_t ReadPid(const std::string &path) {
    const std::string text = testtools::ReadFile(path);
    return text.empty() ? 0 : pid_t(std::atol(text.c_str()));
}

/* A private PulseAudio daemon with a null sink "velk_test" at 22050 Hz. */
class PrivateServer {
  public:
    PrivateServer() {
        char tmpl[] = "/tmp/velk_pulse_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("HOME", dir_.c_str(), 1); /* the daemon's cookie and state stay private too */
        unsetenv("PULSE_SERVER");
        const std::string log = dir_ + "/daemon.log";
        if (Shell(
                "timeout 10 pulseaudio -n --daemonize=yes --exit-idle-time=-1 --log-target=file:" +
                log +
                " -L 'module-null-sink sink_name=velk_test rate=22050 channels=2'"
                " -L module-native-protocol-unix 2>>" +
                log) != 0) {
            error_ = "pulseaudio did not start: " + testtools::ReadFile(log);
            return;
        }
        for (int i = 0; i < 50 && !up_; ++i) {
            up_ = Shell("timeout 2 pactl info >/dev/null 2>&1") == 0;
            if (!up_) RealWait(100);
        }
        if (!up_ || Shell("timeout 5 pactl set-default-sink velk_test") != 0)
            error_ = "pulseaudio does not answer: " + testtools::ReadFile(log);
    }
    ~PrivateServer() {
        StopRecording();
        if (dir_.empty()) return;
        const pid_t pid = ReadPid(dir_ + "/pulse/pid");
        Shell("timeout 5 pulseaudio --kill >/dev/null 2>&1");
        if (pid > 0) {
            for (int i = 0; i < 30 && Alive(pid); ++i) RealWait(100);
            if (Alive(pid)) kill(pid, SIGKILL);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string &Error() const { return error_; }
    const std::string &Dir() const { return dir_; }

    bool StartRecording() {
        recording_ = dir_ + "/monitor" + std::to_string(++takes_) + ".raw";
        const std::string pidFile = dir_ + "/parec.pid";
        if (Shell("sh -c 'timeout 30 env -u PULSE_LATENCY_MSEC parec -d velk_test.monitor "
                  "--rate=22050 --channels=2"
                  " --format=s16le --raw --latency-msec=100 " +
                  recording_ + " & echo $! > " + pidFile + "'") != 0)
            return false;
        parec_ = ReadPid(pidFile);
        /* parec takes about a second to deliver its first bytes. */
        for (int i = 0; i < 100 && parec_ > 0; ++i) {
            std::error_code ec;
            if (std::filesystem::file_size(recording_, ec) > 0 && !ec) return true;
            RealWait(50);
        }
        return false;
    }
    /* Stops parec and returns what it recorded. */
    std::vector<int16_t> StopRecording() {
        if (parec_ <= 0) return {};
        kill(parec_, SIGTERM);
        for (int i = 0; i < 50 && Alive(parec_); ++i) RealWait(20);
        parec_ = 0;
        const std::string bytes = testtools::ReadFile(recording_);
        std::vector<int16_t> out(bytes.size() / 2);
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
        return out;
    }

  private:
    std::string dir_, error_, recording_;
    bool up_ = false;
    pid_t parec_ = 0;
    int takes_ = 0;
};

struct Match {
    ptrdiff_t Offset = 0; /* frames of the recording before the track */
    double Whole = 0;     /* normalised correlation over the whole track */
    double WorstWindow = 1;
    size_t WorstAt = 0; /* frame of the track where the worst window starts */
};

double Correlation(const int16_t *a, const int16_t *b, size_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

/* Best offset over the whole recording (a coarse search on the envelope,
 * 16-frame sums of magnitudes, refined at full rate), then the correlation there
 * over the whole track and over each 50 ms window that has sound. */
Match CrossCorrelate(const std::vector<int16_t> &rec, const std::vector<int16_t> &ref) {
    Match best;
    best.Whole = -2;
    const ptrdiff_t frames = ptrdiff_t(ref.size() / 2), recFrames = ptrdiff_t(rec.size() / 2);
    if (recFrames < frames) return best;
    constexpr ptrdiff_t kStep = 16;
    auto coarse = [](const std::vector<int16_t> &v) {
        std::vector<int16_t> out(v.size() / 2 / kStep);
        for (size_t i = 0; i < out.size(); ++i) {
            int32_t sum = 0;
            for (ptrdiff_t k = 0; k < kStep; ++k)
                sum += std::abs(v[2 * (i * kStep + k)]) + std::abs(v[2 * (i * kStep + k) + 1]);
            out[i] = int16_t(sum / kStep);
        }
        return out;
    };
    const std::vector<int16_t> cr = coarse(rec), cf = coarse(ref);
    ptrdiff_t guess = 0;
    double top = -2;
    for (ptrdiff_t o = 0; o + ptrdiff_t(cf.size()) <= ptrdiff_t(cr.size()); ++o) {
        const double c = Correlation(cr.data() + o, cf.data(), cf.size());
        if (c > top) {
            top = c;
            guess = o * kStep;
        }
    }
    for (ptrdiff_t o = std::max<ptrdiff_t>(0, guess - 32 * kStep);
         o <= guess + 32 * kStep && o + frames <= recFrames; ++o) {
        const double c = Correlation(rec.data() + 2 * o, ref.data(), ref.size());
        if (c > best.Whole) {
            best.Whole = c;
            best.Offset = o;
        }
    }
    const size_t window = 2 * 1102;
    for (size_t w = 0; w + window <= ref.size() - kTailSamples; w += window) {
        double energy = 0;
        for (size_t i = w; i < w + window; ++i) energy += double(ref[i]) * ref[i];
        if (energy < window * 100.0 * 100.0) continue; /* quiet window */
        const double c = Correlation(rec.data() + 2 * best.Offset + w, ref.data() + w, window);
        if (c < best.WorstWindow) {
            best.WorstWindow = c;
            best.WorstAt = w / 2;
        }
    }
    return best;
}

struct PulseCase {
    const char *Name;
    SoundSystemGetter Getter;
};

class PulseAudioServer : public ::testing::TestWithParam<PulseCase> {};

struct Attempt {
    Match M;
    uint32_t Skips = 0;
    bool Good() const { return Skips == 0 && M.Whole >= 0.99 && M.WorstWindow >= 0.95; }
};

/* One playback of track 0, recorded; fatal failures end the test. */
void PlayAndRecord(PrivateServer &server, const SignalMovie &s, Attempt *out) {
    ASSERT_TRUE(server.StartRecording());
    Movie *m = OpenMovie(s.Path.c_str(), UseTracks);
    ASSERT_NE(m, nullptr) << LastError();
    ASSERT_EQ(m->PlayingTrackCount, 1u);
    EXPECT_STREQ(platform::GetAudioDeviceInfo().Driver, "pulseaudio");
    PlayToEnd(m, RealWait, 1000);
    out->Skips = m->SoundSkips;
    CloseMovie(m);
    RealWait(300);
    const std::vector<int16_t> rec = server.StopRecording();
    ASSERT_GT(rec.size(), s.Track[0].size()) << "recorded " << rec.size() / 2 << " frames";
    out->M = CrossCorrelate(rec, s.Track[0]);
    std::printf("correlation %.5f over the track at offset %td of %zu recorded frames; worst 50 ms "
                "window %.5f at frame %zu of %zu; %u sound skips\n",
                out->M.Whole, out->M.Offset, rec.size() / 2, out->M.WorstWindow, out->M.WorstAt,
                s.Track[0].size() / 2, out->Skips);
}

TEST_P(PulseAudioServer, RecordingMatchesTheDecodedTrack) {
    const SignalMovie &s = TheSignalMovie();
    ASSERT_TRUE(s.Error.empty()) << s.Error;
    PrivateServer server;
    ASSERT_TRUE(server.Error().empty()) << server.Error();
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    /* SDL's audio thread asks for time-critical priority; let it be
     * real-time where permitted, like the server's. And give our stream
     * more server-side buffering than SDL's 40 ms period asks for: parallel
     * test suites on a loaded host otherwise starve it into gaps. */
    setenv("SDL_THREAD_FORCE_REALTIME_TIME_CRITICAL", "1", 1);
    setenv("PULSE_LATENCY_MSEC", "250", 1);
    ASSERT_EQ(SelectBackEnd(GetParam().Getter), 1u);
    const uint32_t ids[1] = {0};
    SetSoundTracks(1, ids);
    /* The device's stream is connected before recording starts: a fresh
     * server's monitor skips ahead when its sink gets its first stream. */
    ASSERT_TRUE(platform::AcquireAudioDevice(s.Rate));
    struct Release {
        ~Release() { platform::ReleaseAudioDevice(); }
    } release;
    /* On a heavily loaded host the recording itself can lose a stretch
     * (the null sink's clock skips); a second take tells that apart from a
     * fault of ours, which repeats. */
    Attempt a;
    ASSERT_NO_FATAL_FAILURE(PlayAndRecord(server, s, &a));
    if (!a.Good() && kRealTimeIsReliable) ASSERT_NO_FATAL_FAILURE(PlayAndRecord(server, s, &a));
    if (!kRealTimeIsReliable) {
        EXPECT_GT(a.M.Whole, 0.3) << "the track did not reach the server";
        return;
    }
    EXPECT_EQ(a.Skips, 0u);
    EXPECT_GE(a.M.Whole, 0.99) << "offset " << a.M.Offset;
    EXPECT_GE(a.M.WorstWindow, 0.95) << "a gap or repeat at frame " << a.M.WorstAt;
}

INSTANTIATE_TEST_SUITE_P(Backends, PulseAudioServer,
                         ::testing::Values(PulseCase{"Mixing", GetMixingSystem},
                                           PulseCase{"WaveOut", GetWaveOutSystem}),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
} // namespace velk::test

/* Sound output costs: the mixer's CPU time per second of sound (one voice at
 * the device rate, one resampled, eight at once), and the latency from
 * FeedSound handing a sample to a back end until the device takes it, for
 * both back ends, measured on a movie played in real time with the device
 * pulled every 1024 frames as SDL's callback would pull it.
 *
 * "cpu_per_audio_s" is seconds of CPU per second of 44.1 kHz stereo output. */
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "encoder/encoder.h"
#include "platform/audio_device.h"
#include "platform/audio_mixer.h"
#include "velk/playback.h"
#include "velk/sound.h"

namespace {

using namespace velk;
using namespace velk::platform;
using Clock = std::chrono::steady_clock;

// CPU cost is measured by attaching looping tones to a mixer as voices and rendering blocks of
// 1024 frames in the timed loop. Latency is measured by playing a generated click movie while a
// second thread pulls the test device. Wrappers placed over the back end's functions stamp the
// time when the click is submitted, and the pulling thread stamps it when the click comes out. The
// stamps and the saved functions are globals, so one track can be watched at a time, and the
// getter must be stored before the sound system is set.
struct LoopSource {
    std::vector<uint8_t> Bytes;
    uint32_t FrameBytes = 4;
    size_t Pos = 0;
    static uint32_t Fill(void *owner, uint8_t *out, uint32_t frames) {
        auto *s = static_cast<LoopSource *>(owner);
        for (uint32_t i = 0; i < frames; ++i) {
            std::memcpy(out + size_t(i) * s->FrameBytes, s->Bytes.data() + s->Pos, s->FrameBytes);
            // The position wraps to the start, so the source never runs dry. Bytes must not be
            // empty and must hold a whole number of frames, or the copy would read past its end.
            s->Pos = (s->Pos + s->FrameBytes) % s->Bytes.size();
        }
        return frames;
    }
};

LoopSource Tone(uint32_t rate, uint32_t channels) {
    LoopSource s;
    s.FrameBytes = 2 * channels;
    // One full second is generated, so the 440 Hz and 550 Hz tones end on whole cycles and the
    // loop has no jump at its seam.
    for (uint32_t i = 0; i < rate; ++i)
        for (uint32_t c = 0; c < channels; ++c) {
            const int16_t v = int16_t(8000 * std::sin(2 * M_PI * (440 + 110 * c) * i / rate));
            s.Bytes.push_back(uint8_t(v & 0xFF));
            s.Bytes.push_back(uint8_t(uint16_t(v) >> 8));
        }
    return s;
}

void MixVoices(benchmark::State &state, uint32_t voiceRate, uint32_t voices) {
    AudioMixer mixer;
    mixer.SetDeviceRate(44100);
    std::vector<LoopSource> sources(voices, Tone(voiceRate, 2));
    std::vector<MixVoice *> added;
    // The mixer is handed the address of each source, so the vector must not grow while the voices
    // are attached.
    for (LoopSource &s : sources) {
        MixVoice *v = mixer.Add({voiceRate, 16, 2}, LoopSource::Fill, &s);
        v->Running = true;
        v->GainLeft = kUnityGain / 2;
        added.push_back(v);
    }
    std::vector<int16_t> out(2 * 1024);
    for (auto _ : state) {
        mixer.Render(out.data(), 1024);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1024);
    // The rate flag divides the seconds of sound by CPU time and the invert flag turns the result
    // over: 441 iterations make 10.24 s of sound, so 0.01 s of CPU would report about 0.00098.
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(state.iterations()) * 1024 / 44100,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The sources are destroyed before the mixer, so the voices that read them are detached first.
    for (MixVoice *v : added) mixer.Remove(v);
}

void BM_MixOneVoiceAtDeviceRate(benchmark::State &state) {
    MixVoices(state, 44100, 1);
}
void BM_MixOneVoiceResampled22050(benchmark::State &state) {
    MixVoices(state, 22050, 1);
}
void BM_MixOneVoiceResampled48000(benchmark::State &state) {
    MixVoices(state, 48000, 1);
}
void BM_MixEightVoicesAtDeviceRate(benchmark::State &state) {
    MixVoices(state, 44100, 8);
}
BENCHMARK(BM_MixOneVoiceAtDeviceRate);
BENCHMARK(BM_MixOneVoiceResampled22050);
BENCHMARK(BM_MixOneVoiceResampled48000);
BENCHMARK(BM_MixEightVoicesAtDeviceRate);

/* --- latency ------------------------------------------------------------ */

/* A 3 s movie at 44.1 kHz stereo: silence with one click at 2 s. */
std::string MakeClickMovie() {
    // The path is set only on success, so later calls reuse a finished movie but try again after a
    // failure.
    static std::string path;
    if (!path.empty()) return path;
    char dir[] = "/tmp/velk_sound_bench_XXXXXX";
    if (!mkdtemp(dir)) return "";
    const std::string wav = std::string(dir) + "/click.wav",
                      movie = std::string(dir) + "/click.vlk";
    const uint32_t rate = 44100, frames = 3 * rate;
    std::vector<int16_t> pcm(2 * frames, 0);
    for (uint32_t i = 0; i < 441; ++i)
        pcm[2 * (2 * rate + i)] = pcm[2 * (2 * rate + i) + 1] =
            int16_t(12000 * std::sin(M_PI * i / 441.0));
    std::ofstream f(wav, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char *>(&v), 2); };
    // The RIFF size counts all that follows its own field: 36 + 529200 = 529236. Numbers are
    // written in host byte order, so the host must be little-endian, as the format is.
    f.write("RIFF", 4);
    u32(36 + frames * 4);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    f.write("data", 4);
    u32(frames * 4);
    f.write(reinterpret_cast<const char *>(pcm.data()), frames * 4);
    // Closed before encoding, so that the buffered samples are in the file when the encoder reads
    // it.
    f.close();
    EncoderOptions o;
    o.Output = movie;
    o.TestPattern = true;
    o.PatternWidth = 64;
    o.PatternHeight = 48;
    // 90 frames at 30 fps last 3 s, as long as the WAV.
    o.PatternFrames = 90;
    o.PatternTone = false;
    o.FpsNumerator = 30;
    o.FpsDenominator = 1;
    o.Audio = {{wav, 0, true}};
    o.Threads = 1;
    EncodeSummary summary;
    std::string error;
    if (!EncodeMovie(o, &summary, &error)) return "";
    path = movie;
    return path;
}

/* Forwarding slots: when a submitted area first holds sound, note the time. */
std::atomic<int64_t> g_submitNs{0}, g_playNs{0};
SoundGetBufferFn g_getBuffer = nullptr;
SoundSubmitFn g_submit = nullptr;
// Remembered from the last SoundGetBuffer because SoundSubmit is given only a byte count; null
// when no area was granted.
void *g_area = nullptr;
OpenSoundTrackFn g_open = nullptr;
SoundSystemGetter g_getter = nullptr;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

uint32_t WatchGetBuffer(AudioTrack *t, void **area, uint32_t *size) {
    const uint32_t r = g_getBuffer(t, area, size);
    g_area = r ? *area : nullptr;
    return r;
}

uint32_t WatchSubmit(AudioTrack *t, uint32_t bytes) {
    // Only the first loud sample of a run is stamped, and before the area is passed on, so the
    // back end's own submit time counts as latency. In the click as generated, the fifth frame
    // (341) is the first above the threshold.
    if (g_area && g_submitNs == 0) {
        const int16_t *s = static_cast<const int16_t *>(g_area);
        for (uint32_t i = 0; i < bytes / 2; ++i)
            if (std::abs(s[i]) > 256) {
                g_submitNs = NowNs();
                break;
            }
    }
    return g_submit(t, bytes);
}

uint32_t WatchOpen(AudioTrack *t, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t flags,
                   Movie *movie) {
    // The real open runs first because the track's slots are read after it, then saved and
    // replaced by the wrappers.
    if (!g_open(t, rate, bits, channels, flags, movie)) return 0;
    g_getBuffer = t->SoundGetBuffer;
    g_submit = t->SoundSubmit;
    t->SoundGetBuffer = WatchGetBuffer;
    t->SoundSubmit = WatchSubmit;
    return 1;
}

OpenSoundTrackFn WatchGetter(void *parameter) {
    g_open = g_getter(parameter);
    return g_open ? WatchOpen : nullptr;
}

void FeedToDeviceLatency(benchmark::State &state, SoundSystemGetter getter) {
    const std::string movie = MakeClickMovie();
    if (movie.empty()) {
        state.SkipWithError("cannot make the movie");
        return;
    }
    UseTestAudioDevice(44100);
    g_getter = getter;
    SetSoundSystem(WatchGetter, nullptr);
    double totalMs = 0;
    int runs = 0;
    for (auto _ : state) {
        // Zero means not seen yet, so both stamps and the device's record are cleared before the
        // movie opens.
        g_submitNs = 0;
        g_playNs = 0;
        ClearTestAudio();
        Movie *m = OpenMovie(movie.c_str(), 0);
        if (!m) {
            state.SkipWithError("cannot open the movie");
            break;
        }
        std::atomic<bool> stop{false};
        /* The device: 1024 frames every 1024/44100 s, like SDL's callback. */
        std::thread pump([&] {
            // About 23.22 ms. Deadlines are added to a running time point, so one late wake-up
            // does not shift the later ones.
            const auto period = std::chrono::nanoseconds(1024ll * 1000000000 / 44100);
            auto next = Clock::now();
            size_t seen = 0;
            while (!stop) {
                next += period;
                std::this_thread::sleep_until(next);
                PullTestAudio(1024);
                if (g_playNs == 0) {
                    const std::vector<int16_t> played = TestAudioPlayed();
                    // The scan goes on where the last one ended, which relies on the record only
                    // growing during a run.
                    for (; seen < played.size(); ++seen)
                        if (std::abs(played[seen]) > 256) {
                            g_playNs = NowNs();
                            break;
                        }
                }
            }
        });
        for (uint32_t n = 1; n <= m->FrameCount && g_playNs == 0; ++n) {
            while (ShouldWait(m)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            DecodeFrame(m);
            if (n < m->FrameCount) NextFrame(m);
        }
        // The click may still be queued after the last frame, so feeding goes on for at least 2 s
        // before giving up.
        for (int i = 0; i < 2000 && g_playNs == 0; ++i) {
            FeedSound(m);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The pulling thread is joined before the movie closes, so no pull can overlap with the
        // closing.
        stop = true;
        pump.join();
        CloseMovie(m);
        if (g_submitNs && g_playNs) {
            totalMs += double(g_playNs - g_submitNs) / 1e6;
            ++runs;
        }
    }
    // Both ways out of the loop pass here, so the system device is restored even after a failed
    // open.
    UseSystemAudioDevice();
    if (runs)
        state.counters["feed_to_device_ms"] = totalMs / runs;
    else
        state.SkipWithError("the click was not played");
}

void BM_FeedToDeviceLatency_Mixing(benchmark::State &state) {
    FeedToDeviceLatency(state, GetMixingSystem);
}
void BM_FeedToDeviceLatency_WaveOut(benchmark::State &state) {
    FeedToDeviceLatency(state, GetWaveOutSystem);
}
// The iterations are fixed at two since each plays about 2 s of movie, and real time is used
// because this thread mostly sleeps.
BENCHMARK(BM_FeedToDeviceLatency_Mixing)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedToDeviceLatency_WaveOut)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

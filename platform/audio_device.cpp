/*
 * Keeps one output device for the whole process and counts who needs it. AcquireAudioDevice and
 * CreateVoice open it through OpenLocked when it is closed; ReleaseAudioDevice and DestroyVoice
 * close it through CloseLocked when the count reaches zero. While it is open, SDL calls
 * MixCallback on its own thread, or a test calls PullTestAudio, and both run the same mixer.
 * State().Lock covers opening, counts and test settings, while the mixer's lock covers mixing and
 * recordings. Where both are held, Lock is taken first.
 */
#include "platform/audio_device.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

namespace velk::platform {
namespace {

constexpr uint32_t kDefaultRate = 44100;
constexpr uint32_t kMinDeviceRate = 8000, kMaxDeviceRate = 192000;

struct DeviceState {
    std::mutex Lock; /* references, open and close; never taken by the mixing thread */
    AudioMixer Mixer;
    SDL_AudioDeviceID Sdl = 0;
    bool Open = false;
    uint32_t References = 0;
    uint32_t Voices = 0;
    uint32_t Opens = 0;
    uint32_t PeriodFrames = 1024;
    /* test device */
    bool Test = false;
    bool TestOpenFails = false;
    uint32_t TestRate = 0, TestPeriod = 1024;
    void (*SleepHook)(uint32_t) = nullptr;
    /* guarded by the mixer's lock */
    std::vector<int16_t> Played;
    // Keyed by voice id. The mixer counts ids upward, so a destroyed voice's recording stays apart
    // from those of later voices until ClearTestAudio.
    std::map<uint32_t, std::vector<int16_t>> VoicePlayed;
};

DeviceState &State() {
    static DeviceState *state = new DeviceState; /* outlives every static user */
    return *state;
}

void SDLCALL MixCallback(void *userdata, Uint8 *stream, int len) {
    auto *s = static_cast<DeviceState *>(userdata);
    // len is in bytes and a stereo 16-bit frame takes 4, so 8192 bytes are 2048 frames.
    s->Mixer.Render(reinterpret_cast<int16_t *>(stream), uint32_t(len) / 4);
}

uint32_t PeriodFor(uint32_t rate) {
    /* 40 ms or a little more, a power of two as SDL prefers: sound servers
     * take SDL's period as their target latency, and a shorter one runs dry
     * whenever the machine is busy. */
    uint32_t frames = 256;
    while (frames < rate / 25) frames *= 2;
    // 44100 / 25 is 1764, which gives 2048 frames; the highest device rate, 192000, gives 7680 and
    // so 8192, which still fits SDL's 16-bit samples field.
    return frames;
}

// Needs Lock held and the device closed. Rate 0 becomes 44100 and others are clamped, so 1000
// opens at 8000. A failure leaves Open false and the counts as they were.
bool OpenLocked(DeviceState &s, uint32_t rate) {
    rate = rate ? std::clamp(rate, kMinDeviceRate, kMaxDeviceRate) : kDefaultRate;
    if (s.Test) {
        if (s.TestOpenFails) return false;
        s.Mixer.SetDeviceRate(s.TestRate ? s.TestRate : rate);
        s.PeriodFrames = s.TestPeriod;
        s.Open = true;
        s.Opens++;
        return true;
    }
    // SDL counts these calls, so a success must be paired with one SDL_QuitSubSystem: below when
    // the open fails, otherwise in CloseLocked.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec want{}, have{};
    want.freq = int(rate);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = Uint16(PeriodFor(rate));
    want.callback = MixCallback;
    want.userdata = &s;
    /* SDL converts to whatever the hardware wants, so the mixer's format is fixed. */
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!id) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    // SDL opens a device paused, so the rate and period are in place before the first callback
    // reads them; unpausing has to stay last.
    s.Mixer.SetDeviceRate(rate);
    s.PeriodFrames = have.samples ? have.samples : want.samples;
    s.Sdl = id;
    s.Open = true;
    s.Opens++;
    SDL_PauseAudioDevice(id, 0);
    return true;
}

// Leaves References alone, which lets SetAudioDeviceRate close and reopen under its holders. Sdl
// is 0 for the test device, so SDL is not called for it.
void CloseLocked(DeviceState &s) {
    if (!s.Open) return;
    if (s.Sdl) {
        // Waits for a running callback to end while Lock is held; a callback that took Lock would
        // deadlock here.
        SDL_CloseAudioDevice(s.Sdl);
        s.Sdl = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    s.Open = false;
}

// Runs inside RenderLocked with the mixer's lock held, which guards the map. A voice's first block
// creates its entry.
void RecordVoice(void *context, uint32_t id, const int16_t *stereo, uint32_t frames) {
    auto *s = static_cast<DeviceState *>(context);
    auto &v = s->VoicePlayed[id];
    v.insert(v.end(), stereo, stereo + 2 * size_t(frames));
}

} // namespace

// The preferred rate counts only if this call opens the device; one already open keeps its rate. A
// failure takes no reference.
bool AcquireAudioDevice(uint32_t preferredRate) {
    DeviceState &s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    if (!s.Open && !OpenLocked(s, preferredRate)) return false;
    s.References++;
    return true;
}

void ReleaseAudioDevice() {
    DeviceState &s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    // A release with no reference left is ignored instead of wrapping the count.
    if (s.References && --s.References == 0) CloseLocked(s);
}

bool SetAudioDeviceRate(uint32_t rate) {
    DeviceState &s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    // Voices block the change because each resampler was prepared for the device rate in force
    // when its voice was added.
    if (!s.Open || s.Voices) return false;
    const uint32_t wanted = rate ? std::clamp(rate, kMinDeviceRate, kMaxDeviceRate) : kDefaultRate;
    // A test device with a fixed rate reports success and keeps that rate.
    if (s.Test && s.TestRate) return true;
    if (wanted == s.Mixer.DeviceRate()) return true;
    CloseLocked(s);
    return OpenLocked(s, wanted);
}

bool VoiceFormatSupported(const VoiceFormat &f) {
    return (f.Bits == 8 || f.Bits == 16) && f.Channels >= 1 && f.Channels <= 2 &&
           f.Rate >= kMinVoiceRate && f.Rate <= kMaxVoiceRate;
}

AudioVoice *CreateVoice(const VoiceFormat &format, VoiceFillFn fill, void *owner) {
    if (!VoiceFormatSupported(format) || !fill) return nullptr;
    DeviceState &s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    if (!s.Open && !OpenLocked(s, format.Rate)) return nullptr;
    AudioVoice *v = s.Mixer.Add(format, fill, owner);
    if (!v) {
        // Undoes an open made just for this voice; a device that others hold stays open.
        if (!s.References) CloseLocked(s);
        return nullptr;
    }
    // This reference keeps the device open for the voice even after the AcquireAudioDevice callers
    // have released theirs.
    s.References++;
    s.Voices++;
    return v;
}

void DestroyVoice(AudioVoice *voice) {
    if (!voice) return;
    DeviceState &s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    // Remove takes the mixer's lock and so waits out a pass. Once it returns, the voice's fill
    // function is no longer called and its owner may be freed.
    s.Mixer.Remove(voice);
    s.Voices--;
    if (--s.References == 0) CloseLocked(s);
}

void SetVoiceRunning(AudioVoice *voice, bool running) {
    // Pairs with the acquire load in RenderLocked, so what the caller wrote before starting the
    // voice is visible to the pass that first plays it.
    voice->Running.store(running, std::memory_order_release);
}

void SetVoiceGains(AudioVoice *voice, uint32_t left, uint32_t right) {
    // The cap at 32768 also keeps sample times gain within 2^30 in the mixer's 32-bit arithmetic.
    voice->GainLeft.store(std::min(left, kUnityGain), std::memory_order_relaxed);
    voice->GainRight.store(std::min(right, kUnityGain), std::memory_order_relaxed);
}

void SetVoiceRate(AudioVoice *voice, uint32_t rate) {
    // Takes effect at the voice's next block, where MixVoiceBlock compares it with AppliedRate.
    voice->Rate.store(std::clamp(rate, kMinVoiceRate, kMaxVoiceRate), std::memory_order_relaxed);
}

uint32_t VoiceReadAhead(const AudioVoice *voice) {
    DeviceState &s = State();
    const uint32_t deviceRate = std::max<uint32_t>(s.Mixer.DeviceRate(), 1);
    const uint64_t rate = std::max<uint32_t>(voice->Rate.load(std::memory_order_relaxed), 1);
    /* A pass of up to one period (split in blocks), the filter's reach, and
     * a second period of margin for the pass that may be starting. */
    const uint64_t period = std::max<uint32_t>(s.PeriodFrames, AudioMixer::kBlock);
    // Rounds the device frames up to voice frames. With a period of 2048, a 22050 voice on a 44100
    // device gets 2 * 2048 * 22050 / 44100 = 2048 frames, plus twice the filter's lookahead and 2.
    return uint32_t((2 * period * rate + deviceRate - 1) / deviceRate +
                    2 * voice->Resample.Lookahead() + 2);
}

MixingPause::MixingPause() {
    // The mutex is not recursive: a thread holding a pause must not start another, nor create or
    // destroy a voice, or it waits for itself.
    State().Mixer.Lock().lock();
}
MixingPause::~MixingPause() {
    State().Mixer.Lock().unlock();
}

void AudioSleep(uint32_t ms) {
    DeviceState &s = State();
    void (*hook)(uint32_t) = nullptr;
    {
        // The hook is copied under Lock but called without it, so it may call functions that take
        // Lock, such as PullTestAudio.
        std::lock_guard<std::mutex> g(s.Lock);
        if (s.Test) hook = s.SleepHook;
    }
    if (hook)
        hook(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

AudioDeviceInfo GetAudioDeviceInfo() {
    DeviceState &s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    AudioDeviceInfo info{
        s.Open, s.Test, s.Mixer.DeviceRate(), s.PeriodFrames, s.References, s.Voices, s.Opens, {}};
    const char *driver = !s.Open ? "" : s.Test ? "test" : SDL_GetCurrentAudioDriver();
    std::snprintf(info.Driver, sizeof info.Driver, "%s", driver ? driver : "");
    return info;
}

bool UseTestAudioDevice(uint32_t rate, uint32_t periodFrames) {
    DeviceState &s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    // Refusing while open keeps Test unchanged between an open and its close.
    if (s.Open) return false;
    s.Test = true;
    s.TestRate = rate;
    s.TestPeriod = periodFrames ? periodFrames : 1024;
    return true;
}

bool UseSystemAudioDevice() {
    DeviceState &s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    if (s.Open) return false;
    s.Test = false;
    s.SleepHook = nullptr;
    s.TestOpenFails = false;
    return true;
}

void SetTestAudioOpenFails(bool fail) {
    DeviceState &s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    s.TestOpenFails = fail;
}

void SetTestAudioSleepHook(void (*hook)(uint32_t ms)) {
    DeviceState &s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    s.SleepHook = hook;
}

bool PullTestAudio(uint32_t frames) {
    DeviceState &s = State();
    {
        std::lock_guard<std::mutex> g(s.Lock);
        if (!s.Test) return false;
    }
    // One hold spans the resize and the mix, so a reader never sees a half-filled tail. That is
    // why RenderLocked is used: Render would take the same mutex again.
    std::lock_guard<std::mutex> m(s.Mixer.Lock());
    const size_t start = s.Played.size();
    s.Played.resize(start + 2 * size_t(frames));
    s.Mixer.RenderLocked(s.Played.data() + start, frames, RecordVoice, &s);
    return true;
}

std::vector<int16_t> TestAudioPlayed() {
    DeviceState &s = State();
    std::lock_guard<std::mutex> m(s.Mixer.Lock());
    return s.Played;
}

std::vector<int16_t> TestVoicePlayed(uint32_t voiceId) {
    DeviceState &s = State();
    std::lock_guard<std::mutex> m(s.Mixer.Lock());
    // find, unlike operator[], adds no entry for an unknown id; the caller gets an empty vector.
    auto it = s.VoicePlayed.find(voiceId);
    return it == s.VoicePlayed.end() ? std::vector<int16_t>{} : it->second;
}

void ClearTestAudio() {
    DeviceState &s = State();
    // Both recordings are cleared under one lock, so no block can land in one and miss the other.
    std::lock_guard<std::mutex> m(s.Mixer.Lock());
    s.Played.clear();
    s.VoicePlayed.clear();
}

} // namespace velk::platform

/*
 * Runs the engine clock and the test audio device from one counter, so sound tests depend on
 * virtual time alone. The constructor resets that counter and installs the hooks, and the
 * destructor takes them out again. The state is global, so only one VirtualAudio may be alive at a
 * time. A sleep in the audio layer comes back through SleepHook into Advance.
 */
#include "virtual_audio.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/clock.h"
#include "platform/audio_device.h"

namespace velk::test {
namespace {

std::atomic<uint32_t> g_now{1000};
uint32_t g_rate = 44100;
uint64_t g_framesOwed = 0; /* in 1/1000 frames */

uint32_t ReadClock() {
    return g_now.load();
}
void SleepHook(uint32_t ms) {
    VirtualAudio::Advance(ms);
}

} // namespace

VirtualAudio::VirtualAudio(uint32_t rate) {
    g_rate = rate;
    g_framesOwed = 0;
    g_now = 1000;
    platform::UseTestAudioDevice(rate);
    platform::SetTestAudioSleepHook(SleepHook);
    platform::ClearTestAudio();
    SetEngineClockOverride(ReadClock);
}

VirtualAudio::~VirtualAudio() {
    SetEngineClockOverride(nullptr);
    platform::SetTestAudioSleepHook(nullptr);
    // Undone here too, so a test that stops early leaves no refusal behind for the next.
    platform::SetTestAudioOpenFails(false);
    platform::UseSystemAudioDevice();
}

// The remainder is carried over: at 22050 Hz one millisecond pulls 22 frames and keeps 50
// thousandths, and 20 single steps give exactly 441. The device plays before the clock moves. The
// mutex is not recursive, so PullTestAudio must not sleep through SleepHook.
void VirtualAudio::Advance(uint32_t ms) {
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    g_framesOwed += uint64_t(ms) * g_rate;
    const uint32_t frames = uint32_t(g_framesOwed / 1000);
    g_framesOwed %= 1000;
    if (frames) platform::PullTestAudio(frames);
    g_now += ms;
}

void VirtualAudio::AdvanceClockOnly(uint32_t ms) {
    g_now += ms;
}
uint32_t VirtualAudio::Now() {
    return g_now.load();
}

Movie MovieOf(uint32_t frames, uint32_t numerator, uint32_t denominator) {
    Movie m;
    std::memset(&m, 0, sizeof m);
    m.FrameCount = frames;
    m.FrameRateNumerator = m.FileRateNumerator = numerator;
    m.FrameRateDenominator = m.FileRateDenominator = denominator;
    m.CurrentFrame = 1;
    return m;
}

// Returns less than size when the track stops being ready or gives no area.
uint32_t FeedTrack(AudioTrack *t, const uint8_t *bytes, uint32_t size) {
    uint32_t done = 0;
    while (done < size && t->SoundReady(t)) {
        void *area = nullptr;
        uint32_t room = 0;
        if (!t->SoundGetBuffer(t, &area, &room) || !area) break;
        const uint32_t n = room < size - done ? room : size - done;
        std::memcpy(area, bytes + done, n);
        done += n;
        t->SoundSubmit(t, n);
    }
    return done;
}

std::vector<uint8_t> Pattern(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    uint32_t x = seed * 2654435761u + 12345;
    for (uint32_t i = 0; i < size; ++i) {
        // Unsigned wrap-around makes the sequence repeatable for a given seed.
        x = x * 1103515245u + 12345;
        out[i] = uint8_t((x >> 16) | 1); /* never zero, so never a silent sample */
    }
    return out;
}

std::vector<int16_t> FromFirstSound(const std::vector<int16_t> &recording) {
    size_t i = 0;
    while (i < recording.size() && recording[i] == 0) ++i;
    return {recording.begin() + ptrdiff_t(i), recording.end()};
}

bool AllSilent(const std::vector<int16_t> &recording) {
    for (int16_t s : recording)
        if (s) return false;
    return true;
}

} // namespace velk::test

/* The process-wide audio output device and its voices.
 *
 * One device serves every voice of the process: it is opened on first use
 * (a device reference or a voice) and closed when the last reference goes.
 * Normally it is an SDL2 audio device (signed 16-bit stereo; SDL picks
 * PipeWire, PulseAudio or ALSA and honours SDL_AUDIODRIVER) whose pull
 * callback runs the AudioMixer on SDL's audio thread. A test may switch the
 * process to the deterministic test device instead: the same mixer, pulled
 * by the test N frames at a time with no real time and no SDL, recording
 * what it played in total and voice by voice.
 *
 * References, voices and the test device are managed from any thread;
 * voice fill functions run on the mixing thread (see audio_mixer.h).
 * Failure: AcquireAudioDevice and CreateVoice return false/null when no
 * device can be opened or the format is not supported. */
#ifndef VELK_PLATFORM_AUDIO_DEVICE_H
#define VELK_PLATFORM_AUDIO_DEVICE_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/audio_mixer.h"

namespace velk::platform {

using AudioVoice = MixVoice;

/* Takes a reference, opening the device (at preferredRate, 0 = 44100) when
 * none is open. */
bool AcquireAudioDevice(uint32_t preferredRate);
void ReleaseAudioDevice();
/* Reopens the device at another rate while it has references but no
 * voices; false (device closed) when that fails. */
bool SetAudioDeviceRate(uint32_t rate);

/* A voice takes its own device reference (opening the device at the voice's
 * rate when none is open). It starts stopped, at unity gain. */
bool VoiceFormatSupported(const VoiceFormat &format);
AudioVoice *CreateVoice(const VoiceFormat &format, VoiceFillFn fill, void *owner);
void DestroyVoice(AudioVoice *voice);
void SetVoiceRunning(AudioVoice *voice, bool running);
/* Q15 linear gains, kUnityGain = full level. */
void SetVoiceGains(AudioVoice *voice, uint32_t left, uint32_t right);
void SetVoiceRate(AudioVoice *voice, uint32_t rate);
/* Most of the voice's frames one mixing pass takes beyond the frame being
 * played: where the voice's owner may safely write. */
uint32_t VoiceReadAhead(const AudioVoice *voice);

/* Holds off the mixing thread: waits for a pass in progress to end and
 * blocks the next one until destroyed. Keep it short. */
class MixingPause {
  public:
    MixingPause();
    ~MixingPause();
    MixingPause(const MixingPause &) = delete;
    MixingPause &operator=(const MixingPause &) = delete;
};

/* Waits of the audio layer's users; the test device can stand in for the
 * passing time (SetTestAudioSleepHook). */
void AudioSleep(uint32_t ms);

struct AudioDeviceInfo {
    bool Open;
    bool Test;
    uint32_t Rate;
    uint32_t PeriodFrames; /* frames per mixing pass */
    uint32_t References;   /* device references, voices included */
    uint32_t Voices;
    uint32_t Opens;  /* times a device was opened since process start */
    char Driver[32]; /* SDL's audio driver while open ("test" for the test device) */
};
AudioDeviceInfo GetAudioDeviceInfo();

/* The deterministic test device. rate 0 follows the preferred rate of each
 * open, like SDL. Switching is allowed only while no device is open. */
bool UseTestAudioDevice(uint32_t rate, uint32_t periodFrames = 1024);
bool UseSystemAudioDevice();
/* Opens of the test device fail while set (no device available). */
void SetTestAudioOpenFails(bool fail);
/* Called by AudioSleep on the test device instead of sleeping. */
void SetTestAudioSleepHook(void (*hook)(uint32_t ms));
/* Plays `frames` frames on the test device (silence when closed); false when
 * the test device is not in use. */
bool PullTestAudio(uint32_t frames);
/* What the test device played since the last clear: the mix, and each
 * voice's contribution by voice id, from the voice's creation (silence
 * while it was stopped), so that all line up with the end of the mix. */
std::vector<int16_t> TestAudioPlayed();
std::vector<int16_t> TestVoicePlayed(uint32_t voiceId);
void ClearTestAudio();

} // namespace velk::platform

#endif

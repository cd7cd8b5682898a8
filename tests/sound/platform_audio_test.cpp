/* The platform audio layer on the test device: the mixer's conversions,
 * levels and saturation, the resampler's accuracy, and the mixing-service
 * and wave-out stand-ins the back ends rely on. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/audio_device.h"
#include "platform/mixing_service.h"
#include "platform/resampler.h"
#include "platform/wave_out.h"
#include "virtual_audio.h"

namespace velk::test {
namespace {

using namespace velk::platform;

/* A voice that plays a fixed byte sequence once. */
struct Source {
    // Shared with the mixer only through the owner pointer given to Add, so it must outlive the
    // voice. Pos counts bytes, not frames.
    std::vector<uint8_t> Bytes;
    uint32_t FrameBytes = 4;
    size_t Pos = 0;
    // Static so that it can serve as the voice's callback, with the Source arriving as owner. It
    // returns fewer frames than asked once the bytes run low, and 0 when they are used up; it
    // leaves the rest of out untouched.
    static uint32_t Fill(void *owner, uint8_t *out, uint32_t frames) {
        auto *s = static_cast<Source *>(owner);
        // The division drops an incomplete trailing frame: 10 bytes left at 4 bytes a frame give 2
        // frames.
        const size_t n = std::min<size_t>(frames, (s->Bytes.size() - s->Pos) / s->FrameBytes);
        std::memcpy(out, s->Bytes.data() + s->Pos, n * s->FrameBytes);
        s->Pos += n * s->FrameBytes;
        return uint32_t(n);
    }
};

// Writes each sample low byte first, whatever the host's byte order: -2 becomes FE FF.
std::vector<uint8_t> Le16(std::initializer_list<int16_t> samples) {
    std::vector<uint8_t> out;
    for (int16_t s : samples) {
        out.push_back(uint8_t(s & 0xFF));
        // The cast comes before the shift so that a negative sample gives its plain high byte
        // rather than a shifted negative value.
        out.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return out;
}

// 8-bit input is unsigned around 128 and scales by 256, so 0 gives (0 - 128) * 256 = -32768 and
// 255 gives 127 * 256 = 32512. Mono is copied to both sides. Three frames are rendered, so a
// source holding two must be followed by a silent one.
TEST(Mixer, ConvertsEachVoiceFormatToStereo16) {
    struct Case {
        const char *Name;
        VoiceFormat Format;
        std::vector<uint8_t> In;
        std::vector<int16_t> Out;
    } cases[] = {
        {"16-bit stereo",
         {8000, 16, 2},
         Le16({1, -2, 32767, -32768}),
         {1, -2, 32767, -32768, 0, 0}},
        {"16-bit mono", {8000, 16, 1}, Le16({-7, 300}), {-7, -7, 300, 300, 0, 0}},
        {"8-bit mono", {8000, 8, 1}, {0, 128, 255}, {-32768, -32768, 0, 0, 32512, 32512}},
        {"8-bit stereo", {8000, 8, 2}, {1, 129, 128, 128}, {-32512, 256, 0, 0, 0, 0}},
    };
    for (Case &c : cases) {
        AudioMixer mixer;
        // The device runs at the voices' own rate, which lets the test demand exact sample values.
        mixer.SetDeviceRate(8000);
        // The second member is the frame size in bytes: 16 / 8 * 2 = 4 for 16-bit stereo, 1 for
        // 8-bit mono.
        Source src{c.In, c.Format.Bits / 8 * c.Format.Channels};
        MixVoice *v = mixer.Add(c.Format, Source::Fill, &src);
        ASSERT_NE(v, nullptr) << c.Name;
        v->Running = true;
        // Filled with 99 so that a frame Render leaves unwritten cannot pass for silence.
        std::vector<int16_t> out(6, 99);
        mixer.Render(out.data(), 3);
        EXPECT_EQ(out, c.Out) << c.Name;
        // The voice still points at src, which is destroyed before the mixer because it was
        // declared later.
        mixer.Remove(v);
    }
}

// The sum must be clamped, not wrapped. On the left 30000 + 30000 gives 32767 and -60000 gives
// -32768. On the right b plays at half gain: 30000 + 15000 still clamps, while 1000 + 500 = 1500
// shows the gain itself.
TEST(Mixer, AppliesGainsAndSaturatesTheSum) {
    AudioMixer mixer;
    mixer.SetDeviceRate(8000);
    Source a{Le16({30000, 30000, -30000, 1000})}, b{Le16({30000, 30000, -30000, 1000})};
    MixVoice *va = mixer.Add({8000, 16, 2}, Source::Fill, &a);
    MixVoice *vb = mixer.Add({8000, 16, 2}, Source::Fill, &b);
    va->Running = vb->Running = true;
    vb->GainRight = kUnityGain / 2;
    std::vector<int16_t> out(4);
    mixer.Render(out.data(), 2);
    EXPECT_EQ(out, (std::vector<int16_t>{32767, 32767, -32768, 1500}));
    mixer.Remove(va);
    mixer.Remove(vb);
}

// Gains are fixed point with 32768 as unity. -600 is -6 dB, and 32768 * 10^(-0.3) rounds to 16423.
// A positive pan lowers only the left side and a negative one only the right, and pan adds to
// volume: -600 with -2000 is -26 dB on the right, or 1642.
TEST(Mixer, VolumeAndPanInHundredthsOfADecibel) {
    struct Case {
        int32_t Volume, Pan;
        uint32_t Left, Right;
    } cases[] = {
        {0, 0, 32768, 32768},       {-10000, 0, 0, 0},     {-600, 0, 16423, 16423},
        {0, 10000, 0, 32768},       {0, -10000, 32768, 0}, {0, 600, 16423, 32768},
        {-600, -2000, 16423, 1642},
    };
    for (const Case &c : cases) {
        uint32_t l = 0, r = 0;
        MixLevelGains(c.Volume, c.Pan, &l, &r);
        EXPECT_EQ(l, c.Left) << c.Volume << "/" << c.Pan;
        EXPECT_EQ(r, c.Right) << c.Volume << "/" << c.Pan;
    }
}

/* Error of a resampled sine against the ideal one, after the filter delay. */
double ResampledSnrDb(uint32_t in, uint32_t out, double hz) {
    Resampler r;
    EXPECT_TRUE(r.Init(in, out, 1));
    struct Gen {
        uint32_t Rate;
        double Hz;
        uint64_t N = 0;
    } gen{in, hz};
    // Captures nothing, so it converts to a plain function pointer; its state travels through ctx.
    // N runs on between calls, which keeps the sine continuous however the resampler splits its
    // requests.
    auto pull = [](void *ctx, float *dst, uint32_t frames) {
        auto *g = static_cast<Gen *>(ctx);
        for (uint32_t i = 0; i < frames; ++i, ++g->N)
            dst[i] = float(10000 * std::sin(2 * M_PI * g->Hz * double(g->N) / g->Rate));
    };
    std::vector<float> y(out); /* one second */
    r.Process(y.data(), out, pull, &gen);
    double signal = 0, noise = 0;
    // The first tenth of a second is left out because the filter has no full history there. The
    // ideal sine carries no delay term, so output shifted in time would count as noise.
    for (uint32_t j = out / 10; j < out; ++j) {
        const double ideal = 10000 * std::sin(2 * M_PI * hz * double(j) / out);
        signal += ideal * ideal;
        noise += (y[j] - ideal) * (y[j] - ideal);
    }
    // The floor on noise avoids a division by zero when the output matches exactly.
    return 10 * std::log10(signal / std::max(noise, 1e-9));
}

TEST(Resampler, KeepsTonesInBandAndRemovesThoseAboveTheNewNyquist) {
    struct Case {
        uint32_t In, Out;
        double Hz, MinSnr;
    } cases[] = {
        {22050, 44100, 1000, 80},  {22050, 44100, 9000, 70}, {44100, 48000, 5000, 80},
        {48000, 44100, 15000, 60}, {11025, 48000, 3000, 80}, {44100, 22050, 4000, 80},
    };
    for (const Case &c : cases)
        EXPECT_GT(ResampledSnrDb(c.In, c.Out, c.Hz), c.MinSnr)
            << c.In << "->" << c.Out << " " << c.Hz;
    /* 15 kHz cannot exist at 22050 Hz: what comes out is at least 60 dB down. */
    Resampler r;
    // Halving the rate puts the new Nyquist limit at 11025 Hz. Without filtering, the 15 kHz tone
    // would fold back to 22050 - 15000 = 7050 Hz at full strength.
    ASSERT_TRUE(r.Init(44100, 22050, 1));
    uint64_t n = 0;
    auto pull = [](void *ctx, float *dst, uint32_t frames) {
        auto *k = static_cast<uint64_t *>(ctx);
        for (uint32_t i = 0; i < frames; ++i, ++*k)
            dst[i] = float(10000 * std::sin(2 * M_PI * 15000 * double(*k) / 44100));
    };
    std::vector<float> y(22050);
    r.Process(y.data(), 22050, pull, &n);
    double peak = 0;
    // Starts after 2205 frames, a tenth of a second, so the tone's abrupt onset is not measured.
    for (size_t j = 2205; j < y.size(); ++j) peak = std::max(peak, double(std::fabs(y[j])));
    EXPECT_LT(peak, 10.0);
}

class PlatformAudio : public ::testing::Test {
  protected:
    VirtualAudio audio{8000};
    // Runs while the virtual device still exists, so each test must have released its buffers and
    // devices by its end; a leaked reference fails here.
    void TearDown() override { EXPECT_EQ(GetAudioDeviceInfo().References, 0u); }
};

// The products run left to right: 8000 Hz, 16 bits and 2 channels give 32000 bytes a second and 4
// bytes a frame.
MixFormat Pcm(uint32_t rate, uint16_t bits, uint16_t channels) {
    return {1, channels, rate, rate * bits / 8 * channels, uint16_t(bits / 8 * channels), bits, 0};
}

TEST_F(PlatformAudio, MixBufferLocksInTwoAreasAndReportsItsCursors) {
    MixDevice *dev = nullptr;
    ASSERT_EQ(MixCreateDevice(&dev), MixOk);
    const MixFormat f = Pcm(8000, 16, 2);
    MixBufferDesc desc{sizeof(MixBufferDesc), MixCanSetVolume, 4000, 0, &f};
    MixBuffer *b = nullptr;
    ASSERT_EQ(MixCreateBuffer(dev, &desc, &b), MixOk);
    void *a1, *a2;
    uint32_t s1, s2;
    // 3000 + 1600 passes the end of the 4000-byte buffer, so the lock splits into 1000 bytes up to
    // the end and 600 from the start.
    ASSERT_EQ(MixLock(b, 3000, 1600, &a1, &s1, &a2, &s2, 0), MixOk);
    EXPECT_EQ(s1, 1000u);
    EXPECT_EQ(s2, 600u);
    EXPECT_EQ(static_cast<uint8_t *>(a1) - static_cast<uint8_t *>(a2), 3000);
    // The low bit is set so that no byte is zero and the area can be told from the silence before
    // it.
    for (uint32_t i = 0; i < s1; ++i) static_cast<uint8_t *>(a1)[i] = uint8_t(i | 1);
    MixUnlock(b, a1, s1, a2, s2);
    // Refused are an empty lock, an offset equal to the buffer size, and a length greater than the
    // buffer.
    EXPECT_EQ(MixLock(b, 0, 0, &a1, &s1, &a2, &s2, 0), MixInvalidParam);
    EXPECT_EQ(MixLock(b, 4000, 4, &a1, &s1, &a2, &s2, 0), MixInvalidParam);
    EXPECT_EQ(MixLock(b, 0, 4004, &a1, &s1, &a2, &s2, 0), MixInvalidParam);

    uint32_t play = 1, write = 1, status = 9;
    MixGetCurrentPosition(b, &play, &write);
    EXPECT_EQ(play, 0u);
    EXPECT_EQ(write, 0u) << "a stopped buffer holds nothing ahead";
    // One 4-byte frame before the written area, so the first frame played is silence and the
    // second, at out[2], is the area's first.
    ASSERT_EQ(MixSetCurrentPosition(b, 2996), MixOk);
    ASSERT_EQ(MixPlay(b, MixPlayLooping), MixOk);
    MixGetStatus(b, &status);
    EXPECT_EQ(status, MixStatusPlaying | MixStatusLooping);
    MixGetCurrentPosition(b, &play, &write);
    EXPECT_EQ(play, 2996u);
    VirtualAudio::Advance(10); /* 80 frames, 320 bytes */
    MixGetCurrentPosition(b, &play, &write);
    EXPECT_EQ(play, 3316u);
    const std::vector<int16_t> out = TestAudioPlayed();
    ASSERT_EQ(out.size(), 160u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], int16_t(1 | (1 << 8))) << "the area's first bytes";
    EXPECT_EQ(out[3], int16_t(3 | (3 << 8)));
    MixStop(b);
    MixGetStatus(b, &status);
    EXPECT_EQ(status, 0u);
    MixReleaseBuffer(b);
    MixReleaseDevice(dev);
}

TEST_F(PlatformAudio, WriteCursorCoversWhatTheMixerMayHaveTaken) {
    MixDevice *dev = nullptr;
    ASSERT_EQ(MixCreateDevice(&dev), MixOk);
    const MixFormat f = Pcm(8000, 16, 1);
    MixBufferDesc desc{sizeof(MixBufferDesc), 0, 16000, 0, &f};
    MixBuffer *b = nullptr;
    ASSERT_EQ(MixCreateBuffer(dev, &desc, &b), MixOk);
    ASSERT_EQ(MixPlay(b, MixPlayLooping), MixOk);
    uint32_t play = 0, write = 0;
    MixGetCurrentPosition(b, &play, &write);
    /* Two device periods (1024 frames each) and the filter's reach on both sides. */
    EXPECT_GE(write - play, 2u * 1024 * 2);
    EXPECT_LE(write - play, 2u * 1024 * 2 + 300);
    // 128 ms at 8000 Hz is 1024 frames, or 2048 bytes of 16-bit mono. The buffer is long enough
    // that neither cursor wraps, so plain subtraction works.
    VirtualAudio::Advance(128); /* exactly one period */
    uint32_t play2 = 0, write2 = 0;
    MixGetCurrentPosition(b, &play2, &write2);
    EXPECT_EQ(play2 - play, 2048u);
    EXPECT_EQ(write2 - play2, write - play);
    MixReleaseBuffer(b);
    MixReleaseDevice(dev);
}

TEST_F(PlatformAudio, OnceBufferStopsAtItsEndAndLostBufferNeedsRestore) {
    MixDevice *dev = nullptr;
    ASSERT_EQ(MixCreateDevice(&dev), MixOk);
    const MixFormat f = Pcm(8000, 8, 1);
    MixBufferDesc desc{sizeof(MixBufferDesc), 0, 40, 0, &f};
    MixBuffer *b = nullptr;
    ASSERT_EQ(MixCreateBuffer(dev, &desc, &b), MixOk);
    ASSERT_EQ(MixPlay(b, 0), MixOk);
    // The buffer holds 40 one-byte frames, 5 ms of sound, so 10 ms runs past its end; without
    // looping it stops and its cursor returns to 0.
    VirtualAudio::Advance(10);
    uint32_t status = 1, play = 1;
    MixGetStatus(b, &status);
    MixGetCurrentPosition(b, &play, nullptr);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(play, 0u);
    MixLoseBuffer(b, 1);
    MixGetStatus(b, &status);
    EXPECT_EQ(status, MixStatusLost);
    void *a1;
    uint32_t s1;
    EXPECT_EQ(MixLock(b, 0, 4, &a1, &s1, nullptr, nullptr, 0), MixBufferLost);
    EXPECT_EQ(MixPlay(b, MixPlayLooping), MixBufferLost);
    // After MixLoseBuffer(b, 1) the first restore fails and the second succeeds, so callers must
    // be ready to retry.
    EXPECT_EQ(MixRestore(b), MixBufferLost);
    EXPECT_EQ(MixRestore(b), MixOk);
    EXPECT_EQ(MixLock(b, 0, 4, &a1, &s1, nullptr, nullptr, 0), MixOk);
    EXPECT_EQ(MixSetVolume(b, 1), MixInvalidParam);
    EXPECT_EQ(MixSetPan(b, -10001), MixInvalidParam);
    EXPECT_EQ(MixSetFrequency(b, 99), MixInvalidParam);
    MixReleaseBuffer(b);
    MixReleaseDevice(dev);
}

TEST_F(PlatformAudio, WaveOutPlaysBuffersInOrderAndMarksThemDone) {
    WaveFormat f{1, 1, 8000, 16000, 2, 16, 0};
    WaveOut *w = nullptr;
    ASSERT_EQ(WaveOutOpen(&w, &f), WaveOk);
    // Each buffer holds its own constant, so a played sample tells which buffer it came from.
    std::vector<int16_t> data[3] = {std::vector<int16_t>(100, 1), std::vector<int16_t>(50, 2),
                                    std::vector<int16_t>(30, 3)};
    WaveHeader h[3]{};
    for (int i = 0; i < 3; ++i) {
        h[i].Data = reinterpret_cast<uint8_t *>(data[i].data());
        h[i].BufferLength = uint32_t(data[i].size() * 2);
        EXPECT_EQ(WaveOutWrite(w, &h[i], sizeof h[i]), WaveUnprepared);
        ASSERT_EQ(WaveOutPrepareHeader(w, &h[i], sizeof h[i]), WaveOk);
        ASSERT_EQ(WaveOutWrite(w, &h[i], sizeof h[i]), WaveOk);
    }
    // While a header is queued it cannot be written again or unprepared, and the device cannot be
    // closed.
    EXPECT_EQ(WaveOutWrite(w, &h[0], sizeof h[0]), WaveStillPlaying);
    EXPECT_EQ(WaveOutUnprepareHeader(w, &h[0], sizeof h[0]), WaveStillPlaying);
    EXPECT_EQ(WaveOutClose(w), WaveStillPlaying);
    // Empties the capture so that frame 0 of the later checks is the first frame pulled below.
    ClearTestAudio();
    PullTestAudio(100);
    EXPECT_TRUE(WaveHeaderFlags(&h[0]) & WaveHeaderDone) << "done after its last sample";
    EXPECT_FALSE(WaveHeaderFlags(&h[1]) & WaveHeaderDone);
    // Stops one frame short of the second buffer's end, to show that the done flag is not set
    // early.
    PullTestAudio(49);
    EXPECT_FALSE(WaveHeaderFlags(&h[1]) & WaveHeaderDone);
    PullTestAudio(1);
    EXPECT_TRUE(WaveHeaderFlags(&h[1]) & WaveHeaderDone);
    WaveOutPause(w);
    PullTestAudio(20);
    WaveOutRestart(w);
    PullTestAudio(40);
    const std::vector<int16_t> out = TestAudioPlayed();
    // 100 + 49 + 1 + 20 + 40 = 210 stereo frames. The pause fills frames 150 to 169, the third
    // buffer 170 to 199, and the last 10 are silence.
    ASSERT_EQ(out.size(), 2u * 210);
    EXPECT_EQ(out[2 * 99], 1);
    EXPECT_EQ(out[2 * 100], 2);
    EXPECT_EQ(out[2 * 149 + 1], 2);
    EXPECT_EQ(out[2 * 150], 0) << "paused";
    EXPECT_EQ(out[2 * 170], 3);
    EXPECT_EQ(out[2 * 199], 3);
    EXPECT_EQ(out[2 * 200], 0) << "queue ran out";
    EXPECT_TRUE(WaveHeaderFlags(&h[2]) & WaveHeaderDone);
    /* Reset returns queued buffers at once. */
    ASSERT_EQ(WaveOutWrite(w, &h[0], sizeof h[0]), WaveOk);
    // The flag was set by the first playing, so the second write must have cleared it.
    EXPECT_FALSE(WaveHeaderFlags(&h[0]) & WaveHeaderDone);
    ASSERT_EQ(WaveOutReset(w), WaveOk);
    EXPECT_TRUE(WaveHeaderFlags(&h[0]) & WaveHeaderDone);
    // Works only because the reset has emptied the queue; closing succeeds for the same reason.
    for (WaveHeader &x : h) EXPECT_EQ(WaveOutUnprepareHeader(w, &x, sizeof x), WaveOk);
    EXPECT_EQ(WaveOutClose(w), WaveOk);
    f.BitsPerSample = 24;
    EXPECT_EQ(WaveOutOpen(&w, &f), WaveBadFormat);
}

} // namespace
} // namespace velk::test

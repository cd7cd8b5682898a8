/* A generated movie with real audio and video played headless through the
 * whole cycle (open, wait, decode, next frame, close) on a fake clock, with
 * both workers running and a scripted sound device: every decoded sample
 * must reach the device once and in order. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "encoder/audio/audio_writer.h"
#include "encoder/bitstream/frame_builder.h"
#include "encoder/bitstream/movie_writer.h"
#include "schedule_harness.h"
#include "velk/playback.h"
#include "velk/stats.h"

namespace velk::test {
namespace {

constexpr uint32_t Frames = 300, Fps = 30, Rate = 22050, Channels = 2;

struct GeneratedMovie {
    Bytes Stream;
    Bytes Pcm; /* what decoding every audio packet gives */
};

uint32_t Le32(const Bytes &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

/* The reference decode of one packet payload (DecodedBytes word first). */
void DecodePayload(AudioDecoder *decoder, const Bytes &payload, Bytes &pcm) {
    const uint8_t *end = payload.data() + payload.size();
    uint32_t remaining = Le32(payload, 0);
    const uint8_t *block = payload.data() + 4;
    while (remaining) {
        const int16_t *samples;
        uint32_t bytes;
        const uint8_t *next;
        DecodeAudioBlock(decoder, block, end, &samples, &bytes, &next);
        if (bytes > remaining) bytes = remaining;
        const auto *p = reinterpret_cast<const uint8_t *>(samples);
        pcm.insert(pcm.end(), p, p + bytes);
        remaining -= bytes;
        block = next;
    }
}

/* The movie as a file of its own, removed on destruction. */
struct MovieFile {
    explicit MovieFile(const Bytes &bytes)
        : Path(testing::TempDir() + "velk_headless_" + std::to_string(getpid()) + ".vlk") {
        std::ofstream(Path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    ~MovieFile() { std::remove(Path.c_str()); }
    std::string Path;
};

GeneratedMovie Generate(uint32_t mode) {
    AudioWriter *writer = CreateAudioWriter(Rate, Channels, mode);
    EXPECT_NE(writer, nullptr);
    std::vector<int16_t> pcm;
    for (uint32_t i = 0; i < Rate * (Frames / Fps + 1); ++i) {
        const double t = double(i) / Rate;
        pcm.push_back(int16_t(9000 * std::sin(2 * M_PI * (220 + 40 * t) * t)));
        pcm.push_back(int16_t(7000 * std::sin(2 * M_PI * 330 * t) + (i * 7919 % 601) - 300));
    }
    AudioWriterPush(writer, pcm.data(), pcm.size() / Channels);
    AudioWriterFinish(writer);

    bitstream::MovieInfo info;
    info.Width = info.Height = 16;
    info.FrameRateNumerator = Fps;
    info.Tracks.push_back({0, AudioWriterTrackFormat(writer), 0});
    bitstream::MovieWriter movie(info);
    bitstream::VideoFormat format;
    format.Width = format.Height = 16;

    AudioDecoder *reference = CreateAudioDecoder(Rate, Channels, mode);
    EXPECT_NE(reference, nullptr);
    GeneratedMovie out;
    const uint32_t frameBytes = Channels * 2; /* one sample frame */
    uint64_t written = 0;
    for (uint32_t f = 0; f < Frames; ++f) {
        /* A 0.75 s pre-roll, then sound every second or third frame. */
        uint64_t target = (uint64_t(Rate) * (f + 1) / Fps + Rate * 3 / 4) * frameBytes;
        Bytes payload;
        if (f == 0 || f % 3 != 1) {
            const uint32_t want = static_cast<uint32_t>(target - written);
            EXPECT_GT(AudioWriterPacket(writer, want, payload), 0u) << f;
            written += want;
            DecodePayload(reference, payload, out.Pcm);
        }
        bitstream::FrameDesc desc = bitstream::MakeFrame(format);
        for (bitstream::BlockDesc &b : desc.Planes[bitstream::PlaneLuma].Blocks) {
            b.Type = bitstream::BlockFill;
            b.Colour0 = static_cast<uint8_t>(f * 3);
        }
        Bytes video;
        EXPECT_TRUE(bitstream::BuildVideoPacket(format, desc, video)) << f;
        std::span<const uint8_t> audio[1] = {payload};
        movie.AddFrame(f == 0, audio, video);
    }
    AlignedFree(reference);
    DestroyAudioWriter(writer);
    out.Stream = movie.Finish();
    return out;
}

TEST(PlaybackHeadless, EveryDecodedSampleReachesTheDeviceInOrder) {
    ScriptedSoundSettings() = {2048, 4096, 0};
    if (!SetSoundSystem(ScriptedSoundGetter, nullptr))
        GTEST_SKIP() << "another sound back end already opened tracks in this process";
    struct Case {
        uint32_t Mode;
        uint32_t Flags;
    } cases[] = {{0, 0}, {1, Preload}};
    for (const Case &c : cases) {
        const GeneratedMovie gen = Generate(c.Mode);
        MovieFile file(gen.Stream);
        FakeClock clock(1000);
        ScriptedDevices().clear();
        Movie *m = OpenMovie(file.Path.c_str(), c.Flags);
        ASSERT_NE(m, nullptr) << LastError();
        ASSERT_EQ(m->PlayingTrackCount, 1u);
        ASSERT_EQ(ScriptedDevices().size(), 1u);
        EXPECT_EQ(m->PreloadedData != nullptr, c.Flags == Preload);
        for (uint32_t f = 1; f <= Frames; ++f) {
            for (int guard = 0; ShouldWait(m) && guard < 1000; ++guard) FakeClock::Advance(1);
            ASSERT_EQ(DecodeFrame(m), 0u) << f;
            EXPECT_NE(ShouldSkipCopy(m, 0), CopySkip) << f;
            if (f < Frames) NextFrame(m);
        }
        const uint8_t *luma = m->FrameBuffers[m->CurrentBuffer];
        EXPECT_EQ(luma[0], uint8_t((Frames - 1) * 3)) << "video packet of the last frame";
        EXPECT_EQ(luma[15 * m->LumaPitch + 15], uint8_t((Frames - 1) * 3));
        PlaybackSummary s;
        GetSummary(m, &s);
        const uint64_t frameData =
            uint64_t(Le32(gen.Stream, 4)) + 8 - (Le32(gen.Stream, 44 + 12) & ~KeyFrameBit);
        CloseMovie(m);

        ScriptedDevice &d = *ScriptedDevices()[0];
        EXPECT_EQ(d.Closes, 1u);
        EXPECT_EQ(d.Overwrites, 0u);
        ASSERT_GT(gen.Pcm.size(), uint64_t(Rate) * Channels * 2 * (Frames / Fps));
        ASSERT_EQ(d.Received.size(), gen.Pcm.size()) << "mode " << c.Mode;
        EXPECT_TRUE(d.Received == gen.Pcm) << "samples reached the device out of order";
        EXPECT_EQ(s.FramesPlayed, Frames);
        EXPECT_EQ(s.SkippedBlits, 0u);
        EXPECT_EQ(s.SoundSkips, 0u);
        if (c.Flags == Preload) {
            EXPECT_EQ(s.InputMemory, 0u);
            /* one read of all frame data, taking 0 ms on the fake clock */
            EXPECT_EQ(s.DeviceSpeed, frameData * 1000);
        } else {
            EXPECT_GT(s.InputMemory, 0u);
            EXPECT_EQ(s.InputMemory % 8192, 0u);
        }
    }
}

} // namespace
} // namespace velk::test

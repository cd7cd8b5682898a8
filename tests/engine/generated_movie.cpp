/*
 * Makes a movie whose sound is known byte for byte. GenerateMovie encodes a synthetic stereo
 * signal, cuts it into one audio packet per sounding frame, and gives each payload both to the
 * movie writer and to one reference decoder, so Stream and Pcm come from the same packets.
 * MovieFile puts such bytes on disk for tests that open a path.
 */
#include "generated_movie.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "audio/audio_decoder.h"
#include "encoder/audio/audio_writer.h"
#include "encoder/bitstream/frame_builder.h"
#include "encoder/bitstream/movie_writer.h"
#include "velk/movie.h"

namespace velk::test {

using namespace generated;

// Needs at + 4 <= b.size(), which is not checked. Each byte widens to uint32_t before its shift,
// so a top byte of 0x80 or more cannot overflow a signed int. The bytes 10 27 00 00 give 0x2710 =
// 10000.
uint32_t Le32(const Bytes &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

namespace {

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
        // A block may decode to more than the packet states, so the last one is cut: with 100
        // bytes left and a block of 256, 100 are kept and the loop ends.
        if (bytes > remaining) bytes = remaining;
        const auto *p = reinterpret_cast<const uint8_t *>(samples);
        pcm.insert(pcm.end(), p, p + bytes);
        remaining -= bytes;
        block = next;
    }
}

} // namespace

GeneratedMovie GenerateMovie(uint32_t mode) {
    AudioWriter *writer = CreateAudioWriter(Rate, Channels, mode);
    EXPECT_NE(writer, nullptr);
    std::vector<int16_t> pcm;
    // One second more than the picture lasts, 22050 * 11 = 242550 sample frames, because the
    // pre-roll runs ahead of it: the last target is 220500 + 16537 = 237037.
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
            // The target is a running total, so a sounding frame also makes up for a silent one
            // before it. Frame 0 takes (735 + 16537) * 4 = 69088 bytes, frame 1 none, and frame 2
            // takes 5880, two frames' worth.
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

MovieFile::MovieFile(const Bytes &bytes)
    : Path(testing::TempDir() + "velk_generated_" + std::to_string(getpid()) + "_" +
           std::to_string(reinterpret_cast<uintptr_t>(this)) + ".vlk") {
    // The stream is a temporary, so the file is flushed and closed before the constructor returns.
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

MovieFile::~MovieFile() {
    std::remove(Path.c_str());
}

} // namespace velk::test

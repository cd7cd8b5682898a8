// Writer -> movie file -> `velkdec --audio`: the WAV holds every track's
// decoded PCM at the track's rate and channel count, selected by TrackId.
#include "encoder/audio/audio_writer.h"
#include "encoder/audio_signal.h"
#include "encoder/bitstream/frame_builder.h"
#include "encoder/bitstream/movie_writer.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace velk {
namespace {

// One audio track to write. The id is what --track selects and is independent of the track's
// position in the list.
struct TrackDesc {
    uint32_t id, rate, channels, mode;
    bool wholeBlocks; // packets of whole blocks, or of one frame's worth each
};

struct Wav {
    uint32_t rate = 0, channels = 0, bits = 0;
    std::vector<int16_t> samples;
};

// Walks the RIFF chunks until it finds the samples. Returns false if the file is cut short, has no
// data chunk, or has no PCM format chunk before its data.
bool ParseWav(const std::string &bytes, Wav &wav) {
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return false;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = u32(at + 4);
        // A chunk that claims more bytes than the file has is rejected here, so the copies below
        // stay inside the string.
        if (at + 8 + size > bytes.size()) return false;
        // The fields read below end 16 bytes into the chunk's content. Longer format chunks are
        // accepted and their extra bytes skipped.
        if (bytes.compare(at, 4, "fmt ") == 0 && size >= 16) {
            uint16_t tag, ch, bits;
            std::memcpy(&tag, bytes.data() + at + 8, 2);
            std::memcpy(&ch, bytes.data() + at + 10, 2);
            std::memcpy(&bits, bytes.data() + at + 22, 2);
            wav.channels = ch;
            wav.rate = u32(at + 12);
            wav.bits = bits;
            haveFormat = tag == 1;
        } else if (bytes.compare(at, 4, "data") == 0) {
            // The division rounds down, so an odd last byte is dropped, and the copy uses the
            // rounded size.
            wav.samples.resize(size / 2);
            std::memcpy(wav.samples.data(), bytes.data() + at + 8, wav.samples.size() * 2);
            return haveFormat;
        }
        // RIFF pads chunks to an even length without counting the pad byte. A chunk of 5 bytes at
        // offset 12 is followed by one at 12 + 8 + 5 + 1 = 26.
        at += 8 + size + (size & 1);
    }
    return false;
}

class VelkdecAudio : public ::testing::Test {
  protected:
    static constexpr uint32_t kFrames = 30, kFps = 10;

    // The folder is the test process's own and goes with it.
    static std::string Path(const std::string &name) { return testtools::TempPath(name); }

    // Writes a 3-second movie with the given tracks; pcm_[k] is track k's input.
    void WriteMovie(const std::vector<TrackDesc> &tracks) {
        bitstream::MovieInfo info;
        info.Width = info.Height = 16;
        info.FrameRateNumerator = kFps;
        std::vector<AudioWriter *> writers;
        for (const TrackDesc &t : tracks) {
            AudioWriter *w = CreateAudioWriter(t.rate, t.channels, t.mode);
            // A failed ASSERT only leaves WriteMovie, not the test that called it. The tests
            // therefore wrap the call in ASSERT_NO_FATAL_FAILURE.
            ASSERT_TRUE(w);
            // Samples per channel for the whole movie: 44100 * 30 / 10 = 132300.
            const size_t frames = size_t(t.rate) * kFrames / kFps;
            pcm_.push_back(test::MakeSine(t.rate, t.channels, frames, 1000, -6));
            // The writer gets its entire input and is finished before the first packet is taken,
            // so the loop below only decides how the encoded audio is spread over the frames.
            AudioWriterPush(w, pcm_.back().data(), frames);
            AudioWriterFinish(w);
            // Tracks are listed in the order of the argument. The payloads of every frame must
            // follow the same order.
            info.Tracks.push_back({0, AudioWriterTrackFormat(w), t.id});
            writers.push_back(w);
        }
        bitstream::VideoFormat format;
        format.Width = format.Height = 16;
        std::vector<uint8_t> video;
        // One picture is built once and its packet is used for all frames, since only the audio
        // matters here.
        ASSERT_TRUE(bitstream::BuildVideoPacket(format, bitstream::MakeFrame(format), video));
        bitstream::MovieWriter movie(info);
        for (uint32_t f = 0; f < kFrames; ++f) {
            std::vector<std::vector<uint8_t>> payloads(tracks.size());
            for (size_t k = 0; k < tracks.size(); ++k) {
                // Amounts are counted in bytes of decoded 16-bit PCM, not in encoded bytes, hence
                // twice the sample count.
                const uint64_t total = 2 * pcm_[k].size(),
                               done = AudioWriterBytesWritten(writers[k]);
                const uint64_t perFrame = uint64_t(tracks[k].rate) * tracks[k].channels * 2 / kFps;
                const uint32_t yield = AudioWriterBlockYield(writers[k]);
                // Pre-roll of 0.75 s, then keep that lead.
                uint64_t want = std::min(total, uint64_t(perFrame * (7.5 + f)));
                // Rounds the target up to a multiple of the block yield. If the yield were 4096,
                // the first target of 7.5 * 8820 = 66150 bytes would become 17 * 4096 = 69632. The
                // limit to total keeps the rounding from asking for more than the input holds.
                if (tracks[k].wholeBlocks && want < total)
                    want = std::min(total, (want + yield - 1) / yield * yield);
                if (f + 1 == kFrames) want = total;
                // Once the target is reached the payload stays empty. The check also protects the
                // unsigned subtraction, which would wrap if more had been written than wanted.
                if (want > done) {
                    ASSERT_GT(AudioWriterPacket(writers[k], uint32_t(want - done), payloads[k]),
                              0u);
                }
            }
            // The spans only point into payloads, which must stay alive and unchanged until
            // AddFrame returns.
            std::vector<std::span<const uint8_t>> spans(payloads.begin(), payloads.end());
            movie.AddFrame(f == 0, spans, video);
        }
        for (size_t k = 0; k < tracks.size(); ++k) {
            // The bytes handed out must add up to the input exactly, or the sample counts compared
            // later could not match.
            EXPECT_EQ(AudioWriterBytesWritten(writers[k]), 2 * pcm_[k].size());
            DestroyAudioWriter(writers[k]);
        }
        ASSERT_TRUE(movie.WriteFile(Path("m.vlk").c_str()));
    }

    int Velkdec(const std::string &args, std::string *err = nullptr) {
        std::string out;
        return testtools::RunTool("velkdec", "'" + Path("m.vlk") + "' " + args, &out, err);
    }
    static std::string Read(const std::string &path) { return testtools::ReadFile(path); }

    // Indexed by a track's position in the list, not by its id. WriteMovie appends to it, and
    // gtest makes a new fixture for each test, so it starts out empty.
    std::vector<std::vector<int16_t>> pcm_;
};

TEST_F(VelkdecAudio, WavHoldsTheSelectedTrack) {
    // Ids and positions are at odds on purpose: id 5 comes first and id 0 second. Rate, channels,
    // mode and packet style differ too, so picking the wrong track shows in the header.
    const std::vector<TrackDesc> tracks = {{5, 44100, 1, 0, false}, {0, 22050, 2, 1, true}};
    ASSERT_NO_FATAL_FAILURE(WriteMovie(tracks));
    // Default track 0 is the second one in the file; --track picks by id.
    for (auto [args, k] : {std::pair{std::string(""), 1u}, {std::string("--track 5"), 0u}}) {
        ASSERT_EQ(Velkdec("--audio '" + Path("a.wav") + "' " + args), 0) << args;
        Wav wav;
        ASSERT_TRUE(ParseWav(Read(Path("a.wav")), wav)) << args;
        EXPECT_EQ(wav.rate, tracks[k].rate);
        EXPECT_EQ(wav.channels, tracks[k].channels);
        EXPECT_EQ(wav.bits, 16u);
        // The lengths must agree before the samples are compared one against the other, so a
        // mismatch ends the test here.
        ASSERT_EQ(wav.samples.size(), pcm_[k].size()) << args;
        const double snr = test::SnrDb(pcm_[k], wav.samples, 0, wav.samples.size());
        RecordProperty("SnrDb" + std::to_string(k), std::to_string(snr));
        // The samples are compared by signal-to-noise ratio and not for equality. 50 dB allows
        // noise with a hundred-thousandth of the signal's power.
        EXPECT_GE(snr, 50.0) << args;
    }
}

TEST_F(VelkdecAudio, MissingTrackFails) {
    // The only track has id 3, so both the default id 0 and the explicit 4 find nothing. A tool
    // that fell back to the sole track would fail this test.
    ASSERT_NO_FATAL_FAILURE(WriteMovie({{3, 22050, 1, 1, true}}));
    std::string err;
    EXPECT_EQ(Velkdec("--audio '" + Path("a.wav") + "'", &err), 1);
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(Velkdec("--audio '" + Path("a.wav") + "' --track 4", &err), 1);
    EXPECT_FALSE(err.empty());
}

} // namespace
} // namespace velk

// velkdec --audio end to end: writer-made movies with two audio tracks come
// back as WAV files holding exactly the decoder's PCM of the chosen track;
// a missing track is an error.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "encoder/audio/audio_writer.h"
#include "encoder/bitstream/frame_builder.h"
#include "encoder/bitstream/movie_writer.h"
#include "tool_runner.h"
#include "velk/movie.h"

namespace velk {
namespace {

namespace bs = velk::bitstream;

using testtools::ReadFile;
using testtools::TempPath;

// Sine waves are pushed through the audio writer into a movie, and every payload is also decoded
// in this process, which gives the exact PCM the tool has to reproduce. The tests then run
// velkdec, pick the WAV header apart field by field and compare the samples. A second comparison,
// against the sine waves themselves, catches a writer and decoder that agree with each other on
// the wrong sound. Tracks, writers, decoders, payloads and expected samples are parallel lists, so
// one index must mean the same track in all of them.
int RunVelkdec(const std::string &args, std::string *err = nullptr) {
    return testtools::RunTool("velkdec", args, nullptr, err);
}

// The copy avoids an unaligned read, since the offset can be any position in the string. The
// result takes the host's byte order, which is that of the file on a little-endian machine.
// Callers must have checked that four bytes exist at the offset.
uint32_t Le32(const std::string &s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
uint16_t Le16(const std::string &s, size_t at) {
    uint16_t v;
    std::memcpy(&v, s.data() + at, 2);
    return v;
}

// The id is what --track selects and need not equal the track's position in the list.
struct TrackDesc {
    uint32_t rate, channels, mode, id;
    double hz;
};

struct Movie {
    std::string path;
    std::vector<std::vector<int16_t>> input;    // per track
    std::vector<std::vector<int16_t>> expected; // per track, decoded directly
};

// 12 frames at 25 fps; each frame carries each track's share of PCM (whole
// sample frames, not whole blocks, so packets end mid-block).
Movie Build(const std::string &name, const std::vector<TrackDesc> &tracks) {
    Movie movie;
    movie.path = TempPath(name);
    bs::VideoFormat format;
    format.Width = 32;
    format.Height = 16;
    bs::MovieInfo info = bs::MovieInfoFor(format);
    info.FrameRateNumerator = 25;
    std::vector<std::unique_ptr<AudioWriter, void (*)(AudioWriter *)>> writers;
    // The two kinds of object are released by different functions, so each pointer carries its own
    // deleter.
    std::vector<std::unique_ptr<AudioDecoder, void (*)(void *)>> decoders;
    for (const TrackDesc &t : tracks) {
        writers.emplace_back(CreateAudioWriter(t.rate, t.channels, t.mode), DestroyAudioWriter);
        // The decoder must be created with the same rate, channels and mode as the writer, or its
        // output would not be what the payloads stand for.
        decoders.emplace_back(CreateAudioDecoder(t.rate, t.channels, t.mode), AlignedFree);
        EXPECT_TRUE(writers.back() && decoders.back());
        info.Tracks.push_back({0, AudioWriterTrackFormat(writers.back().get()), t.id});
        // Half a second is slightly more than the 12/25 s the movie takes. At 22050 Hz that is
        // 11025 sample frames against 10584 used, so the packets do not run out of input.
        const size_t frames = t.rate / 2;
        std::vector<int16_t> pcm(frames * t.channels);
        // Each channel is shifted in phase by 0.7 radians, so swapped or duplicated channels would
        // change the samples. The amplitude is half of full scale, which leaves headroom for
        // coding error.
        for (size_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < t.channels; ++c)
                pcm[i * t.channels + c] = int16_t(
                    std::lround(16384 * std::sin(2 * M_PI * t.hz * double(i) / t.rate + 0.7 * c)));
        AudioWriterPush(writers.back().get(), pcm.data(), frames);
        AudioWriterFinish(writers.back().get());
        movie.input.push_back(std::move(pcm));
        movie.expected.emplace_back();
    }
    bs::MovieWriter writer(info);
    std::vector<uint8_t> video;
    // One video packet is built and reused for all 12 frames, as only the audio matters here.
    EXPECT_TRUE(bs::BuildVideoPacket(format, bs::MakeFrame(format), video));
    for (int frame = 0; frame < 12; ++frame) {
        std::vector<std::vector<uint8_t>> payloads(tracks.size());
        std::vector<std::span<const uint8_t>> spans;
        for (size_t k = 0; k < tracks.size(); ++k) {
            const TrackDesc &t = tracks[k];
            // This counts decoded bytes, not coded ones: 22050 / 25 * 2 channels * 2 bytes = 3528.
            // The rates used here divide by 25 without remainder.
            const uint32_t bytes = t.rate / 25 * t.channels * 2;
            EXPECT_GT(AudioWriterPacket(writers[k].get(), bytes, payloads[k]), 0u);
            // What the engine would decode from this payload.
            uint32_t missing;
            // A payload opens with the number of PCM bytes it decodes to, and the coded blocks
            // follow after these four bytes.
            std::memcpy(&missing, payloads[k].data(), 4);
            const uint8_t *p = payloads[k].data() + 4,
                          *end = payloads[k].data() + payloads[k].size();
            while (missing > 0) {
                const int16_t *s = nullptr;
                uint32_t got = 0;
                DecodeAudioBlock(decoders[k].get(), p, end, &s, &got, &p);
                // The last block may decode to more than the packet promises, and the surplus is
                // dropped. Both counts are in bytes, hence the halving when samples are appended.
                const uint32_t keep = std::min(got, missing);
                movie.expected[k].insert(movie.expected[k].end(), s, s + keep / 2);
                missing -= keep;
            }
            // The span only borrows the bytes, so the payloads have to live until the frame has
            // been added.
            spans.emplace_back(payloads[k]);
        }
        writer.AddFrame(frame == 0, spans, video);
    }
    EXPECT_TRUE(writer.WriteFile(movie.path.c_str()));
    return movie;
}

// The comparison stops at the shorter list, so lengths need a check of their own. The floor under
// the noise avoids a division by zero when both lists are equal.
double SnrDb(const std::vector<int16_t> &ref, const std::vector<int16_t> &got) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < ref.size() && i < got.size(); ++i) {
        signal += double(ref[i]) * ref[i];
        noise += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
    }
    return 10 * std::log10(signal / std::max(noise, 1e-9));
}

TEST(VelkdecWav, WritesTheChosenTrackAsWav) {
    const std::vector<TrackDesc> tracks = {{22050, 2, 1, 0, 1000}, {44100, 1, 0, 5, 440}};
    Movie movie = Build("two.vlk", tracks);
    struct Case {
        std::string args;
        // With no --track the tool must take identifier 0. Identifier 5 sits at position 1, so
        // treating the option as a position would fail.
        size_t track;
    } cases[] = {{"", 0}, {" --track 5", 1}, {" --track 0", 0}};
    for (const Case &c : cases) {
        const TrackDesc &t = tracks[c.track];
        const std::string wav = TempPath("out.wav");
        std::string err;
        ASSERT_EQ(
            RunVelkdec("'" + movie.path + "' --audio '" + wav + "'" + c.args + " --quiet", &err), 0)
            << err;
        const std::string s = ReadFile(wav);
        // The fields below are read at fixed offsets inside a 44-byte header, so a shorter file
        // has to stop the test here.
        ASSERT_GE(s.size(), 44u);
        EXPECT_EQ(s.substr(0, 4), "RIFF");
        EXPECT_EQ(s.substr(8, 8), "WAVEfmt ");
        // The RIFF size leaves out the tag and the size field itself, 8 bytes together.
        EXPECT_EQ(Le32(s, 4), s.size() - 8);
        EXPECT_EQ(Le16(s, 20), 1);
        EXPECT_EQ(Le16(s, 22), t.channels);
        EXPECT_EQ(Le32(s, 24), t.rate);
        EXPECT_EQ(Le32(s, 28), t.rate * t.channels * 2);
        EXPECT_EQ(Le16(s, 32), t.channels * 2);
        EXPECT_EQ(Le16(s, 34), 16);
        EXPECT_EQ(s.substr(36, 4), "data");
        const std::vector<int16_t> &expected = movie.expected[c.track];
        // This must be fatal, because the copy below takes its length from the expected samples.
        // The size of the whole file was tied to the RIFF field only.
        ASSERT_EQ(Le32(s, 40), expected.size() * 2) << c.args;
        std::vector<int16_t> pcm(expected.size());
        std::memcpy(pcm.data(), s.data() + 44, expected.size() * 2);
        EXPECT_EQ(pcm, expected) << c.args;
        // 12 frames of 1/25 s: the writer's input comes back.
        EXPECT_EQ(pcm.size(), size_t(12 * (t.rate / 25) * t.channels));
        EXPECT_GE(SnrDb(movie.input[c.track], pcm), 40.0) << c.args;
    }
}

TEST(VelkdecWav, MissingTrackOrBadIdentifierFails) {
    Movie movie = Build("one.vlk", {{8000, 1, 0, 3, 300}});
    struct Case {
        std::string args, message;
    } cases[] = {
        {" --audio '" + TempPath("x.wav") + "'", "no audio track with identifier 0"},
        {" --audio '" + TempPath("x.wav") + "' --track 4", "no audio track with identifier 4"},
        {" --audio '" + TempPath("x.wav") + "' --track 3x", "bad track identifier"},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(RunVelkdec("'" + movie.path + "'" + c.args, &err), 1) << c.args;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    std::string err;
    // The same movie with its real identifier succeeds, which shows that the failures above came
    // from the options and not from the file.
    ASSERT_EQ(
        RunVelkdec("'" + movie.path + "' --audio '" + TempPath("ok.wav") + "' --track 3", &err), 0)
        << err;
}

} // namespace
} // namespace velk

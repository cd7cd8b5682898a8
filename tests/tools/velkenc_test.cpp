// velkenc end to end: a movie file made from Y4M and WAV inputs decodes to
// what the encoder reported; bad inputs fail clearly and leave no file.
#include "audio/audio_decoder.h"
#include "base/alloc.h"
#include "encoder/encode_decoder_model.h"
#include "encoder/input/test_pattern.h"
#include "tool_runner.h"
#include "velk/version.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace velk {
namespace {

// The helpers write small input files, run the encoder on them and read the result back. File
// names are shared by all tests in the process, so a test that reuses a name overwrites the
// earlier file. Paths are put in single quotes by the callers, because the arguments pass through
// a shell.
class VelkencCli : public ::testing::Test {
  protected:
    // The folder is the test process's own and goes with it.
    static std::string Path(const std::string &name) { return testtools::TempPath(name); }

    // Runs velkenc with args; returns the exit status, stdout and stderr.
    int Run(const std::string &args, std::string *out = nullptr, std::string *err = nullptr) {
        // Stdout is captured even when the caller has no use for it, which keeps the tool's output
        // out of the test log.
        std::string ignored;
        return testtools::RunTool("velkenc", args, out ? out : &ignored, err);
    }
    static std::string Read(const std::string &path) { return testtools::ReadFile(path); }
    static bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

    // A Y4M of the test pattern (or of its alpha disc, as C mono).
    void WriteY4m(const std::string &path, uint32_t w, uint32_t h, uint32_t frames, bool mono,
                  size_t truncate = 0) {
        std::string bytes = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) +
                            " F24:1 Ip" + (mono ? " Cmono" : " C420jpeg") + "\n";
        Picture p;
        p.Resize(w, h);
        for (uint32_t f = 0; f < frames; ++f) {
            // Both renderers fill the same Picture. For the mono form just its Y plane is written,
            // so an alpha file has one plane per frame.
            if (mono)
                RenderTestAlpha(f, p);
            else
                RenderTestPattern(f, p);
            bytes += "FRAME\n";
            bytes.append(p.Y.begin(), p.Y.end());
            if (!mono) {
                bytes.append(p.U.begin(), p.U.end());
                bytes.append(p.V.begin(), p.V.end());
            }
        }
        // Cutting bytes off the end shortens the last frame alone as long as truncate is smaller
        // than that frame. With 32x16 and truncate 10, the third frame lacks the last 10 of its
        // 128 V bytes.
        bytes.resize(bytes.size() - truncate);
        std::ofstream(path, std::ios::binary) << bytes;
    }
    void WriteWav(const std::string &path, const WavAudio &a, uint16_t bits = 16) {
        // The RIFF size field is left as four underscores; the sizes filled in below are those of
        // the fmt and data chunks.
        std::string b = "RIFF____WAVEfmt ";
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) b += char(v >> (8 * i));
        };
        auto u16 = [&](uint32_t v) {
            b += char(v);
            b += char(v >> 8);
        };
        u32(16);
        u16(1);
        u16(a.Channels);
        u32(a.Rate);
        // Bytes per second, then bytes per sample frame: 8000 Hz mono at 24 bits gives 24000 and
        // 3.
        u32(a.Rate * a.Channels * bits / 8);
        u16(a.Channels * bits / 8);
        u16(bits);
        b += "data";
        u32(uint32_t(a.Samples.size() * bits / 8));
        for (int16_t s : a.Samples) {
            // Widths other than 16 bits keep just the high byte of each sample, placed last since
            // WAV is little endian, with zeros below it. At 24 bits the sample 1000 becomes the
            // bytes 0, 0, 3.
            if (bits == 16)
                u16(uint16_t(s));
            else
                for (int i = 0; i < bits / 8; ++i) b += char(i == bits / 8 - 1 ? s >> 8 : 0);
        }
        std::ofstream(path, std::ios::binary) << b;
    }
};

// Each char goes through uint8_t first, as a signed char of 0x80 or more would otherwise spread
// its sign bits over the higher bytes. The top byte is widened to uint32_t so that its shift
// cannot reach the sign bit of an int. Nothing checks the length, so the caller must know that at
// + 4 bytes exist.
uint32_t Le32(const std::string &s, size_t at) {
    return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8 | uint8_t(s[at + 2]) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

TEST_F(VelkencCli, MovieDecodesToTheReportedQualityWithAudio) {
    const uint32_t w = 72, h = 40, frames = 30;
    WriteY4m(Path("in.y4m"), w, h, frames, false);
    WriteY4m(Path("alpha.y4m"), w, h, frames, true);
    WavAudio tone;
    MakeTestTone(22050, 2.0, &tone);
    WriteWav(Path("tone.wav"), tone);
    std::string out, err;
    // The ":7" after the WAV path is the track's number, which is read back from offset 52 below.
    ASSERT_EQ(Run("'" + Path("in.y4m") + "' -o '" + Path("m.vlk") + "' --alpha '" +
                      Path("alpha.y4m") + "' --audio '" + Path("tone.wav") +
                      ":7' --revision h --scale-mode 3 --keyint 12 --json --quiet",
                  &out, &err),
              0)
        << err;
    const std::string movie = Read(Path("m.vlk"));
    ASSERT_GT(movie.size(), 100u);
    EXPECT_EQ(movie.substr(0, 4), "VLKh");
    // The length field at offset 4 does not count the first eight bytes of the file.
    EXPECT_EQ(Le32(movie, 4) + 8, movie.size());
    EXPECT_EQ(Le32(movie, 8), frames);
    EXPECT_EQ(Le32(movie, 20), w);
    EXPECT_EQ(Le32(movie, 28), 24u);
    const uint32_t flags = Le32(movie, 36);
    EXPECT_EQ(flags & HeaderFlagAlpha, HeaderFlagAlpha);
    // The scale mode occupies the header bits from 28 up, so shifting the masked value down must
    // give back the 3 passed on the command line.
    EXPECT_EQ((flags & HeaderScaleMode) >> 28, 3u);
    // An assertion that stops the test, because the track fields and the index position below are
    // right for exactly one track.
    ASSERT_EQ(Le32(movie, 40), 1u);
    const uint32_t format = Le32(movie, 48);
    EXPECT_EQ(format & 0xFFFF, 22050u);
    EXPECT_EQ(format & (TrackFormatMode1 | TrackFormatStereo),
              TrackFormatMode1 | TrackFormatStereo);
    EXPECT_EQ(Le32(movie, 52), 7u);
    const uint32_t maxDecoded = Le32(movie, 44);

    // Walk the frames: video through the decoder, audio through the audio decoder.
    bitstream::VideoFormat vf;
    vf.Width = w;
    vf.Height = h;
    vf.Revision = 'h';
    vf.Alpha = true;
    // The decoder carries the previous picture from call to call, so the frames must be fed in
    // order and none left out.
    test::ModelDecoder video(vf);
    AudioDecoder *audio = CreateAudioDecoder(22050, 2, 1);
    ASSERT_NE(audio, nullptr);
    std::vector<int16_t> pcm;
    // Squared errors are summed over the whole movie: element 0 for luma, 1 for alpha, and seV for
    // the red difference. Alpha has as many samples as luma, so n[0] serves as the count for both.
    double se[2] = {}, n[2] = {}, seV = 0, nV = 0;
    // The index follows the 44-byte header and one track's three 4-byte fields, so it starts at
    // 56.
    const size_t index = 44 + 12;
    for (uint32_t f = 0; f < frames; ++f) {
        // An entry holds a frame's file offset with the key frame flag in bit 0, which is masked
        // off. A frame ends where the next entry points, so the index needs frames + 1 entries:
        // for f = 29 the end comes from entry 30.
        const uint32_t start = Le32(movie, index + 4 * f),
                       end = Le32(movie, index + 4 * f + 4) & ~1u;
        const bool key = start & 1;
        // With --keyint 12, frames 0, 12 and 24 must be key frames and the others must not.
        EXPECT_EQ(key, f % 12 == 0) << f;
        size_t at = start & ~1u;
        // The audio size counts the bytes after this field, including the 4-byte decoded size. The
        // coded blocks therefore start at at + 8 and end at at + 4 + size. A size of zero means
        // the frame has no audio, and not even a decoded size follows.
        const uint32_t size = Le32(movie, at);
        if (size) {
            const uint32_t decoded = Le32(movie, at + 4);
            EXPECT_LE(decoded, maxDecoded);
            const uint8_t *p = reinterpret_cast<const uint8_t *>(movie.data()) + at + 8;
            const uint8_t *packetEnd =
                reinterpret_cast<const uint8_t *>(movie.data()) + at + 4 + size;
            uint32_t got = 0;
            // Each call decodes one block and moves p past it. The last block may yield more than
            // the frame declares, so take clips it. Sizes are in bytes, hence the halving for
            // 16-bit samples.
            while (got < decoded) {
                const int16_t *s;
                uint32_t bytes;
                DecodeAudioBlock(audio, p, packetEnd, &s, &bytes, &p);
                const uint32_t take = std::min(bytes, decoded - got);
                pcm.insert(pcm.end(), s, s + take / 2);
                got += take;
            }
            EXPECT_EQ(p, packetEnd) << "frame " << f << ": packet holds more blocks than it needs";
        }
        // The size field is there even when it is zero, so at least four bytes are skipped.
        // Everything from here to end is the video packet.
        at += 4 + size;
        const std::vector<uint8_t> packet(movie.begin() + at, movie.begin() + end);
        const uint8_t *planes = video.Decode(packet, key);
        Picture src, alpha;
        src.Resize(w, h);
        alpha.Resize(w, h);
        RenderTestPattern(f, src);
        RenderTestAlpha(f, alpha);
        // From revision 'h' on the first coded chroma plane is the red difference.
        const uint8_t *firstChroma = planes + size_t(vf.LumaPitch()) * vf.LumaRows();
        for (uint32_t y = 0; y < src.ChromaHeight(); ++y)
            for (uint32_t x = 0; x < src.ChromaWidth(); ++x) {
                // Decoded rows are a pitch apart, half the luma pitch for chroma, while the source
                // planes are packed, so the two sides need different row steps.
                const int d =
                    int(firstChroma[y * vf.LumaPitch() / 2 + x]) - src.V[y * src.ChromaWidth() + x];
                seV += d * d;
                nV += 1;
            }
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const int d = int(planes[y * vf.LumaPitch() + x]) - src.Y[y * w + x];
                const int da = int(video.Alpha()[y * vf.LumaPitch() + x]) - alpha.Y[y * w + x];
                se[0] += d * d;
                se[1] += da * da;
                n[0] += 1;
            }
    }
    AlignedFree(audio);
    // The decoded movie has exactly the quality the encoder measured on its reconstruction.
    const double psnrY = 10 * std::log10(255.0 * 255.0 * n[0] / se[0]);
    // The error is pooled over all frames before the logarithm, not averaged per frame, and the
    // encoder's summary has to be figured the same way to agree within 0.002 dB.
    const double psnrA = 10 * std::log10(255.0 * 255.0 * n[0] / se[1]);
    const nlohmann::json summary = nlohmann::json::parse(out);
    EXPECT_NEAR(psnrY, summary["psnr"]["y"].get<double>(), 0.002) << out;
    EXPECT_NEAR(psnrA, summary["psnr"]["alpha"].get<double>(), 0.002) << out;
    EXPECT_NEAR(10 * std::log10(255.0 * 255.0 * nV / seV), summary["psnr"]["v"].get<double>(),
                0.002)
        << out;
    EXPECT_GT(psnrY, 30.0);

    // Audio: a pre-roll, then enough to cover the frames played, at a good SNR.
    ASSERT_GE(pcm.size(), size_t(22050 * 2 * (0.75 + frames / 24.0)) - 3840);
    // The length check above works out as 22050 * 2 * (0.75 + 1.25) - 3840 = 84360 interleaved
    // samples. The comparison leaves out the first 4096 of them and stops at the shorter signal.
    // Samples are matched index by index, so a shift in time would count as noise.
    double sig = 0, noise = 0;
    for (size_t i = 4096; i < pcm.size() && i < tone.Samples.size(); ++i) {
        sig += double(tone.Samples[i]) * tone.Samples[i];
        noise += double(pcm[i] - tone.Samples[i]) * (pcm[i] - tone.Samples[i]);
    }
    // 30 dB means the tone holds more than 1000 times the energy of the error.
    EXPECT_GT(10 * std::log10(sig / noise), 30.0);
}

TEST_F(VelkencCli, BadInputsFailWithoutOutput) {
    WriteY4m(Path("good.y4m"), 32, 16, 3, false);
    // Ten bytes are missing from the third frame, which is why the expected message names frame 3.
    WriteY4m(Path("short.y4m"), 32, 16, 3, false, 10);
    WriteY4m(Path("alpha_small.y4m"), 16, 16, 3, true);
    WriteY4m(Path("alpha_colour.y4m"), 32, 16, 3, false);
    WriteY4m(Path("alpha_short.y4m"), 32, 16, 2, true);
    WavAudio a;
    // A tenth of a second of a constant value is enough, as the file is meant to be refused for
    // its 24 bits.
    a.Rate = 8000;
    a.Channels = 1;
    a.Samples.assign(800, 1000);
    WriteWav(Path("24bit.wav"), a, 24);
    const struct {
        std::string Args, Message;
    } cases[] = {
        {"'" + Path("short.y4m") + "'", "truncated frame 3"},
        {"'" + Path("missing.y4m") + "'", "No such file"},
        {"'" + Path("good.y4m") + "' --audio '" + Path("24bit.wav") + "'", "24 bits"},
        {"'" + Path("good.y4m") + "' --alpha '" + Path("alpha_small.y4m") + "'",
         "differs from the video size"},
        {"'" + Path("good.y4m") + "' --alpha '" + Path("alpha_colour.y4m") + "'", "C mono"},
        {"'" + Path("good.y4m") + "' --alpha '" + Path("alpha_short.y4m") + "'", "fewer frames"},
        {"'" + Path("good.y4m") + "' --quality 101", "--quality"},
        {"'" + Path("good.y4m") + "' --revision j", "--revision"},
        {"'" + Path("good.y4m") + "' --bogus", "unknown option"},
        {"'" + Path("good.y4m") + "' --pass 2", "--stats"},
        {"'" + Path("good.y4m") + "' --pass 3 --stats '" + Path("s.txt") + "'", "--pass"},
        {"'" + Path("good.y4m") + "' --pass 2 --stats '" + Path("missing.txt") + "'",
         "statistics file"},
    };
    // All cases name the same output, so a file left by one of them would fail the later ones too;
    // the first failure is the one to look at.
    for (const auto &c : cases) {
        std::string err;
        EXPECT_NE(Run(c.Args + " -o '" + Path("bad.vlk") + "'", nullptr, &err), 0) << c.Args;
        EXPECT_NE(err.find(c.Message), std::string::npos) << c.Args << " said: " << err;
        EXPECT_FALSE(Exists(Path("bad.vlk"))) << c.Args;
    }
    std::string out;
    EXPECT_EQ(Run("--version", &out), 0);
    EXPECT_NE(out.find(VELK_VERSION_STRING), std::string::npos);
    EXPECT_EQ(Run("--help", &out), 0);
    EXPECT_NE(out.find("--test-pattern"), std::string::npos);
    EXPECT_NE(Run("-o '" + Path("x.vlk") + "'"), 0);
}

TEST_F(VelkencCli, SceneCutStartsAKeyFrame) {
    // Five frames of the pattern, then five of its negative.
    const uint32_t w = 64, h = 48;
    std::string bytes = "YUV4MPEG2 W64 H48 F25:1 C420\n";
    Picture p;
    p.Resize(w, h);
    for (uint32_t f = 0; f < 10; ++f) {
        RenderTestPattern(f, p);
        // Just the luma is inverted, and the chroma stays as rendered. The jump in brightness
        // between f = 4 and f = 5 is the cut to be found.
        if (f >= 5)
            for (uint8_t &v : p.Y) v = uint8_t(255 - v);
        bytes += "FRAME\n";
        bytes.append(p.Y.begin(), p.Y.end());
        bytes.append(p.U.begin(), p.U.end());
        bytes.append(p.V.begin(), p.V.end());
    }
    std::ofstream(Path("cut.y4m"), std::ios::binary) << bytes;
    // The same input is encoded twice to the same output name, the second time with detection
    // switched off, so the two results differ by that option alone.
    for (const char *extra : {"", " --no-scene-cut"}) {
        std::string err;
        ASSERT_EQ(Run("'" + Path("cut.y4m") + "' -o '" + Path("cut.vlk") + "' --quiet" + extra,
                      nullptr, &err),
                  0)
            << err;
        const std::string movie = Read(Path("cut.vlk"));
        ASSERT_EQ(Le32(movie, 8), 10u);
        // No audio was given, so there are no track fields and the index starts right at 44. Frame
        // 0 is a key frame in both runs. Frame 5, the first negative one, must be a key frame just
        // when extra adds no option.
        for (uint32_t f = 0; f < 10; ++f)
            EXPECT_EQ(Le32(movie, 44 + 4 * f) & KeyFrameBit,
                      f == 0 || (f == 5 && !*extra) ? 1u : 0u)
                << "frame " << f << extra;
    }
}

TEST_F(VelkencCli, TestPatternMakesAGrayscaleKeyFrameMovie) {
    std::string out, err;
    ASSERT_EQ(Run("--test-pattern=48x32,5 --grayscale --revision f --keyint 1 --json -o '" +
                      Path("p.vlk") + "'",
                  &out, &err),
              0)
        << err;
    const std::string movie = Read(Path("p.vlk"));
    // Guards the Le32 reads below, the last of which needs bytes 40 to 43.
    ASSERT_GT(movie.size(), 44u);
    EXPECT_EQ(movie.substr(0, 4), "VLKf");
    EXPECT_EQ(Le32(movie, 36) & HeaderFlagGrayscale, HeaderFlagGrayscale);
    EXPECT_EQ(Le32(movie, 40), 1u); // the tone track
    const nlohmann::json summary = nlohmann::json::parse(out);
    EXPECT_EQ(summary["frames"], 5);
    EXPECT_EQ(summary["keyFrames"], 5);
    // With --keyint 1 all five frames are key frames, and none of these four block types may be
    // counted in such a movie.
    for (const char *t : {"unchanged", "motion", "residue", "inter"})
        EXPECT_EQ(summary["blocks"][t], 0) << t;
}

// A cap below what the frames must take (an unchanged picture and the
// tone) is reported on stderr, and the movie is still made; a cap that can
// be kept is kept, and nothing is said.
TEST_F(VelkencCli, PeakRateAboveTheCapIsReported) {
    struct Case {
        uint32_t Cap;
        bool Warned;
    } cases[] = {{12, true}, {2000, false}};
    // Both directions are checked: with the cap of 12 the peak must exceed it and the message must
    // appear, while with 2000 the peak must stay within it and the message must be absent. The
    // exit status is 0 either way, since going over the cap is not an error.
    for (const Case &c : cases) {
        std::string out, err;
        ASSERT_EQ(Run("--test-pattern=64x48,30 --max-rate " + std::to_string(c.Cap) +
                          " --quiet --json -o '" + Path("cap.vlk") + "'",
                      &out, &err),
                  0)
            << err;
        const double peak = nlohmann::json::parse(out)["peakKbps"];
        EXPECT_EQ(peak > c.Cap, c.Warned) << peak;
        // The message is expected despite --quiet.
        EXPECT_EQ(err.find("above --max-rate") != std::string::npos, c.Warned) << err;
        EXPECT_TRUE(Exists(Path("cap.vlk")));
    }
}

} // namespace
} // namespace velk

// velkenc and velkdec options: 4:2:2 and 4:4:4 Y4M input averaged down to
// 4:2:0, conflicting options refused, the audio bit rate met.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

#include "fixtures.h"
#include "tool_runner.h"

namespace velk::testtools {
namespace {

// A formula gives every sample of the synthetic pictures, so the expected result of chroma
// reduction can be computed independently of the tool. The input test encodes a source and its
// hand-averaged 4:2:0 twin and requires identical movies, which avoids having to decode anything.
// The option test runs a table of bad command lines and checks the status, the message and the
// absence of output. The audio test takes music through encoder, inspector and decoder, and
// compares rates and noise between settings.
uint8_t Sample(int plane, uint32_t x, uint32_t y, uint32_t frame) {
    return uint8_t(plane == 0 ? x * 7 + y * 3 + frame * 5
                              : plane * 70 + x * 11 + y * 13 + frame * 17);
}

/* The 4:2:0 chroma sample the reader makes: the mean (rounded) of the
 * samples it covers, the last row or column repeated at an odd edge. */
uint8_t Averaged(int plane, uint32_t x, uint32_t y, uint32_t frame, uint32_t cw, uint32_t ch,
                 uint32_t sx, uint32_t sy) {
    uint32_t sum = 0;
    // Clamping repeats the edge. With 4:4:4 input 33 samples wide, output column 16 covers columns
    // 32 and 33, and the latter reads 32 again.
    for (uint32_t dy = 0; dy < sy; ++dy)
        for (uint32_t dx = 0; dx < sx; ++dx)
            sum +=
                Sample(plane, std::min(x * sx + dx, cw - 1), std::min(y * sy + dy, ch - 1), frame);
    // Adding half the divisor rounds to nearest: a sum of 10 over 4 samples gives (10 + 2) / 4 =
    // 3, not 2.
    const uint32_t n = sx * sy;
    return uint8_t((sum + n / 2) / n);
}

TEST(VelkencInput, Y4m422And444AreAveragedDownTo420) {
    const struct {
        const char *Chroma;
        uint32_t W, H;
    } cases[] = {{"422", 32, 16}, {"444", 32, 16}, {"422", 33, 17}, {"444", 33, 17}};
    for (const auto &c : cases) {
        const bool full = std::string(c.Chroma) == "444";
        // 4:2:2 halves only the width, so 33 becomes 17 while the height stays at 17. These are
        // the source's chroma sizes, which the edge clamp needs.
        const uint32_t cw = full ? c.W : (c.W + 1) / 2, ch = c.H;
        const std::string what =
            std::string(c.Chroma) + " " + std::to_string(c.W) + "x" + std::to_string(c.H);
        const std::string src = TempPath("src.y4m"), ref = TempPath("ref.y4m");
        WriteFile(src, Y4m(c.W, c.H, 3, c.Chroma, Sample));
        // Luma passes through unchanged. Chroma is averaged over 2 x 2 samples for 4:4:4 and over
        // 1 x 2 for 4:2:2.
        WriteFile(ref, Y4m(c.W, c.H, 3, "420jpeg", [&](int p, uint32_t x, uint32_t y, uint32_t n) {
                      return p == 0 ? Sample(p, x, y, n)
                                    : Averaged(p, x, y, n, cw, ch, full ? 2 : 1, 2);
                  }));
        const std::string a = TempPath("a.vlk"), b = TempPath("b.vlk"), piped = TempPath("p.vlk");
        // All three runs share these options, so a difference between the movies can only come
        // from the input.
        const std::string opts = " --threads 1 -q --quality 90 -o ";
        ToolRun r = Invoke("velkenc", Quote(src) + opts + Quote(a));
        ASSERT_EQ(r.Status, 0) << what << ": " << r.Err;
        ASSERT_EQ(Invoke("velkenc", Quote(ref) + opts + Quote(b)).Status, 0) << what;
        // A lone dash makes the tool read the same source from standard input, where it cannot
        // seek or look at a file name.
        ASSERT_EQ(Invoke("velkenc", "-" + opts + Quote(piped) + " <" + Quote(src)).Status, 0)
            << what;
        // The word at byte 8 must equal the 3 frames of the source, so two equally shortened
        // movies would not pass.
        EXPECT_EQ(Le32(ReadFile(a), 8), 3u) << what;
        EXPECT_TRUE(ReadFile(a) == ReadFile(b))
            << what << ": not the movie of the averaged 4:2:0 input";
        EXPECT_TRUE(ReadFile(piped) == ReadFile(b)) << what << " through standard input";
    }
}

TEST(VelkencInput, ConflictingOrIgnoredOptionsAreRefused) {
    const std::string y4m = TempPath("in.y4m"), movie = SmallMovie(), out = TempPath("never.out");
    WriteFile(y4m, Y4m(16, 16, 2, "420jpeg", Sample));
    std::string odd = Y4m(16, 16, 2, "420jpeg", Sample);
    // Only the colour space tag changes. The picture data remains 8-bit, so the refusal has to
    // come from the tag.
    odd.replace(odd.find("C420jpeg"), 8, "C420p10");
    WriteFile(TempPath("odd.y4m"), odd);
    const struct {
        const char *Tool;
        std::string Args, Message;
    } cases[] = {
        {"velkenc", Quote(y4m) + " --quality 50 --bitrate 100 -o " + Quote(out),
         "give either --quality or --bitrate, not both"},
        {"velkenc", Quote(y4m) + " --audio-quality 30 --audio-bitrate 128 -o " + Quote(out),
         "give either --audio-quality or --audio-bitrate, not both"},
        {"velkenc", Quote(y4m) + " --test-alpha -o " + Quote(out),
         "--test-alpha needs --test-pattern"},
        {"velkenc", Quote(y4m) + " --json -o -", "--json needs standard output for itself"},
        {"velkenc", "- --audio - -o " + Quote(out), "only one input can come from standard input"},
        {"velkenc", Quote(TempPath("odd.y4m")) + " -o " + Quote(out),
         TempPath("odd.y4m") +
             ": unsupported Y4M colour space C420p10 (8-bit 420, 422, 444 or mono only)"},
        {"velkdec", Quote(movie) + " --frames 1-2 --start 0 -o " + Quote(out),
         "give either --frames or --start/--duration"},
        {"velkdec", Quote(movie) + " --start 5 -o " + Quote(out),
         "--start is past the end of the movie"},
        {"velkdec", Quote(movie) + " --json -o -", "--json needs standard output for itself"},
        {"velkdec", Quote(movie) + " -o - --audio -", "only one output can go to standard output"},
        {"velkdec", Quote(movie) + " --png -", "--png needs a directory, not standard output"},
        {"velkdec", Quote(movie) + " --layout Yv12 --png " + Quote(out),
         "--png needs an RGB layout; Yv12 is a YUV layout (write it with --rgb)"},
    };
    for (const auto &c : cases) {
        const ToolRun r = Invoke(c.Tool, c.Args);
        EXPECT_EQ(r.Status, 1) << c.Args;
        // Searching backwards from position 0 is a test for a prefix: the text must begin with the
        // tool's name and the message.
        EXPECT_EQ(r.Err.rfind(std::string(c.Tool) + ": " + c.Message, 0), 0u)
            << c.Args << ": " << r.Err;
        // Exactly one line is allowed, so usage text or a second error would fail.
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << c.Args << ": " << r.Err;
        // The cases share one output path, so a file left by any of them would show up here.
        EXPECT_FALSE(Exists(out)) << c.Args;
    }
}

/* SNR in dB of the decoded WAV's samples against the input. */
double SnrDb(const std::vector<int16_t> &ref, const std::string &wav) {
    // This check does not stop the function, so the loop also guards against a WAV shorter than
    // expected. Samples begin after a 44-byte header.
    EXPECT_GE(wav.size(), 44u + ref.size() * 2);
    double signal = 0, noise = 0;
    for (size_t i = 0; i < ref.size() && 44 + 2 * i + 1 < wav.size(); ++i) {
        int16_t s;
        std::memcpy(&s, wav.data() + 44 + 2 * i, 2);
        signal += double(ref[i]) * ref[i];
        noise += (double(ref[i]) - s) * (double(ref[i]) - s);
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

TEST(VelkencAudio, BitrateIsMetAndTheDefaultIsTransparentOnMusic) {
    const std::vector<int16_t> music = MusicLike(44100, 3.0);
    const std::string wav = TempPath("music.wav"), y4m = TempPath("blank.y4m");
    WriteFile(wav, Wav(44100, 2, music));
    // The pictures are flat grey because the video is only a carrier and nothing about it is
    // measured.
    WriteFile(y4m, Y4m(16, 16, 75, "420jpeg",
                       [](int, uint32_t, uint32_t, uint32_t) { return uint8_t(128); }));
    struct Result {
        double Kbps, Snr, QualityDb;
    };
    // File names are reused by each call, so everything of interest is read out before returning.
    // The rate comes from velkinfo, the SNR from decoded samples and the quality from the
    // encoder's own JSON.
    auto encode = [&](const std::string &audio) {
        const std::string movie = TempPath("music.vlk"), decoded = TempPath("music_out.wav");
        const ToolRun enc = Invoke("velkenc", Quote(y4m) + " --audio " + Quote(wav) + " " + audio +
                                                  " --threads 1 -q --json -o " + Quote(movie));
        EXPECT_EQ(enc.Status, 0) << audio << ": " << enc.Err;
        const ToolRun info = Invoke("velkinfo", "--json " + Quote(movie));
        EXPECT_EQ(Invoke("velkdec", Quote(movie) + " -q --audio " + Quote(decoded)).Status, 0);
        // Parsing the output of a failed run would throw. Zeros let the comparisons below fail in
        // an ordinary way instead.
        if (enc.Status || info.Status) return Result{0, 0, 0};
        return Result{nlohmann::json::parse(info.Out)["tracks"][0]["bitrateKbps"].get<double>(),
                      SnrDb(music, ReadFile(decoded)),
                      nlohmann::json::parse(enc.Out)["audioQualityDb"][0].get<double>()};
    };
    const Result r96 = encode("--audio-bitrate 96"), r128 = encode("--audio-bitrate 128");
    // The rate may be off by 5 percent either way, which is 91.2 to 100.8 kbit/s for a target of
    // 96.
    for (const auto &[r, target] : {std::pair{r96, 96.0}, {r128, 128.0}}) {
        EXPECT_GT(r.Kbps, target * 0.95) << target;
        EXPECT_LT(r.Kbps, target * 1.05) << target;
    }
    // A higher rate has to pay off both in the measured samples and in the figure the encoder
    // reports.
    EXPECT_GT(r128.Snr, r96.Snr);
    EXPECT_GT(r128.QualityDb, r96.QualityDb);
    // The default: well under the rate of the writer's own 42 dB, and an
    // SNR far above the masking a music signal gives its coding noise.
    const Result byDefault = encode(""), old = encode("--audio-quality 42");
    // The default must behave as a quality of exactly 24 dB. The lines below then require a
    // measured SNR above 30 dB at less than 70 percent of the rate that 42 dB takes.
    EXPECT_EQ(byDefault.QualityDb, 24.0);
    EXPECT_GT(byDefault.Snr, 30.0);
    EXPECT_LT(byDefault.Kbps, 0.7 * old.Kbps);
    // These values go into the test report for reading and do not influence the outcome.
    RecordProperty("DefaultKbps", std::to_string(byDefault.Kbps));
    RecordProperty("DefaultSnrDb", std::to_string(byDefault.Snr));
}

} // namespace
} // namespace velk::testtools

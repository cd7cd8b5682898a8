/*
 * Runs the velkinfo tool on movies built in memory and checks its exit status, standard output and
 * standard error. TwoTracks supplies a movie whose offsets, sizes and peak rate can be worked out
 * by hand; the tests store it in a temporary file, as it is, embedded, damaged or cut short, and
 * pass the path on through Velkinfo. Status 0 is success, 1 a refused file or bad usage, and 2 a
 * truncated file whose tables could still be shown. A change to the fixture's tracks or frame
 * sizes moves the expected numbers in several tests at once.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "engine/movie_fixture.h"
#include "tool_runner.h"

namespace {

using namespace velk;
using test::MovieFixture;
using test::TempFile;

using testtools::ToolRun;

// args is shell text: one call below redirects standard input with "<".
ToolRun Velkinfo(const std::string &args) {
    return testtools::Invoke("velkinfo", args);
}

MovieFixture TwoTracks() {
    MovieFixture f;
    f.Revision = 'g';
    f.Width = 100;
    f.Height = 50;
    // At 2 frames per second the peak rate covers two frames in a row: 40 + 200 and 200 + 40 both
    // give 240, and the first window, from frame 1, is reported.
    f.RateNumerator = 2;
    f.RateDenominator = 1;
    f.Tracks = {{2048, 22050 | TrackFormatMode0 | TrackFormat16Bit | TrackFormatStereo, 0},
                {512, 11025 | TrackFormatMode1, 7}};
    // Whole frame sizes, including 4 bytes for each of two empty audio packets, hence the - 8. The
    // data starts at 44 + 2 * 12 + 5 * 4 = 88, so the frames lie at 88, 128, 328 and 368.
    const uint32_t sizes[] = {40, 200, 40, 40};
    for (uint32_t i = 0; i < 4; i++)
        f.AddFrame(test::FramePacket({test::NoAudio(), test::NoAudio()},
                                     test::PatternPacket(i, sizes[i] - 8)),
                   i == 0 || i == 2);
    return f;
}

TEST(Velkinfo, PrintsHeaderGeometryTracksAndFrames) {
    TempFile file(TwoTracks().Build());
    const ToolRun r = Velkinfo(std::string("--frames ") + file.Path());
    ASSERT_EQ(r.Status, 0) << r.Err;
    // The entries that end in a line break prove that ", key" is not printed for frames 2 and 4.
    for (const char *line :
         {"revision:            g", "frames:              4", "size:                100x50",
          "frame rate:          2/1", "luma:                112x64", "chroma:              56x32",
          "peak rate:           240 bytes in 2 frames from frame 1", "key frames:          2",
          "audio tracks:        2",
          "track 0: id 0, 22050 Hz, 2 channel(s), 16 bit, decoder mode 0, max decoded bytes 2048",
          "track 1: id 7, 11025 Hz, 1 channel(s), 8 bit, decoder mode 1, max decoded bytes 512",
          "frame 1: offset 88, size 40, key", "frame 2: offset 128, size 200\n",
          "frame 4: offset 368, size 40\n"})
        EXPECT_NE(r.Out.find(line), std::string::npos) << line << "\n" << r.Out;
}

TEST(Velkinfo, JsonAndEmbeddedMovies) {
    // 600 bytes lie in front of the movie and 100 behind it; the ones behind must not upset
    // "truncated".
    TempFile file(TwoTracks().Build(), test::Bytes(600, 1), test::Bytes(100, 2));
    const ToolRun r = Velkinfo(std::string("--json --offset 600 ") + file.Path());
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out.front(), '{');
    EXPECT_EQ(r.Out.back(), '\n');
    const nlohmann::json j = nlohmann::json::parse(r.Out);
    EXPECT_EQ(j["revision"], "g");
    EXPECT_EQ(j["frameCount"], 4);
    EXPECT_EQ(j["lumaPitch"], 112);
    EXPECT_EQ(j["peakRate"], 240);
    EXPECT_EQ(j["peakFrame"], 1);
    EXPECT_EQ(j["keyFrames"], 2);
    ASSERT_EQ(j["tracks"].size(), 2u);
    EXPECT_EQ(j["tracks"][1]["id"], 7);
    EXPECT_EQ(j["tracks"][1]["rate"], 11025);
    EXPECT_EQ(j["truncated"], false);
    // --offset=BYTES and --offset BYTES, a file and standard input alike.
    EXPECT_EQ(Velkinfo("--json --offset=600 " + std::string(file.Path())).Out, r.Out);
    EXPECT_EQ(Velkinfo("--json --offset 600 - <" + std::string(file.Path())).Out, r.Out);
}

TEST(Velkinfo, DamagedFilesGiveTheEngineMessage) {
    struct Case {
        void (*Damage)(MovieFixture &);
        const char *Message;
    } cases[] = {
        {[](MovieFixture &f) { f.Magic = "VLKz"; }, "Not a Velk file."},
        {[](MovieFixture &f) { f.OverrideFrameCount = 0; },
         "The file doesn't contain any compressed frames yet."},
        {[](MovieFixture &f) { f.OverrideIndexEntryCount = 2; }, "Not a Velk file."},
    };
    // The damage goes into a fresh fixture before Build, so the movie is whole but for that one
    // field.
    for (const Case &c : cases) {
        MovieFixture f = TwoTracks();
        c.Damage(f);
        TempFile file(f.Build());
        const ToolRun r = Velkinfo(file.Path());
        EXPECT_EQ(r.Status, 1);
        EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
        EXPECT_TRUE(r.Out.empty());
    }
    const ToolRun missing = Velkinfo("/nonexistent/movie.vlk");
    EXPECT_EQ(missing.Status, 1);
    EXPECT_NE(missing.Err.find("Error opening file."), std::string::npos);
    /* A truncated file still shows its tables, says what is missing and
     * exits with 2. */
    test::Bytes cut = TwoTracks().Build();
    const size_t full = cut.size();
    // 150 bytes hold the 88 bytes of tables and frame 1 up to 128, but just 22 bytes of frame 2,
    // so the missing frames start at 2.
    cut.resize(150);
    TempFile truncated(cut);
    const ToolRun t = Velkinfo(truncated.Path());
    EXPECT_EQ(t.Status, 2);
    EXPECT_NE(t.Out.find("frames:              4"), std::string::npos) << t.Out;
    EXPECT_NE(t.Err.find("truncated: 150 of " + std::to_string(full) +
                         " bytes present, frames 2.. missing"),
              std::string::npos)
        << t.Err;
}

TEST(Velkinfo, HelpVersionAndUsageErrors) {
    const ToolRun help = Velkinfo("--help");
    EXPECT_EQ(help.Status, 0);
    EXPECT_NE(help.Out.find("Usage: velkinfo"), std::string::npos);
    const ToolRun version = Velkinfo("--version");
    EXPECT_EQ(version.Status, 0);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(version.Out.rfind("velkinfo ", 0), 0u);
    EXPECT_EQ(Velkinfo("").Status, 1);
    EXPECT_EQ(Velkinfo("--bogus x").Status, 1);
    EXPECT_EQ(Velkinfo("--offset=-5 x").Status, 1);
}

} // namespace

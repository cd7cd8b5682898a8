// The conventions the three tools share: help and version, one-line errors
// without the help text, values attached or separate, camelCase JSON.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <string>

#include "fixtures.h"
#include "tool_runner.h"
#include "velk/version.h"

namespace velk::testtools {
namespace {

const char *const Tools[] = {"velkinfo", "velkdec", "velkenc"};

TEST(ToolConventions, HelpAndVersionLongAndShort) {
    // The copy to std::string lets the tool name be joined with + in the checks below.
    for (const std::string tool : Tools)
        for (const char *args : {"--help", "-h", "--version", "-V"}) {
            const ToolRun r = Invoke(tool, args);
            EXPECT_EQ(r.Status, 0) << tool << " " << args << ": " << r.Err;
            EXPECT_EQ(r.Err, "") << tool << " " << args;
            // Index 1 is 'h' in -h and index 2 is 'h' in --help, while --version has 'v' there and
            // -V its closing zero, so both version forms take the other branch.
            if (args[1] == 'h' || args[2] == 'h')
                EXPECT_EQ(r.Out.rfind("Usage: " + tool, 0), 0u) << tool << " " << args;
            else
                EXPECT_EQ(r.Out, tool + " " + VELK_VERSION_STRING + "\n") << tool << " " << args;
        }
}

// The test creates none of the files it names. The expected complaints are about the arguments
// alone, so a tool has to judge these before it reports a missing file. Note that -1 after --start
// counts as its value, not as another option.
TEST(ToolConventions, UsageErrorsAreOneLineWithoutTheHelp) {
    const struct {
        const char *Tool, *Args, *Message;
    } cases[] = {
        {"velkinfo", "--bogus m.vlk", "unknown option --bogus (see --help)"},
        {"velkdec", "--bogus=1 m.vlk", "unknown option --bogus (see --help)"},
        {"velkenc", "-Z in.y4m", "unknown option -Z (see --help)"},
        {"velkinfo", "--json=yes m.vlk", "option --json takes no value (see --help)"},
        {"velkinfo", "m.vlk --offset", "option --offset needs a value (see --help)"},
        {"velkdec", "m.vlk -o", "option -o needs a value (see --help)"},
        {"velkenc", "in.y4m --quality", "option --quality needs a value (see --help)"},
        {"velkinfo", "", "no movie given (see --help)"},
        {"velkinfo", "a.vlk b.vlk", "more than one movie given"},
        {"velkdec", "m.vlk", "no output given (-o, --alpha, --audio, --png or --rgb)"},
        {"velkenc", "a.y4m b.y4m -o x.vlk", "more than one input given"},
        {"velkinfo", "--offset=-5 m.vlk", "bad offset '-5'"},
        {"velkdec", "m.vlk -o x.y4m --frames 3-2", "bad frame range: 3-2"},
        {"velkdec", "m.vlk -o x.y4m --start -1", "bad start time: -1 (seconds)"},
        {"velkenc", "in.y4m -o x.vlk --pass 3 --stats s", "--pass must be 1 or 2"},
    };
    for (const auto &c : cases) {
        const ToolRun r = Invoke(c.Tool, c.Args);
        EXPECT_EQ(r.Status, 1) << c.Tool << " " << c.Args;
        // The whole of stderr is compared, so a second line or an appended help text fails the
        // test.
        EXPECT_EQ(r.Err, std::string(c.Tool) + ": " + c.Message + "\n") << c.Tool << " " << c.Args;
        EXPECT_EQ(r.Out, "") << c.Tool << " " << c.Args;
    }
}

// Covers --name=value against --name value, and a short option with its value joined on (-oFILE)
// against a separate one. Both spellings must give identical output, not merely succeed.
TEST(ToolConventions, ValuesAttachedOrSeparateMeanTheSame) {
    const std::string movie = Quote(SmallMovie());
    EXPECT_EQ(Invoke("velkinfo", "--offset=0 " + movie).Out,
              Invoke("velkinfo", "--offset 0 " + movie).Out);
    const std::string a = TempPath("a.y4m"), b = TempPath("b.y4m");
    ASSERT_EQ(Invoke("velkdec", movie + " --frames=2-3 -q --output=" + Quote(a)).Status, 0);
    ASSERT_EQ(Invoke("velkdec", movie + " --frames 2-3 -q -o" + Quote(b)).Status, 0);
    EXPECT_EQ(ReadFile(a), ReadFile(b));
    // Two equal but empty files would pass the comparison above, so the size is worked out too:
    // the header line, then two frames of 6 bytes for "FRAME" and its newline plus 64 * 48 * 3 / 2
    // = 4608 bytes of picture.
    EXPECT_EQ(ReadFile(a).size(), 2 * (6 + 64 * 48 * 3 / 2) + ReadFile(a).find('\n') + 1);
    const std::string e = TempPath("e.vlk"), f = TempPath("f.vlk");
    ASSERT_EQ(Invoke("velkenc", "--test-pattern=32x16,3 --threads 1 -q --quality=40 -o " + Quote(e))
                  .Status,
              0);
    // Each option that was attached in the first run is separate here, and the other way round.
    // The byte comparison relies on the encoder giving the same file for the same settings.
    ASSERT_EQ(Invoke("velkenc", "--test-pattern=32x16,3 --threads=1 -q --quality 40 -o" + Quote(f))
                  .Status,
              0);
    EXPECT_EQ(ReadFile(e), ReadFile(f));
}

// Goes down through objects and arrays and checks keys only, never values. keyFrames passes, while
// key_frames and KeyFrames do not. `where` grows into a path such as velkinfo.frames[], so a
// failure names the place.
void ExpectCamelCase(const nlohmann::json &j, const std::string &where) {
    static const std::regex camel("[a-z][A-Za-z0-9]*");
    if (j.is_object()) {
        for (const auto &[key, value] : j.items()) {
            EXPECT_TRUE(std::regex_match(key, camel)) << where << ": key " << key;
            ExpectCamelCase(value, where + "." + key);
        }
    } else if (j.is_array()) {
        for (const auto &value : j) ExpectCamelCase(value, where + "[]");
    }
}

// One oddly named movie goes through all three tools: the encoder makes it, and the other two read
// it, so the encoder run must succeed first. Invalid JSON makes parse throw, which fails the test.
TEST(ToolConventions, JsonIsValidAndCamelCaseWithAnyFileName) {
    // Quotes, a backslash and a newline in the name must come out escaped.
    const std::string movie = TempPath("we\"ird\\name\nmovie.vlk");
    ToolRun enc = Invoke(
        "velkenc", "--test-pattern=32x16,4 --test-alpha --threads 1 -q --json -o " + Quote(movie));
    ASSERT_EQ(enc.Status, 0) << enc.Err;
    const nlohmann::json e = nlohmann::json::parse(enc.Out);
    // Comparing the parsed value with the real path shows that the escapes decode back to the same
    // name.
    EXPECT_EQ(e["output"], movie);
    EXPECT_EQ(e["frames"], 4);
    EXPECT_EQ(e["keyFrames"], 1);
    EXPECT_EQ(e["audioTracks"], 1);
    ExpectCamelCase(e, "velkenc");

    const ToolRun info = Invoke("velkinfo", "--json --frames " + Quote(movie));
    ASSERT_EQ(info.Status, 0) << info.Err;
    const nlohmann::json i = nlohmann::json::parse(info.Out);
    EXPECT_EQ(i["frameCount"], 4);
    EXPECT_EQ(i["frames"].size(), 4u);
    EXPECT_EQ(i["headerFlagNames"], nlohmann::json::array({"alpha"}));
    // Packets are padded to even lengths in the file: at most a byte a frame.
    EXPECT_NEAR(i["videoBitrateKbps"].get<double>() * 1000 / 8 * i["durationSeconds"].get<double>(),
                double(e["videoBytes"].get<uint64_t>()), 4.0);
    ExpectCamelCase(i, "velkinfo");

    // --alpha counts as an output by itself, so no -o is needed.
    const ToolRun dec =
        Invoke("velkdec", Quote(movie) + " --json -q --alpha " + Quote(TempPath("a.y4m")));
    ASSERT_EQ(dec.Status, 0) << dec.Err;
    const nlohmann::json d = nlohmann::json::parse(dec.Out);
    EXPECT_EQ(d["movie"], movie);
    EXPECT_EQ(d["framesWritten"], 4);
    EXPECT_EQ(d["alpha"], true);
    ExpectCamelCase(d, "velkdec");
}

TEST(ToolConventions, VelkdecSummarisesUnlessQuiet) {
    const std::string movie = Quote(SmallMovie()), out = Quote(TempPath("s.y4m"));
    const ToolRun loud = Invoke("velkdec", movie + " -o " + out);
    EXPECT_EQ(loud.Status, 0);
    // The summary goes to stderr. Time and speed vary between runs, so the pattern fixes only the
    // 20 frames and the layout.
    EXPECT_TRUE(std::regex_match(loud.Err,
                                 std::regex("velkdec: 20 frames in [0-9.]+ s \\([0-9.]+ fps\\)\n")))
        << loud.Err;
    // An error message would also show up in stderr, so an empty one rules out a reported failure
    // as well as the summary.
    EXPECT_EQ(Invoke("velkdec", movie + " -q -o " + out).Err, "");
}

} // namespace
} // namespace velk::testtools

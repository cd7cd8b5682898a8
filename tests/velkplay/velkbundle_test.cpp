/* velkbundle: self-running copies of a player, and what it refuses. The
 * player copied here is velkbundle itself: it carries the same stored-line
 * block as velkplay and can show it still runs after the block is written. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/movie_fixture.h"
#include "player_harness.h"
#include "tool_runner.h"
#include "velkplay/command_line.h"
#include "velkplay/movie_names.h"
#include "velkplay/stored_line.h"

namespace velk {
namespace {

using testtools::ReadFile;
using testtools::RunTool;
using testtools::TempPath;

// Runs velkbundle as a separate program and checks the file it makes: the player, zero padding to
// a multiple of 8, then the movie, with a command line naming the movie's offset written into the
// stored-line block. The tests follow that line back to the movie three ways: in this process
// through the command line functions, in a running copy of this test program, and in a bundled
// velkplay. The last two tests cover the longest line that fits and the inputs that are refused.
const std::string kPlayer = std::string(VELK_TEST_BIN_DIR) + "/velkbundle";

// Single quotes keep spaces and switches whole in the shell; s itself must not contain one.
std::string Quote(const std::string &s) {
    return "'" + s + "'";
}

// Writes a four-frame movie as soon as it is constructed. Fixture is kept so that a test can
// compare its packets with what the opened movie delivers.
struct Bundle {
    test::MovieFixture Fixture;
    std::string MoviePath = TempPath("bundle_movie.vlk");
    Bundle() {
        Fixture.AddFrames(4, 48);
        const test::Bytes bytes = Fixture.Build();
        std::ofstream(MoviePath, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
};

// Gives the offset at which the movie must start, by rounding up: 1001 bytes give (1001 + 7) / 8 *
// 8 = 1008, while 1000 stays 1000. Returns 0 when the player cannot be examined, which then fails
// the size checks.
size_t AlignedPlayerSize() {
    struct stat st;
    if (stat(kPlayer.c_str(), &st) != 0) return 0;
    return (size_t(st.st_size) + 7) / 8 * 8;
}

TEST(Velkbundle, MakesASelfRunningCopy) {
    Bundle b;
    const std::string out = TempPath("self_running");
    std::string err;
    ASSERT_EQ(RunTool("velkbundle",
                      Quote(kPlayer) + " " + Quote(b.MoviePath) + " -o " + Quote(out) +
                          " --switches '/S /L2 /d508'",
                      nullptr, &err),
              0)
        << err;
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    const std::string player = ReadFile(kPlayer), movie = ReadFile(b.MoviePath);
    const std::string image = ReadFile(out);
    const size_t offset = AlignedPlayerSize();
    // The exact size shows that nothing follows the movie.
    ASSERT_EQ(image.size(), offset + movie.size());
    EXPECT_EQ(image.substr(offset), movie);
    // The gap is 0 to 7 bytes long, and empty when the player's size is already a multiple of 8.
    EXPECT_EQ(image.substr(player.size(), offset - player.size()),
              std::string(offset - player.size(), '\0'));

    /* Only the block differs from the player. */
    size_t block = 0;
    const auto *bytes = reinterpret_cast<const uint8_t *>(image.data());
    ASSERT_EQ(FindStoredLineBlock({bytes, image.size()}, &block), BlockSearch::Found);
    const std::string line = StoredLineFromBlock(bytes + block);
    // For a movie at offset 1008 the line would be ":1008 /S /L2 /d508": the name comes first,
    // then the switches as given.
    EXPECT_EQ(line, ":" + std::to_string(offset) + " /S /L2 /d508");
    // The rest of the block is filled with "~" right up to its fixed size.
    EXPECT_EQ(image.substr(block + line.size(), StoredLineBlockSize - line.size()),
              std::string(StoredLineBlockSize - line.size(), '~'));
    // The block is overwritten in place, so the bytes before and after it keep both their values
    // and their positions.
    EXPECT_EQ(image.substr(0, block), player.substr(0, block));
    EXPECT_EQ(
        image.substr(block + StoredLineBlockSize, player.size() - block - StoredLineBlockSize),
        player.substr(block + StoredLineBlockSize));

    /* The copy's own line, with the user's arguments on top, names the
     * stored movie; /-d cancels the stored mode change. */
    const char *argv[] = {"self_running", "/-d", "/Q"};
    std::string buffer;
    // The stored line comes before the user's arguments, which is what lets /-d undo the stored
    // /d508.
    ASSERT_EQ(BuildCommandLine(line, 3, argv, buffer), LineStatus::Ok);
    PlayerSettings s;
    ASSERT_EQ(ParseSwitches(buffer, s, 1024, 768), LineStatus::Ok);
    EXPECT_TRUE(s.ShowSummary);
    EXPECT_TRUE(s.ShowStatistics);
    EXPECT_EQ(s.LoopCount, 2u);
    EXPECT_EQ(s.DisplayFlags & DisplayChangeMode, 0u);
    // The list is built from buffer only after ParseSwitches has gone over it. HasMore then shows
    // that the stored movie was the only name.
    NameList names{buffer, {}};
    std::string name;
    ASSERT_TRUE(TakeFirstName(names, s, name));
    EXPECT_FALSE(names.HasMore());
    // A name of the form ":N" means the movie N bytes into the program's own file.
    const MovieSource source = ClassifyName(name);
    ASSERT_EQ(source.Form, NameForm::OwnExecutable);
    EXPECT_EQ(source.Offset, offset);

    // This process is not the copy, so the global path is pointed at the copy for the open and
    // then put back. Only the pointer is stored, so out must stay alive and unchanged in between.
    const char *saved = OwnExecutablePath;
    OwnExecutablePath = out.c_str();
    OpenedMovie o;
    ASSERT_TRUE(OpenNamedMovie(ClassifyName(name), NoThreads | NoInitialFill, o)) << o.Message;
    OwnExecutablePath = saved;
    EXPECT_EQ(o.Loaded->FrameCount, 4u);
    // Frames are numbered from 1, so frame 4 is Packets[3].
    GotoFrame(o.Loaded, 4);
    ASSERT_EQ(o.Loaded->FrameDataSize, b.Fixture.Packets[3].size());
    EXPECT_EQ(std::memcmp(o.Loaded->FrameData, b.Fixture.Packets[3].data(), 48), 0);
    CloseNamedMovie(o);

    /* The copy still runs as the program it was. */
    std::string version;
    ASSERT_EQ(std::system((Quote(out) + " --version > " + Quote(out + ".txt")).c_str()), 0);
    version = ReadFile(out + ".txt");
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(version.rfind("velkbundle ", 0), 0u) << version;
}

/* Runs in two roles. Here: bundle this test program (it carries the block
 * like the player) and run the copy with only this test selected. In the
 * copy (VELK_BUNDLE_PROBE names a report file): start as the player does,
 * from the stored line and its own arguments, and open the named movie from
 * the running executable. */
TEST(Velkbundle, TheRunningCopyFindsItsMovie) {
    if (const char *report = std::getenv("VELK_BUNDLE_PROBE")) {
        const char *argv[] = {"self_running", "/-d", "/Q"};
        PlayerSettings s;
        NameList names;
        int exitCode = -1;
        // No stored line is passed in: it has to come from the running executable. That is the
        // step the test above does by hand with FindStoredLineBlock and BuildCommandLine.
        ASSERT_TRUE(StartCommandLine(3, argv, 800, 600, s, names, &exitCode));
        std::string name;
        ASSERT_TRUE(TakeFirstName(names, s, name));
        OpenedMovie o;
        // OwnExecutablePath is left alone here, since the movie really is in the program that is
        // running.
        ASSERT_TRUE(OpenNamedMovie(ClassifyName(name), NoThreads | NoInitialFill, o)) << o.Message;
        std::ofstream(report) << name << " frames=" << o.Loaded->FrameCount
                              << " summary=" << s.ShowSummary << " stats=" << s.ShowStatistics
                              << " mode=" << bool(s.DisplayFlags & DisplayChangeMode);
        CloseNamedMovie(o);
        // Without this return the copy would go on to bundle and run itself again.
        return;
    }
    Bundle b;
    const std::string self = OwnExecutableFile(), out = TempPath("self_running_test");
    ASSERT_FALSE(self.empty());
    std::string err;
    ASSERT_EQ(
        RunTool("velkbundle",
                Quote(self) + " " + Quote(b.MoviePath) + " -o " + Quote(out) + " -s '/S /d508'",
                nullptr, &err),
        0)
        << err;
    const std::string report = out + ".report";
    const std::string run = "VELK_BUNDLE_PROBE=" + Quote(report) + " " + Quote(out) +
                            " --gtest_filter=Velkbundle.TheRunningCopyFindsItsMovie >" +
                            Quote(out + ".log") + " 2>&1";
    EXPECT_EQ(std::system(run.c_str()), 0) << ReadFile(out + ".log");
    // The player here is this test program, so the offset comes from its size and not from
    // AlignedPlayerSize, with the same rounding.
    const size_t offset = (ReadFile(self).size() + 7) / 8 * 8;
    // mode=0 because the copy's own /-d cancels the stored /d508; frames=4 is the movie Bundle
    // wrote.
    EXPECT_EQ(ReadFile(report),
              ":" + std::to_string(offset) + " frames=4 summary=1 stats=1 mode=0");
}

/* The real thing: a bundled velkplay plays its stored movie with the stored
 * switches, and its own arguments still count (/-l cancels the stored /L2:
 * five frames played, not ten). */
TEST(Velkbundle, TheBundledPlayerPlaysItsStoredMovie) {
    const std::string movie = test::TestMovie("bundled", 64, 48, 5);
    const std::string out = TempPath("bundled_velkplay");
    std::string err;
    ASSERT_EQ(RunTool("velkbundle",
                      Quote(std::string(VELK_TEST_BIN_DIR) + "/velkplay") + " " + Quote(movie) +
                          " -o " + Quote(out) + " -s '/S /F /L2'",
                      nullptr, &err),
              0)
        << err;
    // The player inherits this process's environment, so it has to be prepared before system
    // starts it.
    test::HeadlessEnvironment();
    const std::string stdoutPath = out + ".out", stderrPath = out + ".err";
    // timeout ends a player that hangs. The two outputs go to separate files so that the summary
    // can be searched without error messages mixed in.
    const int status = std::system(
        ("timeout 60 " + Quote(out) + " /-l >" + Quote(stdoutPath) + " 2>" + Quote(stderrPath))
            .c_str());
    const std::string summary = ReadFile(stdoutPath);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n"
                                                               << ReadFile(stderrPath);
    EXPECT_NE(summary.find("Video: 64 x 48 at 30.0 frames/sec\nTotal frames: 5\n\n"
                           "Total frames played: 5\nFrame rate played: As fast as possible\n"),
              std::string::npos)
        << summary;
}

TEST(Velkbundle, StoredLineLimit) {
    Bundle b;
    const size_t head = 1 + std::to_string(AlignedPlayerSize()).size() + 1; /* ":N " */
    // The longest line that fits and one character more: the two sides of the limit.
    for (const size_t length : {StoredLineMaxChars, StoredLineMaxChars + 1}) {
        SCOPED_TRACE(length);
        /* "/S" switches, then one /L with as many digits as needed. */
        std::string switches;
        while (head + switches.size() + 3 + 4 < length) switches += "/S ";
        // With a 4-digit offset head is 6. For 511 characters the loop stops after 166 "/S ", 498
        // characters; "/L" makes 500, leaving 511 - 6 - 500 = 5 digits. The loop's margin of 3 + 4
        // always leaves 3 to 5 digits, so /L never stands without a number.
        switches += "/L";
        switches += std::string(length - head - switches.size(), '1');
        ASSERT_EQ(head + switches.size(), length);
        const std::string out = TempPath("limit_" + std::to_string(length));
        std::string err;
        const int rc = RunTool("velkbundle",
                               Quote(kPlayer) + " " + Quote(b.MoviePath) + " -o " + Quote(out) +
                                   " -s " + Quote(switches),
                               nullptr, &err);
        if (length == StoredLineMaxChars) {
            EXPECT_EQ(rc, 0) << err;
        } else {
            EXPECT_EQ(rc, 1);
            EXPECT_NE(err.find("over 511"), std::string::npos) << err;
        }
    }
}

TEST(Velkbundle, Refusals) {
    Bundle b;
    // A finished bundle serves twice: as a player that already holds a movie, and below as both
    // input and output.
    const std::string used = TempPath("used_player");
    ASSERT_EQ(
        RunTool("velkbundle", Quote(kPlayer) + " " + Quote(b.MoviePath) + " -o " + Quote(used)), 0);
    const std::string junk = TempPath("junk.vlk");
    std::ofstream(junk) << "this is not a movie at all, not even close to one";
    struct Case {
        std::string Args;
        const char *Says;
    };
    const std::string movie = " " + Quote(b.MoviePath);
    // Each row holds the arguments before -o, which the loop adds. Unreadable content and a
    // missing file give different messages, and a movie name among the switches is refused like an
    // unknown switch.
    const Case cases[] = {
        {Quote(std::string(VELK_TEST_BIN_DIR) + "/velkinfo") + movie, "not a Velk player"},
        {Quote(used) + movie, "already holds a movie"},
        {Quote(kPlayer) + " " + Quote(junk), "Not a Velk file."},
        {Quote(kPlayer) + " " + Quote(junk + ".missing"), "Error opening file."},
        {Quote(kPlayer) + movie + " -s '/S /V'", "not a player switch: /V"},
        {Quote(kPlayer) + movie + " -s '\"x.vlk\"'", "not a player switch"},
        {Quote(TempPath("no_such_player")) + movie, "No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Args);
        const std::string out = TempPath("refused");
        std::string err;
        EXPECT_EQ(RunTool("velkbundle", c.Args + " -o " + Quote(out), nullptr, &err), 1);
        EXPECT_NE(err.find(c.Says), std::string::npos) << err;
        struct stat st;
        // All cases share one output path, so a file left by one refusal would show up here.
        EXPECT_NE(stat(out.c_str(), &st), 0) << "nothing is written";
    }
    /* The output may not be one of the inputs. */
    const std::string before = ReadFile(used);
    std::string err;
    // This player also already holds a movie, so the expected message shows that the output path
    // is compared with the inputs before that refusal is reached.
    EXPECT_EQ(RunTool("velkbundle", Quote(used) + movie + " -o " + Quote(used), nullptr, &err), 1);
    EXPECT_NE(err.find("cannot be one of the inputs"), std::string::npos) << err;
    // An output opened for writing too early would have emptied the input; equal bytes rule that
    // out.
    EXPECT_EQ(ReadFile(used), before);
    std::string help;
    EXPECT_EQ(RunTool("velkbundle", "--help", &help), 0);
    EXPECT_EQ(help.rfind("Usage: velkbundle", 0), 0u);
    EXPECT_EQ(RunTool("velkbundle", Quote(kPlayer) + movie), 1); /* no -o */
}

} // namespace
} // namespace velk

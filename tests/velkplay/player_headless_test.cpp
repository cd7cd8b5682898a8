// velkplay as a program on headless drivers: the summary it prints, its
// error texts and exit codes, and the frames it shows, which must be the
// decoded ones.
#include <SDL.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "player_harness.h"

namespace velk::test {
namespace {

// Starts the built programs as separate processes and judges them from outside, by exit code,
// printed text and saved pictures. HeadlessEnvironment changes the environment of the test process
// itself, which children inherit, so it has to run before a launch that relies on it. This helper
// serves the plain runs; tests that need a variable, a working folder or a process ID of their own
// build a shell command or use Process instead. Where pictures are compared, velkdec's output of
// the same movie is the reference.
int RunVelkplay(const std::string &args, std::string *out, std::string *err) {
    HeadlessEnvironment();
    return testtools::RunTool("velkplay", args, out, err);
}

TEST(PlayerProgram, PlaysHeadlessAndPrintsTheSummary) {
    // Nine frames played twice through /L2 must give the 18 played frames in the pattern, while
    // the total stays at 9.
    const std::string movie = TestMovie("summary", 64, 48, 9);
    std::string out, err;
    ASSERT_EQ(RunVelkplay(movie + " /S /L2", &out, &err), 0) << err;
    // Every line of the summary, in order, with the numbers it must have.
    const std::regex shape(
        "Video: 64 x 48 at 30\\.0 frames/sec\nTotal frames: 9\n\n"
        "Total frames played: 18\nFrame rate played: 30\\.0 frames/sec\n"
        "Frame rate obtained: [0-9]+\\.[0-9] frames/sec\nSkipped frames: 0\nSkipped blits: [0-9]+\n"
        "Sound skips: [0-9]+\n\n"
        "Percentage spent decompressing video: [0-9]+\\.[0-9]\n"
        "Percentage spent decompressing audio: [0-9]+\\.[0-9]\n"
        "Percentage spent blitting: [0-9]+\\.[0-9]\nPercentage spent reading: [0-9]+\\.[0-9]\n"
        "Percentage spent reading while idle: [0-9]+\\.[0-9]\n"
        "Percentage spent reading in background: [0-9]+\\.[0-9]\n"
        "Speed of playback device: [0-9]+ bytes/sec\n\n"
        "Total playback time: [0-9]+ (milliseconds|second|seconds)\n"
        "Total open time: [0-9]+ milliseconds?\n"
        "Slowest frame: [0-9]+ \\([0-9]+\\.[0-9] frames/sec\\)\n"
        "Second slowest frame: [0-9]+ \\([0-9]+\\.[0-9] frames/sec\\)\n\n"
        "Average data rate: [0-9]+\nAverage frame size: [0-9]+\n"
        "Peak data rate: [0-9]+ bytes/sec \\(frame: 1\\)\n\n"
        "Total memory used: [0-9]+\nTotal input memory: [0-9]+\nHighest input memory used: "
        "[0-9]+\n\n"
        "Blitting style: [A-Za-z0-9 -]+\nVideo mode: [0-9]+ x [0-9]+ at [0-9]+ bits\n\n?");
    // regex_match has to cover the whole output, so an extra, missing or misplaced line fails, not
    // just a wrong number.
    EXPECT_TRUE(std::regex_match(out, shape)) << out;
    // Paced at 30 fps: never faster (a busy machine may make it slower).
    std::smatch obtained;
    // Only the whole part is captured: 29.9 gives 29, and 33.9 would still pass the upper limit of
    // 33.
    ASSERT_TRUE(std::regex_search(out, obtained, std::regex("obtained: ([0-9]+)\\.")));
    EXPECT_LE(std::stoi(obtained[1]), 33);
    EXPECT_GE(std::stoi(obtained[1]), 10);
}

TEST(PlayerProgram, AsFastAsPossible) {
    const std::string movie = TestMovie("fast", 64, 48, 9);
    std::string out, err;
    ASSERT_EQ(RunVelkplay(movie + " /F /S", &out, &err), 0) << err;
    // With /F the line carries this text in place of a rate. The leading newline ties the match to
    // the start of a line.
    EXPECT_NE(out.find("\nFrame rate played: As fast as possible\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nTotal frames played: 9\n"), std::string::npos) << out;
}

TEST(PlayerProgram, ErrorsShowTheirTextAndExitWithOne) {
    const std::string movie = TestMovie("errors", 64, 48, 3);
    const std::string junk = testtools::TempPath("junk.vlk");
    {
        FILE *f = std::fopen(junk.c_str(), "wb");
        ASSERT_TRUE(f);
        // The file exists and can be read, so the player gets past opening it and must reject its
        // content.
        std::fputs("this is not a movie at all, just some bytes to read", f);
        std::fclose(f);
    }
    // Args is pasted into a shell command, which is why the name containing a bar is in single
    // quotes: unquoted, the shell would take the bar as a pipe. Env is empty or one NAME=value
    // pair.
    const struct {
        std::string Args, Env, Text;
    } cases[] = {
        {testtools::TempPath("missing.vlk"), "", "Velk Error: Error opening file."},
        {junk, "", "Velk Error: Not a Velk file."},
        {"'" + testtools::TempPath("missing.vlk") + "|100'", "", "Velk Error: Error opening file."},
        {movie, "SDL_VIDEODRIVER=no_such_driver", "Windows: Error creating window."},
    };
    for (const auto &c : cases) {
        std::string out, err;
        HeadlessEnvironment();
        // The env prefix replaces a variable for this one child, on top of the headless settings
        // it inherits, and leaves the test process unchanged for the next case.
        const std::string env = c.Env.empty() ? "" : "env " + c.Env + " ";
        const std::string cmd = env + std::string(VELK_TEST_BIN_DIR) + "/velkplay " + c.Args;
        const std::string errPath = testtools::TempPath("errors.stderr");
        // Standard output is dropped and errors go to a file, which the redirection empties for
        // each case, so no text is left over from the case before.
        const int status = std::system((cmd + " >/dev/null 2>" + errPath).c_str());
        err = testtools::ReadFile(errPath);
        // Exactly 1 is required, so a crash, which the shell reports as a different code, does not
        // pass for a handled error.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.Args << ": " << err;
        EXPECT_NE(err.find(c.Text), std::string::npos) << c.Args << ": " << err;
    }
}

// The window surface as each present left it, as RGB24 rows.
std::vector<std::vector<uint8_t>> SavedFrames(const std::string &dir, int x, int y, int w, int h) {
    std::vector<std::string> names;
    // A folder that cannot be opened leaves the list empty, and the function then returns no
    // frames; the caller has to check for that.
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strncmp(e->d_name, "SDL_window", 10) == 0) names.push_back(e->d_name);
        closedir(d);
    }
    // SDL_window<id>-<n>.bmp: in the order of n.
    auto number = [](const std::string &n) { return std::stoi(n.substr(n.find('-') + 1)); };
    // Sorted by number because as text "-10" would come before "-9" and mix up the order of the
    // presents.
    std::sort(names.begin(), names.end(),
              [&](const std::string &a, const std::string &b) { return number(a) < number(b); });
    std::vector<std::vector<uint8_t>> frames;
    for (const std::string &n : names) {
        SDL_Surface *bmp = SDL_LoadBMP((dir + "/" + n).c_str());
        if (!bmp) continue;
        // Converting to RGB24 gives red, green and blue bytes in the order of the decoder's
        // output, whatever layout the bitmap had.
        SDL_Surface *rgb = SDL_ConvertSurfaceFormat(bmp, SDL_PIXELFORMAT_RGB24, 0);
        SDL_FreeSurface(bmp);
        // A picture too small for the wanted rectangle is left out, since copying from it would
        // read past its rows. A failed conversion is left out the same way.
        if (rgb && rgb->w >= x + w && rgb->h >= y + h) {
            std::vector<uint8_t> f;
            // Copied row by row because the surface may pad its rows: of each pitch only w * 3
            // bytes are taken, 192 for a width of 64.
            for (int row = 0; row < h; ++row) {
                const uint8_t *p =
                    static_cast<uint8_t *>(rgb->pixels) + (y + row) * rgb->pitch + x * 3;
                f.insert(f.end(), p, p + w * 3);
            }
            frames.push_back(std::move(f));
        }
        SDL_FreeSurface(rgb);
    }
    return frames;
}

TEST(PlayerProgram, ShownFramesAreTheDecodedOnes) {
    const uint32_t w = 64, h = 48, n = 10;
    const std::string movie = TestMovie("shown", w, h, n);
    const std::string rgb = testtools::TempPath("shown.rgb");
    ASSERT_EQ(testtools::RunTool("velkdec", movie + " --rgb " + rgb + " --quiet"), 0);
    const std::string decoded = testtools::ReadFile(rgb);
    const size_t frameBytes = size_t(w) * h * 3;
    // 64 x 48 x 3 = 9216 bytes per frame, 92160 for the ten. The loop below indexes into this data
    // by frame, so the size has to be right first.
    ASSERT_EQ(decoded.size(), frameBytes * n);

    // The bitmap style draws into the window surface, which the dummy driver
    // saves at every present; /F /N shows every frame as soon as it is decoded.
    const std::string dir = testtools::TempPath("shown_frames");
    // The folder is emptied first, because bitmaps left from an earlier run would be read as
    // frames of this one.
    ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
    HeadlessEnvironment();
    // The dummy driver writes its bitmaps into the working directory, hence the cd. The env prefix
    // overrides the offscreen driver set just before.
    const std::string cmd = "cd " + dir +
                            " && env SDL_VIDEODRIVER=dummy SDL_VIDEO_DUMMY_SAVE_FRAMES=1 " +
                            VELK_TEST_BIN_DIR + "/velkplay " + movie + " /F /N /B2 >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto saved = SavedFrames(dir, 0, 0, int(w), int(h));
    // An empty list means that no bitmap could be read, which is reported here and not as a
    // missing first frame.
    ASSERT_FALSE(saved.empty());
    // Every decoded frame is shown, in order (presents of the same frame,
    // repaints and the end card may come between).
    size_t at = 0;
    // The position in the saved pictures only moves forward, so a frame shown earlier than its
    // predecessor is not found and fails. Pictures that match nothing are stepped over.
    for (uint32_t f = 0; f < n; ++f) {
        const uint8_t *want = reinterpret_cast<const uint8_t *>(decoded.data()) + f * frameBytes;
        while (at < saved.size() && std::memcmp(saved[at].data(), want, frameBytes) != 0) ++at;
        ASSERT_LT(at, saved.size()) << "frame " << f + 1 << " was never shown";
    }
    // Reached only when every frame was found; a failed ASSERT returns before it and leaves the
    // bitmaps in place for inspection.
    std::system(("rm -rf " + dir).c_str());
}

} // namespace
} // namespace velk::test

namespace velk::test {
namespace {

TEST(PlayerProgram, SelfRunningPlayerPlaysItsMovie) {
    const std::string movie = TestMovie("bundled", 64, 48, 6);
    const std::string bundle = testtools::TempPath("bundled_player");
    // The single quotes keep "/S /L2" together as one argument of --switches.
    ASSERT_EQ(testtools::RunTool("velkbundle", std::string(VELK_TEST_BIN_DIR) + "/velkplay " +
                                                   movie + " -o " + bundle +
                                                   " --switches '/S /L2'"),
              0);
    HeadlessEnvironment();
    const std::string outPath = testtools::TempPath("bundled.stdout");
    // The bundle is started without arguments, so the movie and the switches can only come from
    // inside it. Six frames played twice give the 12 expected below.
    const int status = std::system((bundle + " >" + outPath + " 2>/dev/null").c_str());
    const std::string out = testtools::ReadFile(outPath);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(
        out.find("Video: 64 x 48 at 30.0 frames/sec\nTotal frames: 6\n\nTotal frames played: 12\n"),
        std::string::npos)
        << out;
}

} // namespace
} // namespace velk::test

#include "process.h"

namespace velk::test {
namespace {

TEST(PlayerProgram, SignalsEndPlaybackWithTheSummary) {
    const std::string movie = TestMovie("signals", 64, 48, 300); // 10 s
    for (int sig : {SIGINT, SIGTERM}) {
        const std::string out = testtools::TempPath("signal.stdout");
        Process player;
        // The child is started directly and gets its environment here, without a shell in between,
        // so that Pid is the player itself and the signal reaches it.
        ASSERT_TRUE(player.Start({std::string(VELK_TEST_BIN_DIR) + "/velkplay", movie, "/S"},
                                 {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                  "XDG_CONFIG_HOME=" + testtools::TempPath("config")},
                                 out));
        // Long enough for the player to start and show some frames, yet far short of the movie's
        // 10 s; at 30 fps, 800 ms are at most about 24 frames.
        usleep(800 * 1000);
        kill(player.Pid, sig);
        // More than 9 s of the movie are left, so a player that ignored the signal would still be
        // running after these 5 s and fail here.
        ASSERT_TRUE(player.Wait(5000)) << "signal " << sig << " did not end playback";
        // An exit code of 0 shows that the signal was handled and the player left in its normal
        // way.
        EXPECT_EQ(player.ExitCode(), 0) << sig;
        const std::string summary = testtools::ReadFile(out);
        std::smatch played;
        ASSERT_TRUE(
            std::regex_search(summary, played, std::regex("Total frames played: ([0-9]+)\n")))
            << sig << ": " << summary;
        // The two bounds prove that playback had begun and was cut short: some frames were shown,
        // but not all 300.
        EXPECT_GT(std::stoi(played[1]), 0);
        EXPECT_LT(std::stoi(played[1]), 300);
    }
}

} // namespace
} // namespace velk::test

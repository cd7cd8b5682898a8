// velkplay on a real X server (Xvfb): the window is placed and shows the
// decoded frames, keys sent by xdotool pause and quit it, and the summary
// box is dismissed like a user would.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "player_harness.h"
#include "process.h"

namespace velk::test {
namespace {

std::string X(const std::string &display, const std::string &command) {
    return Output("DISPLAY=" + display + " timeout 10 " + command);
}

// The window's pixels as RGB24 rows, read from the X server.
std::string Screenshot(const std::string &display, const std::string &window) {
    const std::string path = testtools::TempPath("x11_shot.rgb");
    X(display, "import -window " + window + " -depth 8 rgb:" + path);
    return testtools::ReadFile(path);
}

// Index of the decoded frame equal to shot, or -1.
int MatchingFrame(const std::string &decoded, const std::string &shot, size_t frameBytes) {
    if (shot.size() != frameBytes) return -1;
    for (size_t f = 0; f * frameBytes < decoded.size(); ++f)
        if (std::memcmp(decoded.data() + f * frameBytes, shot.data(), frameBytes) == 0)
            return int(f);
    return -1;
}

TEST(PlayerX11, PlacesShowsPausesQuitsAndShowsTheSummaryBox) {
    const uint32_t w = 96, h = 64;
    const std::string movie = TestMovie("x11", w, h, 150); // 5 s
    const std::string rgb = testtools::TempPath("x11.rgb");
    ASSERT_EQ(testtools::RunTool("velkdec", movie + " --rgb " + rgb + " --quiet"), 0);
    const std::string decoded = testtools::ReadFile(rgb);
    const size_t frameBytes = size_t(w) * h * 3;

    XServer x;
    ASSERT_TRUE(x.Start("1024x768x24")) << "Xvfb did not start";
    const std::string out = testtools::TempPath("x11.stdout"),
                      err = testtools::TempPath("x11.stderr");
    Process player;
    ASSERT_TRUE(
        player.Start({std::string(VELK_TEST_BIN_DIR) + "/velkplay", movie, "/S"},
                     {"DISPLAY=" + x.Display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                      "XDG_CONFIG_HOME=" + testtools::TempPath("config")},
                     out, err));

    // Found by name only if SDL really drew on this server (its silent
    // fall-back to offscreen would leave nothing to find).
    std::string window =
        X(x.Display, "xdotool search --sync --onlyvisible --name '^Velk Video Player$'");
    window = window.substr(0, window.find('\n'));
    ASSERT_FALSE(window.empty()) << testtools::ReadFile(err);

    // Centred: x = (1024 - 96) / 2 rounded down to 4, y = (768 - 64) / 2.
    const std::string info = X(x.Display, "xwininfo -id " + window);
    EXPECT_NE(info.find("Absolute upper-left X:  464\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  352\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 96\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 64\n"), std::string::npos) << info;

    // Space pauses: the window then holds one decoded frame.
    X(x.Display, "xdotool key --window " + window + " space");
    usleep(300 * 1000);
    const std::string first = Screenshot(x.Display, window);
    usleep(300 * 1000);
    const std::string second = Screenshot(x.Display, window);
    const int shown = MatchingFrame(decoded, first, frameBytes);
    EXPECT_GE(shown, 0) << "the window shows a frame that was not decoded";
    EXPECT_EQ(first, second) << "paused, yet the picture changed";

    // Escape shows the end card, Escape there closes; then the summary box.
    X(x.Display, "xdotool key --window " + window + " Escape");
    usleep(300 * 1000);
    X(x.Display, "xdotool key --window " + window + " Escape");
    std::string box;
    for (int i = 0; i < 100 && box.empty(); ++i) {
        std::smatch m;
        const std::string tree = X(x.Display, "xwininfo -root -tree");
        if (std::regex_search(tree, m, std::regex("(0x[0-9a-f]+) \"Velk Playback Summary\"")))
            box = m[1];
        else
            usleep(50 * 1000);
    }
    ASSERT_FALSE(box.empty()) << "no summary box";
    X(x.Display, "xdotool key --window " + box + " Return");
    ASSERT_TRUE(player.Wait(10000)) << "the player did not exit after the box";
    EXPECT_EQ(player.ExitCode(), 0) << testtools::ReadFile(err);
    const std::string summary = testtools::ReadFile(out);
    std::smatch played;
    ASSERT_TRUE(std::regex_search(summary, played, std::regex("Total frames played: ([0-9]+)\n")))
        << summary;
    // Paused at frame shown + 1 (0-based shown), then Escape came within
    // about 300 ms of play.
    EXPECT_GE(std::stoi(played[1]), shown + 1);
    EXPECT_LT(std::stoi(played[1]), 150);
}

} // namespace
} // namespace velk::test

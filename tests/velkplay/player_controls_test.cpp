// The player in-process on headless drivers: keys, focus, the name list
// with its repeats, the end card and the display buffers per movie size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "player_harness.h"
#include "velk/movie.h"

namespace velk::test {
namespace {

// Drives the player from inside its own loop: each test hands PlayInProcess a lambda that runs
// once per loop pass, reads the PlayerView, pushes SDL events and records what it saw in captured
// locals. A stage number or a flag makes sure that a key is pushed once and not on each pass. The
// checks on the recorded values follow once the player has returned, when its exit code is known
// too. Times come from Now() and are compared as differences, with margins for the moment a pass
// happens to run.
constexpr uint32_t Frames = 12; // 0.4 s at 30 fps
// Tests of timing between frames play without sound (no track has this
// identifier), so that a sound device's start-up does not hold frames.
const char *const Silent = "/T99";

// Escape once the end card shows, so that tests do not wait out its 2.25 s.
void LeaveEndCard(const PlayerView &v, bool *sent) {
    // The script keeps being called while the card shows, so without the flag every pass would
    // queue another Escape. The flag also tells the caller that the card was reached at all.
    if (v.EndCardShowing && !*sent) {
        PushKey(v.Window, SDLK_ESCAPE);
        *sent = true;
    }
}

TEST(PlayerKeys, SpacePausesEnterStepsOneFrameSpaceResumes) {
    const std::string movie = TestMovie("keys", 64, 48, Frames);
    int stage = 0;
    uint32_t since = 0, held = 0, stepped = 0, shown = 0;
    bool left = false;
    const int code = PlayInProcess({movie, Silent}, [&](const PlayerView &v) {
        // Passes of the end card are left out, so that the maximum is the movie's own count.
        if (!v.EndCardShowing) shown = std::max(shown, v.FramesShown);
        switch (stage) {
        case 0:
            if (v.FramesShown == 3) {
                PushKey(v.Window, SDLK_SPACE);
                since = Now();
                stage = 1;
            }
            break;
        case 1: // paused: 300 ms is nine frame periods
            // The count is read before Return is pushed, so it belongs to the pause alone. Had
            // Space been ignored, about nine more frames would have been shown by now.
            if (Now() - since >= 300) {
                held = v.FramesShown;
                EXPECT_TRUE(v.UserPaused);
                PushKey(v.Window, SDLK_RETURN);
                since = Now();
                stage = 2;
            }
            break;
        case 2:
            // The same wait again tells a step from a resume: one step leaves the count at 4,
            // while resumed playback would have run on well past it.
            if (Now() - since >= 300) {
                stepped = v.FramesShown;
                PushKey(v.Window, SDLK_SPACE);
                stage = 3;
            }
            break;
        default:
            LeaveEndCard(v, &left);
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(held, 3u);
    EXPECT_EQ(stepped, 4u);
    // The second Space must let the remaining eight frames play, from 4 up to 12.
    EXPECT_EQ(shown, Frames);
    EXPECT_TRUE(left);
}

TEST(PlayerKeys, DotSkipsEscapeShowsTheCardEscapeThereCloses) {
    const std::string a = TestMovie("skip_a", 64, 48, Frames),
                      b = TestMovie("skip_b", 80, 64, Frames);
    std::vector<uint32_t> widths;
    uint32_t escapedAt = 0, cardAt = 0, lastPass = 0, framesOfB = 0;
    bool sentDot = false, sentEscape = false, left = false;
    // Capturing starts before the player runs and ends before the first check, so that the text
    // holds the summary and no test messages.
    testing::internal::CaptureStdout();
    const int code = PlayInProcess({a, b, "/S"}, [&](const PlayerView &v) {
        // Overwritten on every pass, so after the run it holds the time of the last pass before
        // the player closed.
        lastPass = Now();
        // Adds one width per started movie: with one width stored and MoviesStarted at 1 nothing
        // happens, and at 2 the second width is added. CurrentMovie is tested first because it may
        // be null on a pass.
        if (!v.EndCardShowing && v.CurrentMovie &&
            (widths.empty() || widths.size() < v.MoviesStarted))
            widths.push_back(v.CurrentMovie->Width);
        if (v.MoviesStarted == 1 && v.FramesShown == 2 && !sentDot) {
            PushKey(v.Window, SDLK_PERIOD);
            sentDot = true;
        }
        if (v.MoviesStarted == 2 && !v.EndCardShowing) {
            // Kept up to date until the card shows, because another frame may appear between
            // pushing Escape and its handling. The summary is therefore compared with this count
            // and not with a fixed 2.
            framesOfB = v.FramesShown;
            if (v.FramesShown == 2 && !sentEscape) {
                PushKey(v.Window, SDLK_ESCAPE);
                sentEscape = true;
                escapedAt = Now();
            }
        }
        if (v.EndCardShowing && !cardAt) cardAt = Now();
        LeaveEndCard(v, &left);
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(widths, (std::vector<uint32_t>{64, 80}));
    // Zero means that the card was never seen. The unsigned differences below would then wrap to
    // huge or meaningless values, so the test stops here.
    ASSERT_NE(cardAt, 0u);
    // Playing out the ten frames left of b would take about 333 ms, so the limit of 200 ms cannot
    // be met by the movie simply ending.
    EXPECT_LT(cardAt - escapedAt, 200u) << "the card follows Escape at once";
    EXPECT_LT(lastPass - cardAt, 500u) << "Escape during the card closes at once";
    EXPECT_LT(framesOfB, Frames);
    // The summary is the playback of b up to Escape.
    EXPECT_NE(out.find("Video: 80 x 64 at 30.0 frames/sec\nTotal frames: 12\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Total frames played: " + std::to_string(framesOfB) + "\n"),
              std::string::npos)
        << out;
}

TEST(PlayerKeys, DisabledControlsHaveNoEffect) {
    const std::string movie = TestMovie("disabled", 64, 48, Frames);
    uint32_t shown = 0, cardAt = 0, end = 0;
    bool pushed = false, pushedOnCard = false;
    const int code = PlayInProcess({movie, "/U7"}, [&](const PlayerView &v) {
        // Together with cardAt this measures how long the card stayed, which is why this script
        // does not use LeaveEndCard.
        end = Now();
        if (!v.EndCardShowing) shown = std::max(shown, v.FramesShown);
        if (v.FramesShown == 2 && !pushed && !v.EndCardShowing) {
            // All five keys go into the queue in one pass. If Escape or the period key still
            // worked, playback would end before frame 12 and the maximum below would fall short.
            for (SDL_Keycode k : {SDLK_SPACE, SDLK_RETURN, SDLK_PERIOD, SDLK_ESCAPE, SDLK_RIGHT})
                PushKey(v.Window, k);
            pushed = true;
        }
        if (v.EndCardShowing && !pushedOnCard) {
            cardAt = Now();
            PushKey(v.Window, SDLK_ESCAPE);
            pushedOnCard = true;
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(shown, Frames);
    // The full card lasts 2250 ms. The bound is 50 ms lower because both times are taken at loop
    // passes, not at the exact start and end of the card.
    EXPECT_GE(end - cardAt, 2200u) << "Escape on the card is disabled too";
}

TEST(PlayerFocus, LosingFocusPausesUnlessIgnored) {
    const std::string movie = TestMovie("focus", 64, 48, Frames);
    // Both runs use the same movie file but start a player of their own, so stage, times and
    // counts are declared inside the loop and begin afresh.
    for (bool ignore : {false, true}) {
        int stage = 0;
        uint32_t since = 0, atLoss = 0, afterLoss = 0, shown = 0;
        bool left = false;
        std::vector<std::string> args{movie, Silent};
        if (ignore) args.push_back("/J");
        const int code = PlayInProcess(args, [&](const PlayerView &v) {
            if (!v.EndCardShowing) shown = std::max(shown, v.FramesShown);
            if (stage == 0 && v.FramesShown == 3) {
                PushWindowEvent(v.Window, SDL_WINDOWEVENT_FOCUS_LOST);
                atLoss = v.FramesShown;
                since = Now();
                stage = 1;
            } else if (stage == 1 && Now() - since >= 300) {
                afterLoss = v.FramesShown;
                // Expected in both runs: /J changes what the player does about the loss, not
                // whether it notices it.
                EXPECT_FALSE(v.HasFocus);
                PushWindowEvent(v.Window, SDL_WINDOWEVENT_FOCUS_GAINED);
                stage = 2;
            } else if (stage == 2) {
                LeaveEndCard(v, &left);
            }
        });
        EXPECT_EQ(code, 0);
        if (ignore)
            EXPECT_GT(afterLoss, atLoss + 2) << "/J plays on";
        else
            EXPECT_EQ(afterLoss, atLoss) << "focus loss pauses";
        EXPECT_EQ(shown, Frames) << "focus back resumes";
    }
}

TEST(PlayerList, TwoNamesTwiceThenTheEndCard) {
    const std::string a = TestMovie("list_a", 64, 48, 4), b = TestMovie("list_b", 80, 64, 4);
    std::vector<uint32_t> widths;
    uint32_t seen = 0, displays = 0;
    bool left = false, card = false;
    const int code = PlayInProcess({a, b, "/L2"}, [&](const PlayerView &v) {
        // MoviesStarted counts the repeats as well, so a change marks each new start, and the
        // width is taken once for each.
        if (!v.EndCardShowing && v.MoviesStarted != seen) {
            seen = v.MoviesStarted;
            widths.push_back(v.CurrentMovie->Width);
        }
        if (v.EndCardShowing) {
            card = true;
            // The end card is itself a movie, 224 pixels wide. A null pointer is turned into 0, so
            // that it fails the check instead of crashing the run.
            EXPECT_EQ(v.CurrentMovie ? v.CurrentMovie->Width : 0, 224u);
        }
        // Still updated while the card shows, so the final value includes the buffer opened for
        // the card.
        displays = v.DisplaysOpened;
        LeaveEndCard(v, &left);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(widths, (std::vector<uint32_t>{64, 80, 64, 80}));
    EXPECT_TRUE(card);
    // One display buffer per movie (each size differs from the one before),
    // and one for the card, which is larger than both.
    EXPECT_EQ(displays, 5u);
}

TEST(PlayerSummary, EscapeBeforeTheFirstFrameShowsNone) {
    const std::string movie = TestMovie("early", 64, 48, Frames);
    // The key is pushed before the player runs, and SDL queues events only once its event
    // subsystem has been started.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
    // There is no window yet, so the event carries window ID 0.
    PushKey(nullptr, SDLK_ESCAPE);
    testing::internal::CaptureStdout();
    bool left = false;
    const int code =
        PlayInProcess({movie, "/S"}, [&](const PlayerView &v) { LeaveEndCard(v, &left); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(left);
    // With no frame shown the line must be missing altogether; a line with a count of 0 would fail
    // too.
    EXPECT_EQ(out.find("Total frames played"), std::string::npos) << out;
}

} // namespace
} // namespace velk::test

#include <png.h>

#include "platform/surface_service.h"
#include "velkplay/stats_font.h"
#include "velkplay/stats_text.h"

namespace velk::test {
namespace {

TEST(PlayerStatistics, YellowLineOnBlackAboveTheVideo) {
    const std::string movie = TestMovie("stats", 64, 48, Frames);
    StatsFont font;
    // The test measures the sample line with the player's own font class, so the expected sizes
    // follow whichever font the machine has.
    ASSERT_TRUE(font.Open()) << "no monospace font";
    int lineW = 0, lineH = 0;
    font.Measure(StatsSampleLine, &lineW, &lineH);
    font.Close();
    ASSERT_GT(lineH, 0);
    int windowW = 0, windowH = 0;
    uint32_t yellow = 0, black = 0, other = 0;
    bool looked = false, left = false;
    // The primary style: the video and the line share the window surface.
    const int code = PlayInProcess({movie, "/Q", "/B1"}, [&](const PlayerView &v) {
        if (!looked && !v.EndCardShowing && v.FramesShown == 5) {
            looked = true;
            SDL_GetWindowSize(v.Window, &windowW, &windowH);
            SDL_Surface *s = platform::CurrentWindowSurface(v.Window);
            // A failed ASSERT leaves only this lambda call, not the test. As looked is already
            // set, there is no second try, and later passes still close the card.
            ASSERT_TRUE(s);
            SDL_LockSurface(s);
            // Covers just the band: the top lineH rows over the full window width. The video
            // starts below it.
            for (int y = 0; y < lineH; ++y)
                for (int x = 0; x < s->w; ++x) {
                    Uint32 px = 0;
                    // Rows are found through the pitch, which may be larger than the width times
                    // 4. Copying the four bytes avoids an unaligned read through a cast pointer.
                    std::memcpy(&px, static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * 4, 4);
                    Uint8 r, g, b;
                    SDL_GetRGB(px, s->format, &r, &g, &b);
                    // Smoothed glyph edges are dark yellow, such as (120, 120, 0), and fall
                    // through all three tests uncounted. A grey of (90, 90, 90) has too much blue
                    // and counts as other.
                    if (r == 0 && g == 0 && b == 0)
                        ++black;
                    else if (r > 200 && g > 200 && b < 60)
                        ++yellow;
                    else if (b > 60 || std::abs(int(r) - int(g)) > 60)
                        ++other;
                }
            SDL_UnlockSurface(s);
        }
        LeaveEndCard(v, &left);
    });
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(looked);
    // The window widens to the line + 8 and grows by the band.
    EXPECT_EQ(windowW, lineW + 8);
    EXPECT_EQ(windowH, 48 + lineH);
    EXPECT_GT(yellow, 100u) << "the line is drawn in yellow";
    EXPECT_GT(black, yellow) << "on black";
    EXPECT_EQ(other, 0u) << "nothing but the line in the band";
}

} // namespace
} // namespace velk::test

namespace velk::test {
namespace {

TEST(PlayerKeys, SeekFiveSecondsEitherWayAndScreenshot) {
    const std::string movie = TestMovie("seek", 64, 48, 300); // 10 s, one key frame
    int stage = 0;
    uint32_t seen = 0, afterRight = 0, afterLeft = 0;
    bool left = false;
    const int code = PlayInProcess({movie}, [&](const PlayerView &v) {
        // Returning here keeps the card's own frame numbers out of the stages below.
        if (v.EndCardShowing) {
            LeaveEndCard(v, &left);
            return;
        }
        // Acts only on a newly shown frame, so stage 1 reads the first frame after the seek and
        // not a further pass on the old one. It also holds everything back until a first frame
        // exists.
        if (v.FramesShown == seen) return;
        seen = v.FramesShown;
        const uint32_t shown = v.CurrentMovie->LastDecodedFrame;
        if (stage == 0 && shown == 3) {
            PushKey(v.Window, SDLK_RIGHT); // from frame 4: 150 frames on
            stage = 1;
        } else if (stage == 1) {
            afterRight = shown;
            PushKey(v.Window, SDLK_LEFT);
            stage = 2;
        } else if (stage == 2) {
            afterLeft = shown;
            // Events leave the queue in the order they were pushed, so the screenshot is taken
            // before Escape ends the movie.
            PushKey(v.Window, SDLK_s);
            PushKey(v.Window, SDLK_ESCAPE);
            stage = 3;
        }
    });
    EXPECT_EQ(code, 0);
    // Five seconds at 30 fps are 150 frames, counted from the next frame to decode: 4 + 150 = 154,
    // and then 155 - 150 = 5.
    EXPECT_EQ(afterRight, 154u);
    EXPECT_EQ(afterLeft, 5u); // from frame 155 back 150
    // The screenshot of frame 5, beside the movie.
    const std::string png = testtools::ReadFile(testtools::TempPath("seek-5.png"));
    // A PNG starts with an 8-byte signature and a 25-byte IHDR chunk, so a longer file also makes
    // the substr calls below valid.
    ASSERT_GT(png.size(), 33u) << "no screenshot";
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // Its pixels are the decoded frame 5: the seek decoded 1 to 4 unseen.
    png_image image{};
    // libpng's simplified API wants the structure zeroed and its version set before the first
    // call.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    ASSERT_EQ(image.width, 64u);
    ASSERT_EQ(image.height, 48u);
    // Asks libpng for 8-bit RGB whatever the file stores, which gives 64 x 48 x 3 = 9216 bytes to
    // compare with the decoder's output.
    image.format = PNG_FORMAT_RGB;
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    const std::string rgb = testtools::TempPath("seek.rgb");
    ASSERT_EQ(testtools::RunTool("velkdec", movie + " --frames 5-5 --rgb " + rgb + " --quiet"), 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of binary bytes.
    EXPECT_TRUE(pixels == testtools::ReadFile(rgb)) << "the screenshot is not decoded frame 5";
}

} // namespace
} // namespace velk::test

namespace velk::test {
namespace {

TEST(PlayerKeys, FullscreenAndBack) {
    const std::string movie = TestMovie("fullscreen", 64, 48, 60);
    int stage = 0;
    uint32_t seen = 0;
    int fullW = 0, fullH = 0, backW = 0, backH = 0;
    bool left = false;
    const int code = PlayInProcess({movie, Silent}, [&](const PlayerView &v) {
        if (v.EndCardShowing) {
            LeaveEndCard(v, &left);
            return;
        }
        if (v.FramesShown == seen) return;
        seen = v.FramesShown;
        if (stage == 0 && seen == 2) {
            PushKey(v.Window, SDLK_f);
            stage = 1;
        } else if (stage == 1 && seen == 5) {
            // Measured three frames after the key, which gives the switch time to happen, and
            // before the second f is pushed. The way back is measured likewise at frame 8.
            SDL_GetWindowSize(v.Window, &fullW, &fullH);
            PushKey(v.Window, SDLK_f);
            stage = 2;
        } else if (stage == 2 && seen == 8) {
            SDL_GetWindowSize(v.Window, &backW, &backH);
            PushKey(v.Window, SDLK_ESCAPE);
            stage = 3;
        }
    });
    EXPECT_EQ(code, 0);
    SDL_DisplayMode desktop{};
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    // The full size is whatever desktop the driver reports, so it is asked for and not written
    // down as a number.
    EXPECT_EQ(fullW, desktop.w);
    EXPECT_EQ(fullH, desktop.h);
    EXPECT_EQ(backW, 64);
    EXPECT_EQ(backH, 48);
}

} // namespace
} // namespace velk::test

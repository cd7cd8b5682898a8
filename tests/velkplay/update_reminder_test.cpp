/* The update reminder with a fixed clock and scripted answers. */
#include "velkplay/update_reminder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tool_runner.h"
#include "velkplay/command_line.h"
#include "velkplay/desktop_prompt.h"
#include "velkplay/message_box.h"
#include "velkplay/movie_names.h"
#include "velkplay/profile.h"

namespace velk {
namespace {

// Runs the update reminder with hooks that take the date and the answer from a Script and record
// in it what was asked, opened and slept, so most tests need no clock, screen or browser. The
// Reminder fixture gives each test its own profile and a stand-alone bin directory, where a
// companion file beside the player turns the reminder on. Later tests use the real hooks with a
// fake xdg-open, and real message boxes on a private X server, answered by a shell script.
struct Script {
    ReminderDate Today{2026, 12, 18};
    bool Answer = false;
    int Asks = 0;
    std::string Title, Text;
    std::vector<std::string> Urls;
    std::vector<unsigned> Sleeps;
};

// The lambdas capture nothing and get the Script back from the context pointer, so the Script must
// live as long as the hooks are used.
ReminderHooks HooksFor(Script &s) {
    return {&s, [](void *c) { return static_cast<Script *>(c)->Today; },
            [](void *c, const char *title, const char *text) {
                auto *s = static_cast<Script *>(c);
                s->Asks++;
                // Title and text are copied into strings, so they can be compared after the run
                // whatever becomes of the pointers.
                s->Title = title;
                s->Text = text;
                return s->Answer;
            },
            [](void *c, const char *url) {
                static_cast<Script *>(c)->Urls.push_back(url);
                return true;
            },
            [](void *c, unsigned ms) { static_cast<Script *>(c)->Sleeps.push_back(ms); }};
}

class Reminder : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/velk_reminder_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The config directory does not exist yet; the first profile write creates it along with
        // the velk directory inside.
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        player_ = dir_ + "/bin/velkplay";
        mkdir((dir_ + "/bin").c_str(), 0755);
        std::ofstream(player_) << "player";
    }
    void TearDown() override {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // A plain file of this name beside the player is enough. Tests that leave this call out get
    // PlayOn without a question.
    void AddCompanion() { std::ofstream(dir_ + "/bin/norvvideo") << "companion"; }
    // An empty result means that no date is stored.
    std::string LastCheck() { return ReadProfileString(ProfileSection, LastCheckKey, "", 15); }
    ReminderResult Run(Script &s) { return RunUpdateReminder(player_, HooksFor(s)); }

    std::string dir_, player_;
};

TEST_F(Reminder, WithoutTheCompanionNothingHappens) {
    Script s;
    EXPECT_EQ(Run(s), ReminderResult::PlayOn);
    EXPECT_EQ(s.Asks, 0);
    struct stat st;
    EXPECT_NE(stat(ProfilePath().c_str(), &st), 0) << "the profile is not touched";
    /* An executable extension does not count on Linux. */
    std::ofstream(dir_ + "/bin/norvvideo.exe") << "x";
    EXPECT_EQ(Run(s), ReminderResult::PlayOn);
    EXPECT_EQ(s.Asks, 0);
}

TEST_F(Reminder, AsksAtMostOnceAWeek) {
    AddCompanion();
    struct Case {
        const char *Last; /* nullptr: no value yet */
        ReminderDate Today;
        bool Asked;
    };
    // The results fit the boundary WeekBefore gives. For 5 March it is day 5 + 23 = 28 February: a
    // stored 28 February is not yet due, 26 February is. For 3 January it is 26 December, so 25
    // December is due and 26 December is not.
    const Case cases[] = {
        {nullptr, {2026, 12, 18}, true},
        {"2026-12-10", {2026, 12, 18}, true},  /* eight days */
        {"2026-12-11", {2026, 12, 18}, false}, /* seven days */
        {"2026-12-18", {2026, 12, 18}, false},
        /* Early in the month the week reaches into the month before. */
        {"2026-02-26", {2026, 3, 5}, true},
        {"2026-02-28", {2026, 3, 5}, false},
        /* And in January into December of the year before. */
        {"2025-12-25", {2026, 1, 3}, true},
        {"2025-12-26", {2026, 1, 3}, false},
        /* Before March 2003 by the clock: never. */
        {nullptr, {2003, 2, 28}, false},
        {nullptr, {2003, 3, 1}, false},
        {nullptr, {2003, 3, 2}, true},
        {nullptr, {2002, 12, 31}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Last ? c.Last : "-") + " / " + FormatReminderDate(c.Today));
        // Each case starts without a profile. In the first one there is no file to remove, and the
        // failure does not matter.
        std::remove(ProfilePath().c_str());
        if (c.Last) {
            ASSERT_TRUE(WriteProfileString(ProfileSection, LastCheckKey, c.Last));
        }
        Script s;
        s.Today = c.Today;
        EXPECT_EQ(Run(s), ReminderResult::PlayOn);
        EXPECT_EQ(s.Asks, c.Asked ? 1 : 0);
        EXPECT_TRUE(s.Urls.empty());
        // Asking stores today's date; not asking leaves the stored value alone, and a missing one
        // stays missing.
        EXPECT_EQ(LastCheck(), c.Asked ? FormatReminderDate(c.Today) : (c.Last ? c.Last : ""));
    }
}

TEST_F(Reminder, AnsweringNoWaitsAWeekWithinTheSameRun) {
    AddCompanion();
    ASSERT_TRUE(WriteProfileString(ProfileSection, LastCheckKey, "2026-12-10"));
    Script s;
    // 10 December is eight days back, so this run asks and stores the 18th although the answer is
    // no. The second run finds that date and stays quiet, which leaves the count at one.
    EXPECT_EQ(Run(s), ReminderResult::PlayOn);
    EXPECT_EQ(Run(s), ReminderResult::PlayOn); /* the next movie */
    EXPECT_EQ(s.Asks, 1);
    EXPECT_EQ(s.Title, "New version check...");
    EXPECT_EQ(s.Text, "It's been a while since you checked for a more recent Velk version.\n\n"
                      "Would you like to check for a newer version of Velk on the Internet?\n\n"
                      "If you choose to check for a new version, Velk will close to allow the "
                      "update to install.");
    EXPECT_EQ(LastCheck(), "2026-12-18");
}

TEST_F(Reminder, AnsweringYesOpensTheVersionPageAndQuits) {
    AddCompanion();
    // The final slash is dropped before "/scripts/..." is added, so the address expected below has
    // a single slash there.
    ASSERT_TRUE(WriteProfileString(ProfileSection, MakerSiteKey, "https://maker.example.net/"));
    Script s;
    s.Answer = true;
    EXPECT_EQ(Run(s), ReminderResult::Quit);
    EXPECT_EQ(s.Urls,
              std::vector<std::string>{"https://maker.example.net/scripts/velkver.asp?ver=1.5r"});
    // Comparing the whole vector checks the number of pauses as well as their length.
    EXPECT_EQ(s.Sleeps, std::vector<unsigned>{250});
    EXPECT_EQ(LastCheck(), "2026-12-18");
}

TEST(ReminderDates, Arithmetic) {
    struct Case {
        ReminderDate Today;
        const char *TwoMonths, *Week;
    };
    // Two months back changes only month and year, so 31 January 987 becomes 31 November 986. A
    // week back is day - 7 from the 8th on; up to the 7th it is day + 23 in the month before, so 1
    // February gives 24 January. The month's real length plays no part, and years are padded to
    // four digits.
    const Case cases[] = {
        {{2026, 12, 18}, "2026-10-18", "2026-12-11"}, {{2026, 3, 8}, "2026-01-08", "2026-03-01"},
        {{2026, 3, 7}, "2026-01-07", "2026-02-30"}, /* day + 23, as it stands */
        {{2026, 2, 1}, "2025-12-01", "2026-01-24"},   {{2026, 1, 5}, "2025-11-05", "2025-12-28"},
        {{987, 1, 31}, "0986-11-31", "0987-01-24"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(FormatReminderDate(c.Today));
        EXPECT_EQ(FormatReminderDate(TwoMonthsBefore(c.Today)), c.TwoMonths);
        EXPECT_EQ(FormatReminderDate(WeekBefore(c.Today)), c.Week);
    }
}

TEST_F(Reminder, RealHooksWithoutADisplay) {
    // With neither variable set there is no display for a box: the real Ask then prints title and
    // text to stderr and answers no.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const ReminderHooks real = DefaultReminderHooks();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(real.Ask(real.Context, ReminderTitle, ReminderText));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("New version check..."), std::string::npos);
    EXPECT_NE(err.find("Would you like to check"), std::string::npos);

    /* The browser gets the address as its only argument, with no shell
     * between: a fake xdg-open records what it was given. */
    const std::string bin = dir_ + "/fakebin", out = dir_ + "/xdg-open.args";
    mkdir(bin.c_str(), 0755);
    // The fake writes its argument count and first argument to a .tmp file and then renames it.
    // The loop below waits only for the final name to exist, so it must not appear half written.
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > " << out
                                     << ".tmp && mv " << out << ".tmp " << out << "\n";
    chmod((bin + "/xdg-open").c_str(), 0755);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // The fake directory goes first so that it is found before a real xdg-open; the old PATH stays
    // because the script needs mv.
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    // A shell would split this at the semicolon and the space and run the touch. Arriving whole,
    // it gives a count of 1.
    const char *url = "https://maker.example.net/a;b c$(touch x)";
    ASSERT_TRUE(real.OpenUrl(real.Context, url));
    // The program may still be running when OpenUrl returns, so the result is polled for, up to
    // 400 x 5 ms = 2 seconds.
    for (int i = 0; i < 400 && access(out.c_str(), F_OK) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(testtools::ReadFile(out), std::string("1\n") + url + "\n");
}

/* Runs in two roles. Here: start this program again on its own X server
 * with only this test selected, and answer its box with xdotool. There
 * (VELK_BOX_PROBE names a report file): show one box, the help for an
 * unusable line or the reminder's question. One box per process: SDL's X11
 * box now and then fails to open right after another one closed. */
TEST(DesktopBoxes, HelpAndQuestionOnARealDisplay) {
    if (const char *report = std::getenv("VELK_BOX_PROBE")) {
        // Without a display a question is answered no by itself, which the Escape case could not
        // tell from a real answer.
        ASSERT_TRUE(OnRealDisplay());
        // VELK_BOX_KIND must be set whenever VELK_BOX_PROBE is: a std::string cannot be built from
        // the null getenv gives for a missing variable.
        if (std::string(std::getenv("VELK_BOX_KIND")) == "help") {
            const char *argv[] = {"velkplay"};
            PlayerSettings s;
            NameList names;
            int exitCode = -1;
            // A program name with no movie is the unusable line: the help box appears, play is
            // false and exitCode goes from -1 to 1.
            const bool play = StartCommandLine(1, argv, 800, 600, s, names, &exitCode);
            std::ofstream(report) << "play=" << play << " exit=" << exitCode;
        } else {
            // The file can exist, still empty, while the box is open; the text reaches it when the
            // stream is destroyed after the answer. The script therefore tests with -s for
            // content, not for existence.
            std::ofstream(report) << "yes=" << AskYesNo(ReminderTitle, ReminderText);
        }
        // Returning here keeps the probe from starting further probes.
        return;
    }
    struct Case {
        const char *Kind, *Title, *Key, *Report;
    };
    const Case cases[] = {
        {"help", "Velk Video Player Help", "Return", "play=0 exit=1"},
        {"question", "New version check...", "Return", "yes=1"},
        {"question", "New version check...", "Escape", "yes=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Kind) + " " + c.Key);
        // Kind and key together keep the files of the two question cases apart.
        const std::string dir = testtools::TempPath(std::string("box_") + c.Kind + c.Key);
        mkdir(dir.c_str(), 0700);
        // The script exits with 2 when no X server came up, 3 when no box was found, and otherwise
        // with the probe's own status. Its waits add up to about 10 s for the server, 20 s for the
        // box and 12 s for the keys, which has to stay below the 60 s given to timeout.
        const std::string script = dir + "/answer.sh", report = dir + "/report", log = dir + "/log";
        /* Args: program, its log, display file, report, box title, key. A key
         * sent the moment the box is mapped can be lost: send it until the
         * probe has written its report. */
        std::ofstream(script) << R"sh(set -u
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$3" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
for i in $(seq 400); do [ -s "$3" ] && break; sleep 0.025; done
[ -s "$3" ] || { echo "no X server"; exit 2; }
DISPLAY=:$(cat "$3"); export DISPLAY
"$1" --gtest_filter=DesktopBoxes.HelpAndQuestionOnARealDisplay >"$2" 2>&1 &
probe=$!
id=
for i in $(seq 400); do
  id=$(xwininfo -root -tree | grep -F "\"$5\"" | awk '{print $1; exit}')
  [ -n "$id" ] && break
  [ -s "$4" ] && { echo "the probe ended without a box"; exit 3; }
  sleep 0.05
done
[ -n "$id" ] || { echo "no box $5"; kill $probe; exit 3; }
for i in $(seq 10); do
  sleep 0.2
  [ -s "$4" ] && break
  xdotool key --window "$id" "$6" 2>/dev/null
  for j in $(seq 20); do [ -s "$4" ] && break; sleep 0.05; done
done
wait $probe
)sh";
        /* A private X server on a free display (-displayfd), so runs in
         * parallel never answer each other's boxes. */
        const std::string run = "VELK_BOX_PROBE='" + report + "' VELK_BOX_KIND=" + c.Kind +
                                " SDL_VIDEODRIVER=x11 timeout 60 sh '" + script + "' '" +
                                OwnExecutableFile() + "' '" + log + "' '" + dir + "/display' '" +
                                report + "' '" + c.Title + "' " + c.Key + " > '" + dir +
                                "/driver.log' 2>&1";
        const int status = std::system(run.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "status " << status << "\n"
            << testtools::ReadFile(dir + "/driver.log") << testtools::ReadFile(log);
        // A zero status shows only that the probe ended well; the report shows which answer the
        // box returned.
        EXPECT_EQ(testtools::ReadFile(report), c.Report);
    }
}

} // namespace
} // namespace velk

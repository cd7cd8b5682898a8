/* The command line from stored line and arguments to settings and names. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "velkplay/command_line.h"
#include "velkplay/stored_line.h"

namespace velk {
namespace {

// The parser puts this size into ScreenWidth and ScreenHeight; a /D mode from the table replaces
// it with the mode's own.
constexpr int32_t kDesktopW = 1920, kDesktopH = 1080;

struct Parsed {
    LineStatus Status;
    PlayerSettings Settings;
    std::vector<std::string> Names;
};

// The profile callback takes a context pointer, but Parse passes none, so the text travels through
// this global, set on each call.
std::string g_quickPlay;
std::string QuickPlay(void *) {
    return g_quickPlay;
}

// Runs the whole path: arguments and stored line become one buffer, ParseSwitches takes the
// switches out of it, and NameList reads what is left as names. args is a copy, as the program
// name is put in front.
Parsed Parse(const std::string &stored, std::vector<std::string> args,
             const std::string &quick = "") {
    args.insert(args.begin(), "velkplay");
    // argv points into the strings of args, so args must not change from here on.
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    g_quickPlay = quick;
    Parsed p{LineStatus::Ok, {}, {}};
    std::string buffer;
    p.Status = BuildCommandLine(stored, int(argv.size()), argv.data(), buffer);
    // A line that can't be built leaves default settings and no names.
    if (p.Status != LineStatus::Ok) return p;
    p.Status = ParseSwitches(buffer, p.Settings, kDesktopW, kDesktopH, QuickPlay);
    NameList names{buffer, {}};
    for (std::string n; names.Take(n);) p.Names.push_back(n);
    return p;
}

// The screen size is what a line without switches changes, since the parser stores the desktop's
// size there.
PlayerSettings Defaults() {
    PlayerSettings s;
    s.ScreenWidth = kDesktopW;
    s.ScreenHeight = kDesktopH;
    return s;
}

struct SwitchCase {
    std::vector<std::string> Args;
    std::function<void(PlayerSettings &)> Expect; /* changes from the defaults */
};

TEST(CommandLineSwitches, EverySwitchSetsItsFieldsAndNothingElse) {
    // In /A the hundreds choose Grayscale and the rest the scale mode: 105 is Grayscale with mode
    // 5, 9 is held to 7, and 203 is mode 3 without Grayscale.
    const std::vector<SwitchCase> cases = {
        {{}, [](PlayerSettings &) {}},
        {{"/L"}, [](PlayerSettings &s) { s.LoopCount = 0; }},
        {{"/L3"}, [](PlayerSettings &s) { s.LoopCount = 3; }},
        {{"/#4711"}, [](PlayerSettings &s) { s.ParentWindow = 4711; }},
        {{"/F"},
         [](PlayerSettings &s) {
             s.RateNumerator = s.RateDenominator = 0;
             s.OpenFlagsSetting = UseFrameRate;
         }},
        {{"/F29.97"},
         [](PlayerSettings &s) {
             // The digits after the point set the denominator: 29.97 is 2997/100.
             s.RateNumerator = 2997;
             s.RateDenominator = 100;
             s.OpenFlagsSetting = UseFrameRate;
         }},
        {{"/F30;1.001"},
         [](PlayerSettings &s) {
             // The number after ";" divides: 30 / 1.001 is 30000/1001.
             s.RateNumerator = 30000;
             s.RateDenominator = 1001;
             s.OpenFlagsSetting = UseFrameRate;
         }},
        {{"/F2.50"},
         [](PlayerSettings &s) {
             // 250/100, reduced to lowest terms.
             s.RateNumerator = 5;
             s.RateDenominator = 2;
             s.OpenFlagsSetting = UseFrameRate;
         }},
        {{"/F-30;-2"},
         [](PlayerSettings &s) {
             // The two minus signs cancel, and 30/2 reduces to 15/1.
             s.RateNumerator = 15;
             s.RateDenominator = 1;
             s.OpenFlagsSetting = UseFrameRate;
         }},
        {{"/F12;-0.5"},
         [](PlayerSettings &s) {
             // 12 / -0.5 is -24; the sign ends up in the numerator, and the denominator stays
             // positive.
             s.RateNumerator = -24;
             s.RateDenominator = 1;
             s.OpenFlagsSetting = UseFrameRate;
         }},
        /* -1 leaves the rate unset, so the flag is not added. */
        {{"/F-1"},
         [](PlayerSettings &s) {
             s.RateNumerator = -1;
             s.RateDenominator = 1;
         }},
        {{"/T2"},
         [](PlayerSettings &s) {
             s.SoundTrack = 2;
             s.OpenFlagsSetting = UseTracks;
         }},
        {{"/T0"}, [](PlayerSettings &) {}},
        {{"/M150000"},
         [](PlayerSettings &s) {
             s.ReadRate = 150000;
             s.OpenFlagsSetting = UseReadRate;
         }},
        {{"/E0"},
         [](PlayerSettings &s) {
             // Zero is a request of its own and sets the flag; /E-1 below changes nothing.
             s.BufferRequest = 0;
             s.OpenFlagsSetting = UseReadBufferSize;
         }},
        {{"/E-1"}, [](PlayerSettings &) {}},
        {{"/U7"}, [](PlayerSettings &s) { s.DisabledControls = 7; }},
        {{"/I1"}, [](PlayerSettings &s) { s.WindowStyle = 1; }},
        {{"/I102"},
         [](PlayerSettings &s) {
             // 100 stands for always on top, the rest is the style: 102 is style 2 on top.
             s.WindowStyle = 2;
             s.AlwaysOnTop = true;
         }},
        {{"/Z"}, [](PlayerSettings &s) { s.UseWaveOut = true; }},
        {{"/S"}, [](PlayerSettings &s) { s.ShowSummary = true; }},
        {{"/Q"}, [](PlayerSettings &s) { s.ShowStatistics = true; }},
        {{"/J"}, [](PlayerSettings &s) { s.IgnoreFocus = true; }},
        {{"/I101", "/R"},
         [](PlayerSettings &s) {
             // /I101 alone would ask for style 1; /R raises it to 2 and leaves AlwaysOnTop as /I
             // set it.
             s.BlackBackground = true;
             s.WindowStyle = 2;
             s.AlwaysOnTop = true;
         }},
        {{"/C"}, [](PlayerSettings &s) { s.HideCursor = true; }},
        {{"/N", "/G", "/P", "/K"},
         [](PlayerSettings &s) {
             s.OpenFlagsSetting = NeverSkip | NoInitialFill | Preload | NoThreads;
         }},
        {{"/A105"},
         [](PlayerSettings &s) { s.OpenFlagsSetting = Grayscale | 5u << ScaleModeShift; }},
        {{"/A9"}, [](PlayerSettings &s) { s.OpenFlagsSetting = 7u << ScaleModeShift; }},
        {{"/A203"}, [](PlayerSettings &s) { s.OpenFlagsSetting = 3u << ScaleModeShift; }},
        {{"/X-10", "/Y20"},
         [](PlayerSettings &s) {
             s.PosX = -10;
             s.PosY = 20;
         }},
        {{"/W-2"},
         [](PlayerSettings &s) {
             // The factor is kept as given, because it can be applied only once a movie's size is
             // known.
             s.WidthNumerator = -2;
             s.WidthDenominator = 1;
         }},
        {{"/W640", "/H1.5"},
         [](PlayerSettings &s) {
             s.WidthNumerator = 640;
             s.WidthDenominator = 1;
             s.HeightNumerator = 3;
             s.HeightDenominator = 2;
         }},
        {{"/D508"},
         [](PlayerSettings &s) {
             // /D splits into hundreds for the depth and the rest for the size: 508 is size 8,
             // 640x480, with depth code 2. ScreenWidth and ScreenHeight follow, so that full
             // screen means the mode's size, not the desktop's.
             s.DisplayFlags = DisplayChangeMode;
             s.ScreenWidth = s.ModeWidth = 640;
             s.ScreenHeight = s.ModeHeight = 480;
             s.ModeDepth = 2;
         }},
        {{"/D13"},
         [](PlayerSettings &s) {
             // No hundreds: size 13 with a depth of 16.
             s.DisplayFlags = DisplayChangeMode;
             s.ScreenWidth = s.ModeWidth = 1280;
             s.ScreenHeight = s.ModeHeight = 1024;
             s.ModeDepth = 16;
         }},
        {{"/D601"},
         [](PlayerSettings &s) {
             s.DisplayFlags = DisplayChangeMode;
             s.ScreenWidth = s.ModeWidth = 320;
             s.ScreenHeight = s.ModeHeight = 200;
             s.ModeDepth = 3;
         }},
        /* Outside the tables: taken from the line, but no mode request. */
        {{"/D14"}, [](PlayerSettings &) {}},
        {{"/D100"}, [](PlayerSettings &) {}},
        {{"/D701"}, [](PlayerSettings &) {}},
        {{"/B2"}, [](PlayerSettings &s) { s.DisplayFlags = 2; }},
        {{"/B11"}, [](PlayerSettings &) {}},
        /* Letters match without regard to case; several switches in one
         * argument; the dash form. */
        {{"/s/q"},
         [](PlayerSettings &s) {
             s.ShowSummary = true;
             s.ShowStatistics = true;
         }},
        {{"-S", "-L3", "-p/k"},
         [](PlayerSettings &s) {
             s.ShowSummary = true;
             s.LoopCount = 3;
             s.OpenFlagsSetting = Preload | NoThreads;
         }},
    };
    for (const SwitchCase &c : cases) {
        std::vector<std::string> args = c.Args;
        // A line of switches alone is unusable, so a name is needed to get a status of Ok. It also
        // shows that no part of a switch is left over as a name.
        args.push_back("movie.vlk");
        const Parsed p = Parse("", args);
        std::string line;
        for (const std::string &a : c.Args) line += a + " ";
        SCOPED_TRACE(line);
        ASSERT_EQ(p.Status, LineStatus::Ok);
        // Comparing whole settings, not single fields, catches a switch that changes something it
        // should not. Expect edits the defaults, so a case names just its own fields.
        PlayerSettings want = Defaults();
        c.Expect(want);
        EXPECT_TRUE(p.Settings == want);
        EXPECT_EQ(p.Names, std::vector<std::string>{"movie.vlk"});
    }
}

// A switch is taken from the line once. What is left over, be it a repeat, an unknown letter or a
// switch without its number, makes the line unusable. --help and --version are answered ahead of
// that, unless they follow "--".
TEST(CommandLineSwitches, UnusableLinesShowTheHelp) {
    struct Case {
        std::string Stored;
        std::vector<std::string> Args;
        LineStatus Want;
    };
    const std::vector<Case> cases = {
        {"", {}, LineStatus::Unusable},                /* nothing at all */
        {"", {"/S", "/L3"}, LineStatus::Unusable},     /* switches but no name */
        {"", {"/p", "/p", "m"}, LineStatus::Unusable}, /* second /p is left */
        {"", {"/P/p", "m"}, LineStatus::Unusable},     /* in one argument too */
        {"", {"/L", "/L2", "m"}, LineStatus::Unusable},
        {"/V :100", {}, LineStatus::Unusable},   /* unknown switch (stored) */
        {"/W :100", {}, LineStatus::Unusable},   /* /W needs a number */
        {"/SQ :100", {}, LineStatus::Unusable},  /* not a flag */
        {"", {"-V", "m"}, LineStatus::Unusable}, /* unknown dash option */
        {"", {"-h"}, LineStatus::Unusable},
        {"", {"--help", "-V"}, LineStatus::ShowHelp},
        {"", {"m", "--version"}, LineStatus::ShowVersion},
        {"", {"--", "--help"}, LineStatus::Ok}, /* after -- only names */
        {"", {"say \"hi\".vlk"}, LineStatus::QuoteInName},
        {"", {std::string(CommandBufferCapacity, 'a')}, LineStatus::TooLong},
    };
    for (const Case &c : cases) {
        std::string line = c.Stored + " |";
        for (const std::string &a : c.Args) line += " " + a.substr(0, 40);
        SCOPED_TRACE(line);
        EXPECT_EQ(Parse(c.Stored, c.Args).Status, c.Want);
    }
}

TEST(CommandLineSwitches, ArgumentsThatAreNotSwitchesAreNames) {
    /* A path full of slashes and switch letters, a name with spaces, a word
     * that only looks like a switch, and everything after "--". */
    const Parsed p = Parse("", {"/home/sam/S/intro.vlk", "/S", "my movie.vlk", "/Lx", "--", "-S"});
    ASSERT_EQ(p.Status, LineStatus::Ok);
    EXPECT_TRUE(p.Settings.ShowSummary);
    // /Lx is not a switch at all, so its L must not count as /L, which would set 0.
    EXPECT_EQ(p.Settings.LoopCount, 1u);
    EXPECT_EQ(p.Names,
              (std::vector<std::string>{"/home/sam/S/intro.vlk", "my movie.vlk", "/Lx", "-S"}));
}

TEST(CommandLineSwitches, LineLengthLimit) {
    /* Exactly full is fine; one more character is refused. */
    const std::string stored = ":1";
    // Joining costs 3 characters beyond the two texts, so this name fills the buffer to its last
    // place.
    const std::string fits(CommandBufferCapacity - stored.size() - 3, 'n');
    EXPECT_EQ(Parse(stored, {fits}).Status, LineStatus::Ok);
    EXPECT_EQ(Parse(stored, {fits + "n"}).Status, LineStatus::TooLong);
    /* The profile text counts too. */
    EXPECT_EQ(Parse(stored, {"/!", fits.substr(4)}, "/S").Status, LineStatus::Ok);
    // The name gave up four characters to make room for "/!" and the profile; " /Q" adds three
    // more, and those no longer fit.
    EXPECT_EQ(Parse(stored, {"/!", fits.substr(4)}, "/S /Q").Status, LineStatus::TooLong);
}

TEST(CommandLineSwitches, ProfileTextIsTakenLikeTheLine) {
    const Parsed p = Parse("", {"/!", "a.vlk"}, "/S \"b c.vlk\" /L2");
    ASSERT_EQ(p.Status, LineStatus::Ok);
    EXPECT_TRUE(p.Settings.ShowSummary);
    EXPECT_EQ(p.Settings.LoopCount, 2u);
    // Profile text comes after the arguments, so its names follow theirs.
    EXPECT_EQ(p.Names, (std::vector<std::string>{"a.vlk", "b c.vlk"}));
    /* Without /! the profile is not read. */
    EXPECT_FALSE(Parse("", {"a.vlk"}, "/S").Settings.ShowSummary);
    /* Over 256 characters: the rest is cut off. */
    const Parsed cut = Parse("", {"/!"}, std::string(256, 'x') + " /S");
    ASSERT_EQ(cut.Status, LineStatus::Ok);
    // The 256 letters use up the limit, so " /S" is lost and the name survives whole.
    EXPECT_FALSE(cut.Settings.ShowSummary);
    EXPECT_EQ(cut.Names, std::vector<std::string>{std::string(256, 'x')});
}

TEST(CommandLineNegation, CancelsStoredSwitches) {
    const Parsed p = Parse(":141824 /p /a5 /d508", {"/-d"});
    ASSERT_EQ(p.Status, LineStatus::Ok);
    PlayerSettings want = Defaults();
    // /-d cancels /d508 alone; /p and /a5 stay. Equality with the defaults also shows that the
    // screen size is the desktop's again, not 640x480.
    want.OpenFlagsSetting = Preload | 5u << ScaleModeShift;
    EXPECT_TRUE(p.Settings == want);
    EXPECT_EQ(p.Names, std::vector<std::string>{":141824"});

    /* Without the negation the stored mode is used. */
    EXPECT_EQ(Parse(":141824 /p /a5 /d508", {}).Settings.DisplayFlags, DisplayChangeMode);
}

TEST(CommandLineNegation, Rules) {
    struct Case {
        std::string Line;
        // The spaces around a removed switch stay, so Rest has to match blank for blank: ":1 /S /s
        // /Q /-S" leaves three between ":1" and "/Q".
        std::string Rest; /* buffer after the negations */
    };
    const std::vector<Case> cases = {
        /* Every earlier switch of the letter, in either case, goes. */
        {":1 /S /s /Q /-S", ":1   /Q "},
        /* A later one stays. */
        {"/S :1 /-s /S", " :1  /S"},
        /* Values run to the next space or "/", or through a closing quote. */
        {"/X12/Y3 :1 /-x", "/Y3 :1 "},
        {"/X\"1 2\" :1 /-x", " :1 "},
        /* Quoted names are never touched, nor does a quoted /- count. */
        {"\"/d508 x.vlk\" /d508 /-d", "\"/d508 x.vlk\"  "},
        {"/d508 \"/-d\"", "/d508 \"/-d\""},
        /* A trailing "/-" ends the buffer; one before a non-letter stays. */
        {":1 /S /-", ":1 /S "},
        {":1 /-1", ":1 /-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Line);
        std::string b = c.Line;
        ApplyNegations(b);
        EXPECT_EQ(b, c.Rest);
    }
}

TEST(CommandLineNames, TakenFromTheFront) {
    // The literal is split after \x01 because an f right behind it would be read as another hex
    // digit. Control characters and commas separate names like blanks do, blanks just inside the
    // quotes are trimmed, and an open quote runs to the end of the buffer.
    NameList names{"  \"a b.vlk\" c.vlk , d\t\"  e.vlk  \"\x01"
                   "f \"unterminated x",
                   {}};
    std::vector<std::string> got;
    for (std::string n; names.Take(n);) got.push_back(n);
    EXPECT_EQ(got,
              (std::vector<std::string>{"a b.vlk", "c.vlk", "d", "e.vlk", "f", "unterminated x"}));
    EXPECT_FALSE(names.HasMore());
}

TEST(CommandLineNames, SeveralNamesLoopTheList) {
    struct Case {
        std::vector<std::string> Args;
        uint32_t Loop, ListLoop;
    };
    const std::vector<Case> cases = {
        {{"a", "/L2"}, 2, 1},
        {{"a", "b", "/L2"}, 1, 2},
        {{"a", "b", "/L"}, 1, 0},
        {{"a", "b"}, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Args.size());
        Parsed p = Parse("", c.Args);
        ASSERT_EQ(p.Status, LineStatus::Ok);
        std::string buffer;
        // Parse has used up its own list, so the names are quoted again to build a new one.
        for (const std::string &n : p.Names) buffer += "\"" + n + "\" ";
        NameList names{buffer, {}};
        std::string first;
        // With one name /L counts for that movie. With more, TakeFirstName moves the count to
        // ListLoopCount and sets LoopCount to 1, so it changes the settings it is given.
        ASSERT_TRUE(TakeFirstName(names, p.Settings, first));
        EXPECT_EQ(first, "a");
        EXPECT_EQ(p.Settings.LoopCount, c.Loop);
        EXPECT_EQ(p.Settings.ListLoopCount, c.ListLoop);
    }
    /* The saved copy repeats the whole list. */
    NameList names{"\"a\" \"b\"", {}};
    PlayerSettings s;
    std::string n;
    ASSERT_TRUE(TakeFirstName(names, s, n));
    ASSERT_TRUE(names.Take(n));
    EXPECT_EQ(n, "b");
    EXPECT_FALSE(names.Take(n));
    // TakeFirstName saves the list before taking from it, so Restore brings back the first name as
    // well.
    names.Restore();
    ASSERT_TRUE(names.Take(n));
    EXPECT_EQ(n, "a");
}

TEST(CommandLineHelp, Layout) {
    const std::string &h = HelpText();
    std::vector<std::string> lines;
    for (size_t at = 0; at < h.size();) {
        const size_t end = h.find('\n', at);
        // Fatal, because npos + 1 is 0 and the loop would start again from the front.
        ASSERT_NE(end, std::string::npos) << "every line ends with a line break";
        lines.push_back(h.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines[0], "VelkPlay V 1.5r");
    EXPECT_EQ(lines[1], "  SYNTAX: VelkPlay <Velk1 Velk2 ...> [/Switches]:");
    std::vector<std::string> forms;
    for (size_t i = 2; i < lines.size(); i++) {
        const std::string &l = lines[i];
        if (l == "  KEYS:") break;                   /* the player's keys follow the switches */
        if (l.rfind("    \t    ", 0) == 0) continue; /* continuation */
        ASSERT_EQ(l.rfind("    /", 0), 0u) << l;
        const size_t tab = l.find("\t- ");
        ASSERT_NE(tab, std::string::npos) << l;
        // Cuts out the form between the four leading blanks and the tab, so the line for the width
        // gives "/W#.#".
        forms.push_back(l.substr(4, tab - 4));
    }
    // /#, /! and /- are accepted on the line but are not in this list.
    EXPECT_EQ(forms, (std::vector<std::string>{"/P",   "/L##", "/F#.#", "/T##",  "/Z",   "/S",
                                               "/X##", "/Y##", "/W#.#", "/H#.#", "/R",   "/C",
                                               "/M##", "/E##", "/G",    "/K",    "/U##", "/N",
                                               "/Q",   "/J",   "/I#",   "/A##",  "/D##", "/B##"}));
    EXPECT_NE(h.find("    /W#.#\t- Stretch to this width in pixels (can be slow). Use negative "
                     "numbers for\n    \t    scaling (i.e. for 2x, use '/w-2').  For full "
                     "screen, use -1 ('/w-1').\n"),
              std::string::npos);
    EXPECT_NE(h.find("    \t    and 600 for true-color only (32, then 24).\n    /B##\t- "),
              std::string::npos);
    // The switches end with /B's last line; the player's keys follow them.
    EXPECT_NE(h.find("    \t    10=DirectDraw RGB system memory off-screen.\n  KEYS:\n"
                     "    Space\t- "),
              std::string::npos);
}

TEST(CommandLineSwitches, SwitchElements) {
    // The whole argument must be made of complete switches, one or several. /L and /F may stand
    // bare.
    for (const char *yes : {"/S", "/L3", "/L", "/F", "/F29.97", "/F30;1.001", "/-d", "/!", "/p/s",
                            "/W-2", "/#5", "/E-1", "/f/l2/-x"})
        EXPECT_TRUE(IsSwitchElement(yes)) << yes;
    // One bad part spoils the argument: /W, /X and /# lack their number, "/L3x" and "/F1;2x" have
    // a letter too many, and /- needs a letter after it. This is what keeps a path such as
    // /home/sam/S/intro.vlk a name.
    for (const char *no : {"", "/", "S", "/V", "/W", "/X", "/S.", "/SQ", "/L3x", "/-", "/-1",
                           "/S /Q", "/home/sam/S/intro.vlk", "/F1;2x", "/#"})
        EXPECT_FALSE(IsSwitchElement(no)) << no;
}

} // namespace
} // namespace velk

namespace velk {
namespace {

TEST(CommandLineStart, ExitDecisionsAndWhatIsPrinted) {
    unsetenv("DISPLAY"); /* no help box */
    unsetenv("WAYLAND_DISPLAY");
    struct Case {
        std::vector<std::string> Args;
        bool Play;
        int Exit;
        std::string Out, Err;
    };
    const std::string tooLong(CommandBufferCapacity, 'a');
    // Help that was asked for goes to stdout with status 0; the same text goes to stderr with
    // status 1 when the line is unusable.
    const std::vector<Case> cases = {
        {{"--help"}, false, 0, HelpText(), ""},
        {{"/S", "--version"}, false, 0, "VelkPlay V 1.5r\n", ""},
        {{}, false, 1, "", HelpText()},
        {{"/p", "/p", "m"}, false, 1, "", HelpText()},
        {{"-x", "m"}, false, 1, "", "velkplay: unknown option '-x'\n" + HelpText()},
        {{tooLong}, false, 1, "", "velkplay: Command line too long.\n"},
        {{"a\"b"}, false, 1, "", "velkplay: a movie name cannot contain a double quote: a\"b\n"},
        {{"/S", "m.vlk"}, true, -1, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Args.empty() ? "(none)" : c.Args[0].substr(0, 20));
        std::vector<const char *> argv{"velkplay"};
        for (const std::string &a : c.Args) argv.push_back(a.c_str());
        PlayerSettings s;
        NameList names;
        // Starts at -1 so that the last case can show that a line to be played leaves the exit
        // code alone.
        int exitCode = -1;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool play =
            StartCommandLine(int(argv.size()), argv.data(), 800, 600, s, names, &exitCode);
        const std::string out = testing::internal::GetCapturedStdout();
        // Both captures end before the first EXPECT, so that failure messages are not swallowed by
        // them.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(play, c.Play);
        EXPECT_EQ(exitCode, c.Exit);
        EXPECT_EQ(out, c.Out);
        EXPECT_EQ(err, c.Err);
        if (play) {
            EXPECT_TRUE(s.ShowSummary);
            EXPECT_EQ(s.ScreenWidth, 800);
            std::string name;
            ASSERT_TRUE(names.Take(name));
            EXPECT_EQ(name, "m.vlk");
        }
    }
    /* A fresh build stores no line. */
    EXPECT_EQ(LoadStoredLine(), "");
}

} // namespace
} // namespace velk

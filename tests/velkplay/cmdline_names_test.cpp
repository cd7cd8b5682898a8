/* Name forms, opening movies by name, per-movie presets and display sizes. */
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/movie_fixture.h"
#include "velkplay/command_line.h"
#include "velkplay/movie_names.h"
#include "velkplay/player_settings.h"

namespace velk {
namespace {

using test::Bytes;
using test::MovieFixture;
using test::TempFile;

// Every open below adds these flags; the preset test ORs them onto those the switches set, so both
// apply.
constexpr uint32_t kLight = NoThreads | NoInitialFill;

// Counts entries, not descriptors: ".", ".." and the one opendir itself uses are in it. That
// surplus is the same on each call, so results are good for comparing with each other, not as a
// number.
int OpenDescriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) n++;
        closedir(d);
    }
    return n;
}

MovieFixture ThreeFrames() {
    MovieFixture f;
    f.AddFrames(3, 40);
    return f;
}

TEST(MovieNames, Forms) {
    struct Case {
        const char *Name;
        NameForm Form;
        const char *Path;
        uint64_t Offset;
    };
    // Names are judged by their text; none of these files need exist. ".vlk" is added when the
    // last path part has no dot, so the dot in "/home/x.y/movie" doesn't count. An offset must be
    // all digits and, in the "|" form, have a path before it. The last "|" splits: "x|1|2" is
    // "x|1" at 2.
    const Case cases[] = {
        {"movie", NameForm::File, "movie.vlk", 0},
        {"movie.vlk", NameForm::File, "movie.vlk", 0},
        {"clip.mov", NameForm::File, "clip.mov", 0},
        {"/home/x.y/movie", NameForm::File, "/home/x.y/movie.vlk", 0},
        {"dir/.hidden", NameForm::File, "dir/.hidden", 0},
        {"my movie", NameForm::File, "my movie.vlk", 0},
        {":141824", NameForm::OwnExecutable, "/proc/self/exe", 141824},
        {":0", NameForm::OwnExecutable, "/proc/self/exe", 0},
        {":12a", NameForm::File, ":12a.vlk", 0},
        {":", NameForm::File, ":.vlk", 0},
        {"a.bin|512", NameForm::EmbeddedInFile, "a.bin", 512},
        {"x|1|2", NameForm::EmbeddedInFile, "x|1", 2},
        {"a|b", NameForm::File, "a|b.vlk", 0},
        {"a|", NameForm::File, "a|.vlk", 0},
        {"|5", NameForm::File, "|5.vlk", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const MovieSource s = ClassifyName(c.Name);
        EXPECT_EQ(s.Form, c.Form);
        EXPECT_EQ(s.Path, c.Path);
        EXPECT_EQ(s.Offset, c.Offset);
    }
}

TEST(MovieNames, OpensEveryFormAtItsOffset) {
    const MovieFixture f = ThreeFrames();
    const Bytes movie = f.Build();
    const Bytes prefix(1000, 0x5A);
    TempFile plain(movie), embedded(movie, prefix);
    const std::string plainPath = plain.Path();
    // Drops the four characters of ".vlk", which the temporary file's name has to end in.
    const std::string withoutExtension = plainPath.substr(0, plainPath.size() - 4);

    const char *saved = OwnExecutablePath;
    // The ":" form opens the file this global names, so pointing it at the fixture makes the
    // fixture play the part of the program's own file. It must be put back for later tests.
    OwnExecutablePath = embedded.Path();
    const int fds = OpenDescriptors();
    struct Case {
        std::string Name;
        // Embedded movies are opened through a descriptor that OpenedMovie keeps in File; movies
        // opened by path leave File negative.
        bool OwnsFile;
    };
    const Case cases[] = {
        {plainPath, false},
        {withoutExtension, false}, /* ".vlk" is added */
        {std::string(embedded.Path()) + "|1000", true},
        {":1000", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        OpenedMovie o;
        ASSERT_TRUE(OpenNamedMovie(ClassifyName(c.Name), kLight, o)) << o.Message;
        EXPECT_EQ(o.Loaded->FrameCount, 3u);
        EXPECT_EQ(o.File >= 0, c.OwnsFile);
        EXPECT_EQ(bool(o.Loaded->Flags & FromHandle), c.OwnsFile);
        // The open has already loaded frame 1, and the sizes must agree before memcmp reads that
        // many bytes. Frame numbers start at 1, so GotoFrame 3 compares with Packets[2].
        ASSERT_EQ(o.Loaded->FrameDataSize, f.Packets[0].size());
        EXPECT_EQ(std::memcmp(o.Loaded->FrameData, f.Packets[0].data(), f.Packets[0].size()), 0);
        GotoFrame(o.Loaded, 3);
        EXPECT_EQ(std::memcmp(o.Loaded->FrameData, f.Packets[2].data(), f.Packets[2].size()), 0);
        CloseNamedMovie(o);
        EXPECT_EQ(o.Loaded, nullptr);
        EXPECT_EQ(OpenDescriptors(), fds) << "the file is closed with the movie";
    }
    OwnExecutablePath = saved;
}

TEST(MovieNames, FailuresSayWhyAndLeaveNothingOpen) {
    const Bytes movie = ThreeFrames().Build();
    TempFile embedded(movie, Bytes(1000, 0x5A));
    // The dot in ".missing" keeps ".vlk" from being added.
    const std::string missing = std::string(embedded.Path()) + ".missing";
    const char *saved = OwnExecutablePath;
    const int fds = OpenDescriptors();
    struct Case {
        std::string Name;
        const char *Exe; /* OwnExecutablePath for the case */
        const char *Message;
        const char *Reason; /* "" = none */
    };
    // The missing files fail at the open itself; the "Not a Velk file." cases fail after it, and
    // there the file must be closed again. The long offset is more than 64 bits can hold, and
    // "|999" is one byte before the movie.
    const Case cases[] = {
        {missing, saved, "Error opening file.", "No such file or directory"},
        {missing + "|1000", saved, "Error opening file.", "No such file or directory"},
        {":1000", missing.c_str(), "Error opening EXE file.", "No such file or directory"},
        {":99999999999999999999999", embedded.Path(), "Error opening EXE file.",
         "offset out of range"},
        {std::string(embedded.Path()) + "|999", saved, "Not a Velk file.", ""},
        {":5000", embedded.Path(), "Not a Velk file.", ""},
        {std::string(embedded.Path()), saved, "Not a Velk file.", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        OwnExecutablePath = c.Exe;
        OpenedMovie o;
        EXPECT_FALSE(OpenNamedMovie(ClassifyName(c.Name), kLight, o));
        EXPECT_EQ(o.Loaded, nullptr);
        // No CloseNamedMovie follows: a failed open has to release the file itself.
        EXPECT_EQ(o.File, -1);
        EXPECT_EQ(o.Message, c.Message);
        EXPECT_EQ(o.Reason, c.Reason);
        EXPECT_EQ(OpenDescriptors(), fds);
    }
    OwnExecutablePath = saved;
    OpenedMovie o;
    o.Message = "Error opening file.";
    o.Reason = "No such file or directory";
    EXPECT_EQ(DescribeOpenError("a.vlk", o),
              "a.vlk: Error opening file. (No such file or directory)");
}

TEST(MoviePresets, RateSwitchReachesTheOpen) {
    TempFile file(ThreeFrames().Build());
    struct Case {
        const char *Switch;
        uint32_t Num, Den;
    };
    // Without a switch the movie's own 30/1 stays. A rate becomes a reduced fraction: 12.5 is 25/2
    // and 30;1.001 is 30000/1001.
    const Case cases[] = {
        {"", 30, 1}, {"/F12.5", 25, 2}, {"/F", 0, 0}, {"/F30;1.001", 30000, 1001}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Switch);
        // The quotes keep the slashes of the path from being read as switches.
        std::string line = std::string(c.Switch) + " \"" + file.Path() + "\"";
        PlayerSettings s;
        ASSERT_EQ(ParseSwitches(line, s, 640, 480), LineStatus::Ok);
        ApplyMoviePresets(s);
        OpenedMovie o;
        ASSERT_TRUE(OpenNamedMovie(ClassifyName(file.Path()), s.OpenFlagsSetting | kLight, o));
        EXPECT_EQ(o.Loaded->FrameRateNumerator, c.Num);
        EXPECT_EQ(o.Loaded->FrameRateDenominator, c.Den);
        CloseNamedMovie(o);
    }
}

TEST(DisplaySize, ResolvedPerMovie) {
    // W and H are the units of the stretch codes in Flags. In the table 1 is a shrink by a factor
    // that is not whole and 2 by a whole one; 4 is an enlargement by a factor that is not whole
    // and 8 by a whole one. Full screen is 1920 / 320 = 6, so 8 * W, and 1080 / 240 = 4.5, so 4 *
    // H.
    constexpr uint32_t W = DisplayWidthBase, H = DisplayHeightBase;
    struct Case {
        // A negative number is a factor and ";" divides: /W-3;2 on 320 gives 480. -1 alone is full
        // screen. /W1;2 is half a pixel and comes out as 1.
        const char *Line;
        uint32_t FileMode; /* ScaleMode the movie was opened with */
        uint32_t MovieH;   /* movie Height (doubled by FileMode 1) */
        uint32_t Width, Height, Flags;
        uint32_t Mode, NewWidth, NewHeight; /* the movie afterwards */
    };
    /* Movies are 320 wide; 240 high unless doubled. Desktop 1920x1080. */
    const Case cases[] = {
        {"", 0, 240, 320, 240, 0, 0, 320, 240},
        /* Exact doublings become the engine's doubling. */
        {"/W-2", 0, 240, 640, 240, 0, 3, 640, 240},
        {"/H-2", 0, 240, 320, 480, 0, 1, 320, 480},
        {"/W-2 /H-2", 0, 240, 640, 480, 0, 4, 640, 480},
        {"/W640 /H480", 0, 240, 640, 480, 0, 4, 640, 480},
        /* Not when the movie already has a mode: then it is a stretch. */
        {"/W-2", 1, 480, 640, 480, 8 * W, 1, 320, 480},
        {"/W-2 /H-2 /B2", 1, 480, 640, 960, 2 | 8 * W | 8 * H, 1, 320, 480},
        /* Full screen: the desktop, or the /D mode's size. */
        {"/W-1 /H-1", 0, 240, 1920, 1080, 8 * W | 4 * H, 0, 320, 240},
        {"/W-1 /H-1 /D508", 0, 240, 640, 480, DisplayChangeMode, 4, 640, 480},
        {"/W-1 /H-1 /D409", 0, 240, 800, 600, DisplayChangeMode | 4 * W | 4 * H, 0, 320, 240},
        /* Shrinks, and factors that are not whole. */
        {"/W160 /H80", 0, 240, 160, 80, 2 * W | 2 * H, 0, 320, 240},
        {"/W100 /H-1;2", 0, 240, 100, 120, W | 2 * H, 0, 320, 240},
        {"/W-3;2", 0, 240, 480, 240, 4 * W, 0, 320, 240},
        {"/W1;2", 0, 240, 1, 240, 2 * W, 0, 320, 240},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Line);
        std::string line = std::string(c.Line) + " m";
        PlayerSettings s;
        ASSERT_EQ(ParseSwitches(line, s, 1920, 1080), LineStatus::Ok);
        Movie movie{};
        movie.Width = 320;
        movie.Height = c.MovieH;
        movie.Flags = c.FileMode << ScaleModeShift;
        // The call changes the movie too: an exact doubling goes into its scale mode and size,
        // with no stretch flag. Mode 3 doubles the width, 1 the height, 4 both. Hence a new Movie
        // for each case.
        const DisplaySize d = ResolveDisplaySize(s, &movie);
        EXPECT_EQ(d.Width, c.Width);
        EXPECT_EQ(d.Height, c.Height);
        EXPECT_EQ(d.Flags, c.Flags);
        EXPECT_EQ((movie.Flags & ScaleModeMask) >> ScaleModeShift, c.Mode);
        EXPECT_EQ(movie.Width, c.NewWidth);
        EXPECT_EQ(movie.Height, c.NewHeight);
        /* The settings' own flags never collect a movie's stretch bits. */
        EXPECT_EQ(s.DisplayFlags & DisplayStretchMask, 0u);
    }
}

} // namespace
} // namespace velk

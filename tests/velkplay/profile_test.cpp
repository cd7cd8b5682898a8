/* The user's profile: where it lives, reading, atomic rewriting. */
#include "velkplay/profile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace velk {
namespace {

// Checks reading and rewriting of the user's profile against real files. SetUp gives each test a
// fresh temporary directory and points XDG_CONFIG_HOME at it, so the profile functions work there
// and not on the user's own settings; TearDown removes it. Put and Get move raw bytes past the
// profile functions, which lets a test plant damaged content and compare the result byte for byte,
// while Read goes through ReadProfileString.
class Profile : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/velk_profile_XXXXXX";
        // mkdtemp writes the chosen name over the X's, so tmpl must be a writable array and dir_
        // can be copied only after the call.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        // The velk directory below dir_ is not made here: a first write has to create it.
        path_ = dir_ + "/velk/profile.ini";
    }
    void TearDown() override {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void Put(const std::string &text) {
        // The result is ignored because a second Put in one test finds the directory already
        // there.
        mkdir((dir_ + "/velk").c_str(), 0700);
        std::ofstream(path_, std::ios::binary) << text;
    }
    std::string Get() const { return testtools::ReadFile(path_); }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        if (DIR *d = opendir((dir_ + "/velk").c_str())) {
            // Skipping names with a leading dot takes out "." and "..". A missing directory gives
            // an empty list.
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    // "default" marks a value that was not found, so a test can tell it from a stored one.
    std::string Read(const char *key, size_t max = 256) {
        return ReadProfileString(ProfileSection, key, "default", max);
    }

    std::string dir_, path_;
};

TEST_F(Profile, Location) {
    EXPECT_EQ(ProfilePath(), path_);
    setenv("XDG_CONFIG_HOME", "relative/dir", 1); /* not absolute: ignored */
    // A known HOME lets the fallback path be written out in full, both for a relative
    // XDG_CONFIG_HOME and for none.
    setenv("HOME", "/home/sam", 1);
    EXPECT_EQ(ProfilePath(), "/home/sam/.config/velk/profile.ini");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(ProfilePath(), "/home/sam/.config/velk/profile.ini");
}

TEST_F(Profile, WriteCreatesAPrivateFileAndReadsBack) {
    EXPECT_EQ(Read(QuickPlayKey), "default");
    ASSERT_TRUE(WriteProfileString(ProfileSection, QuickPlayKey, "/S /L \"a b.vlk\""));
    ASSERT_TRUE(WriteProfileString(ProfileSection, LastCheckKey, "2026-12-18"));
    EXPECT_EQ(Get(), "[Norv Video Tools]\nVelkQuickPlay=/S /L \"a b.vlk\"\n"
                     "LastVersionCheckDate=2026-12-18\n");
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Files(), std::vector<std::string>{"profile.ini"}) << "no temporary file is left";
    EXPECT_EQ(Read(QuickPlayKey), "/S /L \"a b.vlk\"");
    EXPECT_EQ(Read(LastCheckKey, 15), "2026-12-18");
    /* Rewriting a value replaces it in place. */
    ASSERT_TRUE(WriteProfileString(ProfileSection, QuickPlayKey, "/Q"));
    EXPECT_EQ(Get(), "[Norv Video Tools]\nVelkQuickPlay=/Q\nLastVersionCheckDate=2026-12-18\n");
    /* Values are cut to their length. */
    ASSERT_TRUE(WriteProfileString(ProfileSection, LastCheckKey, std::string(40, '9')));
    EXPECT_EQ(Read(LastCheckKey, 15), std::string(15, '9'));
}

TEST_F(Profile, OtherContentSurvivesARewrite) {
    // CRLF line ends, the same key in another section and a last line without a newline are all
    // things a careless rewrite would change.
    const std::string before = "; the user's notes\r\n"
                               "[Other]\r\n"
                               "VelkQuickPlay=/Z\r\n"
                               "this line is damaged\r\n"
                               "[norv video tools]\r\n"
                               "  velkquickplay  =  /S  \r\n"
                               "=no key\r\n"
                               "[broken section\r\n"
                               "Keep=me\r\n"
                               "\r\n"
                               "[Last]\r\n"
                               "x=1";
    Put(before);
    /* Sections and keys match without regard to case; damaged lines are
     * skipped; a header without "]" does not end the section. */
    EXPECT_EQ(Read(QuickPlayKey), "/S");
    EXPECT_EQ(ReadProfileString(ProfileSection, "keep", "", 10), "me");
    EXPECT_EQ(ReadProfileString("Last", "x", "", 10), "1");

    ASSERT_TRUE(WriteProfileString(ProfileSection, LastCheckKey, "2026-01-02"));
    ASSERT_TRUE(WriteProfileString(ProfileSection, QuickPlayKey, "/Q"));
    // The existing key is replaced on its own line, in the spelling passed to the write. The
    // missing one is added after the section's last line with content, before the blank line.
    // Written lines end in \n while the others keep \r\n, and the last line gains a newline.
    EXPECT_EQ(Get(), "; the user's notes\r\n"
                     "[Other]\r\n"
                     "VelkQuickPlay=/Z\r\n"
                     "this line is damaged\r\n"
                     "[norv video tools]\r\n"
                     "VelkQuickPlay=/Q\n"
                     "=no key\r\n"
                     "[broken section\r\n"
                     "Keep=me\r\n"
                     "LastVersionCheckDate=2026-01-02\n"
                     "\r\n"
                     "[Last]\r\n"
                     "x=1\n");
    EXPECT_EQ(ReadProfileString("Other", QuickPlayKey, "", 10), "/Z");
}

TEST_F(Profile, UnusableFilesGiveDefaultsAndAreNeverReplaced) {
    /* A folder where the file should be. */
    mkdir((dir_ + "/velk").c_str(), 0700);
    mkdir(path_.c_str(), 0700);
    EXPECT_EQ(Read(QuickPlayKey), "default");
    EXPECT_FALSE(WriteProfileString(ProfileSection, QuickPlayKey, "/S"));
    rmdir(path_.c_str());

    /* Far too big to be ours. */
    const std::string big = "[Norv Video Tools]\nVelkQuickPlay=/S\n" + std::string(2 << 20, ';');
    // 2 << 20 is 2,097,152 filler bytes. The text starts with a valid section and value, so
    // getting the default shows that the size alone made the file unusable.
    Put(big);
    EXPECT_EQ(Read(QuickPlayKey), "default");
    EXPECT_FALSE(WriteProfileString(ProfileSection, QuickPlayKey, "/Q"));
    EXPECT_EQ(Get(), big);

    /* A value that would break the file is refused. */
    Put("[Norv Video Tools]\nVelkQuickPlay=/S\n");
    // The newline would end the value and let "[Evil]" stand on its own line as a section header.
    EXPECT_FALSE(WriteProfileString(ProfileSection, QuickPlayKey, "/S\n[Evil]"));
    EXPECT_EQ(Get(), "[Norv Video Tools]\nVelkQuickPlay=/S\n");

    /* Binary junk is only damaged lines. */
    Put(std::string("\0\x01\xff[\n\x80=\x7f\n", 9) + "[Norv Video Tools]\nVelkQuickPlay=/J\n");
    // The length 9 is needed because the junk begins with a zero byte, where a plain C string
    // would end.
    EXPECT_EQ(Read(QuickPlayKey), "/J");
}

TEST_F(Profile, MakerSiteTakesOnlyWebAddresses) {
    EXPECT_EQ(MakerSite(), DefaultMakerSite);
    struct Case {
        const char *Value, *Want;
    };
    // The first row loses its final slash, so a path starting with "/" can be appended; the second
    // keeps its path. The other rows fall back to the default.
    const Case cases[] = {
        {"https://maker.example.net/", "https://maker.example.net"},
        {"http://maker.example.net/velk", "http://maker.example.net/velk"},
        {"file:///etc/passwd", DefaultMakerSite},
        {"--new-window", DefaultMakerSite},
        {"https://a.example/x y", DefaultMakerSite},
        {"", DefaultMakerSite},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Value);
        // The write must succeed even for values MakerSite turns down: the choice is made on
        // reading.
        ASSERT_TRUE(WriteProfileString(ProfileSection, MakerSiteKey, c.Value));
        EXPECT_EQ(MakerSite(), c.Want);
    }
}

} // namespace
} // namespace velk

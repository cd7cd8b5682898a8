// No tool writes over one of its inputs, "-" is standard output for every
// output, and a failed or interrupted run leaves no file under the target's
// name and keeps the file that was there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "fixtures.h"
#include "tool_runner.h"

namespace velk::testtools {
namespace {

std::string Y4mInput(const std::string &name) {
    const std::string path = TempPath(name);
    // The largest value is 2 * 60 + 15 * 3 + 7 * 5 + 2 = 202, in the last chroma plane, so the
    // samples never wrap. The frame number is added in, which makes the three frames differ.
    WriteFile(path, Y4m(32, 16, 3, "420jpeg", [](int p, uint32_t x, uint32_t y, uint32_t n) {
                  return uint8_t(p * 60 + x * 3 + y * 5 + n);
              }));
    return path;
}

TEST(DataSafety, NoToolWritesOverItsInput) {
    const std::string y4m = Y4mInput("in.y4m"), movie = SmallMovie();
    const std::string wav = TempPath("in.wav");
    WriteFile(wav, Wav(8000, 1, std::vector<int16_t>(4000, 300)));
    const std::string hardLink = TempPath("hardlink.vlk");
    // A hard link is the same file under an unrelated name, so comparing path strings can't reveal
    // it. The later cases depend on it, hence the ASSERT.
    ASSERT_EQ(::link(movie.c_str(), hardLink.c_str()), 0);
    const std::string folder = std::filesystem::path(movie).parent_path().filename().string();
    // This path climbs out of the temporary folder and back in, with a "./" on the way. It names
    // the same movie but differs from its plain path as text.
    const std::string respelled =
        TempPath("../" + folder + "/./" + std::filesystem::path(movie).filename().string());
    // Protected is the file whose bytes must survive. For the hard link and the respelled path
    // that is the movie itself, because all three names lead to the same data. In the last case it
    // is no input but a file named for two outputs.
    const struct {
        const char *Tool;
        std::string Args, Protected, Message;
    } cases[] = {
        {"velkenc", Quote(y4m) + " -o " + Quote(y4m), y4m, y4m + ": is also an input"},
        {"velkenc", Quote(y4m) + " --audio " + Quote(wav) + " -o " + Quote(wav), wav,
         "is also an input"},
        {"velkenc", "--test-pattern=16x16,2 --audio " + Quote(wav) + ":3 -o " + Quote(wav), wav,
         "is also an input"},
        {"velkdec", Quote(movie) + " -o " + Quote(movie), movie, "is also an input"},
        {"velkdec", Quote(movie) + " --audio " + Quote(hardLink), movie, "is also an input"},
        {"velkdec", Quote(hardLink) + " --rgb " + Quote(respelled), movie, "is also an input"},
        {"velkdec", Quote(movie) + " --alpha " + Quote(movie), movie, "is also an input"},
        {"velkdec", Quote(movie) + " -o " + Quote(y4m) + " --audio " + Quote(y4m), y4m,
         "given for two outputs"},
    };
    for (const auto &c : cases) {
        // The bytes are read again before each run, so a case is judged only by what its own run
        // changed.
        const std::string before = ReadFile(c.Protected);
        const ToolRun r = Invoke(c.Tool, c.Args);
        EXPECT_EQ(r.Status, 1) << c.Tool << " " << c.Args;
        EXPECT_NE(r.Err.find(c.Message), std::string::npos) << c.Args << ": " << r.Err;
        // EXPECT_TRUE around the comparison keeps a failure from printing two binary files.
        EXPECT_TRUE(ReadFile(c.Protected) == before) << c.Args << " changed its input";
    }
    // A device is no stored file: writing to it is fine.
    EXPECT_EQ(Invoke("velkdec", Quote(movie) + " -q -o /dev/null").Status, 0);
    struct stat st;
    // A tool that renames a finished temporary file over its target could turn the device into a
    // regular file if run with enough rights. The node must still be a character device
    // afterwards.
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(DataSafety, DashIsStandardOutputForEveryOutput) {
    const std::string movie = SmallMovie(), y4m = Y4mInput("dash.y4m");
    // Each argument list ends with an output option that lacks its value. The loop runs it once
    // with a file name and once with "-", and the bytes must be the same.
    const struct {
        const char *Tool;
        std::string Args; // the output, "-" or a file, is given after them
        std::string Stdin;
    } cases[] = {
        {"velkenc", Quote(y4m) + " --threads 1 -q -o", ""},
        {"velkenc", "- --threads 1 -q -o", y4m},
        {"velkdec", Quote(movie) + " -q -o", ""},
        {"velkdec", Quote(movie) + " -q --audio", ""},
        {"velkdec", Quote(movie) + " -q --rgb", ""},
        {"velkdec", "- -q -o", movie},
    };
    for (const auto &c : cases) {
        const std::string file = TempPath("dash_out");
        // All cases share one output name. Removing the file first keeps an earlier case's result
        // from passing as this one's.
        std::filesystem::remove(file);
        const std::string redirect = c.Stdin.empty() ? "" : " <" + Quote(c.Stdin);
        std::string toStdout, err;
        ASSERT_EQ(RunTool(c.Tool, c.Args + " " + Quote(file) + redirect, nullptr, &err), 0)
            << c.Args << ": " << err;
        ASSERT_EQ(RunTool(c.Tool, c.Args + " -" + redirect, &toStdout, &err), 0)
            << c.Args << ": " << err;
        // The name is relative, so this looks in the working directory of the test.
        EXPECT_FALSE(Exists("-")) << c.Args << " made a file named -";
        const std::string expected = ReadFile(file);
        // Without a minimum size, two empty outputs would count as equal.
        EXPECT_GT(expected.size(), 100u) << c.Args;
        EXPECT_TRUE(toStdout == expected) << c.Args << ": standard output differs from the file";
    }
}

TEST(DataSafety, AReplacedFileKeepsItsPermissions) {
    const std::string target = TempPath("replaced.vlk");
    WriteFile(target, std::string("old"));
    // 0640 differs from the 0600 of a file made by mkstemp and from the 0644 a new file gets under
    // the usual umask of 022, so keeping it takes a deliberate step by the tool.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(Invoke("velkenc", "--test-pattern=16x16,2 -q -o " + Quote(target)).Status, 0);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode holds together with the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The old content was "old", so the signature shows that the file was really replaced and not
    // just left alone with its mode.
    EXPECT_EQ(ReadFile(target).substr(0, 3), "VLK");
}

TEST(DataSafety, FailedRunsKeepTheExistingFileAndLeaveNoTemporaryFile) {
    const std::string movie = SmallMovie();
    const std::string folder = TempPath("failed");
    std::filesystem::create_directories(folder);
    const std::string target = folder + "/existing.out", keep = "precious bytes\n";
    std::string shortY4m =
        Y4m(32, 16, 3, "420jpeg", [](int, uint32_t x, uint32_t, uint32_t) { return uint8_t(x); });
    // Each frame takes 6 + 768 = 774 bytes. Cutting 10 leaves frames 1 and 2 whole and frame 3
    // with 758 of its 768 sample bytes, so the failure comes after good frames were read.
    shortY4m.resize(shortY4m.size() - 10);
    WriteFile(folder + "/short.y4m", shortY4m);
    // Frame 2's picture cannot be written: the run fails after frame 1.
    std::filesystem::create_directories(folder + "/png/frame_000002.png");
    const struct {
        const char *Tool;
        std::string Args, Message;
    } cases[] = {
        {"velkenc", Quote(folder + "/short.y4m") + " -q -o " + Quote(target), "truncated frame 3"},
        {"velkdec", Quote(movie) + " -q -o " + Quote(target) + " --png " + Quote(folder + "/png"),
         "frame_000002.png: is a directory"},
        {"velkdec",
         Quote(movie) + " -q --rgb " + Quote(target) + " --png " + Quote(folder + "/png"),
         "frame_000002.png"},
        {"velkdec", Quote(movie) + " -q --audio " + Quote(target) + " --track 9",
         "no audio track with identifier 9"},
    };
    for (const auto &c : cases) {
        // The known content is put back for every case, so a target destroyed by one run can't
        // affect the next.
        WriteFile(target, keep);
        const ToolRun r = Invoke(c.Tool, c.Args);
        EXPECT_EQ(r.Status, 1) << c.Args;
        EXPECT_NE(r.Err.find(c.Message), std::string::npos) << c.Args << ": " << r.Err;
        EXPECT_EQ(ReadFile(target), keep) << c.Args;
        // Temporary files are looked for in the target's own folder, under the target's name with
        // a dot in front.
        EXPECT_TRUE(FilesStartingWith(folder, ".existing.out").empty())
            << c.Args << " left a temporary file";
    }
    // Without a file there before, a failed run leaves none.
    std::filesystem::remove(target);
    EXPECT_EQ(Invoke("velkenc", Quote(folder + "/short.y4m") + " -q -o " + Quote(target)).Status,
              1);
    EXPECT_FALSE(Exists(target));
}

TEST(DataSafety, InterruptedRunsKeepTheExistingFileAndLeaveNoTemporaryFile) {
    const std::string movie = SmallMovie();
    const std::string folder = TempPath("interrupted");
    std::filesystem::create_directories(folder);
    const std::string target = folder + "/frames.raw", keep = "precious bytes\n";
    // The tool is started by its full path and without a shell, so pid is velkdec itself and the
    // signal reaches it directly.
    const std::string tool = std::string(VELK_TEST_BIN_DIR) + "/velkdec";
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        WriteFile(target, keep);
        // The Y4M goes to a pipe nobody reads: velkdec blocks in the middle
        // of the movie with the raw output half written.
        int fds[2];
        // The pipe has to fill up for the tool to block. The Y4M is over 20 * 4614 = 92280 bytes,
        // more than the 65536 a Linux pipe holds by default.
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execl(tool.c_str(), tool.c_str(), movie.c_str(), "-q", "-o", "-", "--rgb",
                  target.c_str(), static_cast<char *>(nullptr));
            // Reached only if execl fails. _exit skips the exit handlers and the buffered output
            // that the child copied from the test process.
            _exit(127);
        }
        // The parent gives up the write end but keeps the read end open until the child is gone.
        // Closing it earlier would end velkdec with SIGPIPE instead of the signal under test.
        close(fds[1]);
        bool started = false;
        // Waits at most 500 * 10 ms = 5 s for the temporary file, the sign that the output has
        // been opened. A signal sent before that would prove nothing about cleaning up.
        for (int i = 0; i < 500 && !started; ++i) {
            started = !FilesStartingWith(folder, ".frames.raw").empty();
            if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // This doesn't end the test, so the child is still killed and reaped below.
        EXPECT_TRUE(started) << "no temporary output appeared";
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        close(fds[0]);
        // The process must die of the signal itself. Cleaning up and then exiting with a code,
        // even 128 plus the signal number, would not pass.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig;
        EXPECT_EQ(ReadFile(target), keep) << "signal " << sig;
        EXPECT_TRUE(FilesStartingWith(folder, ".frames.raw").empty()) << "signal " << sig;
    }
}

} // namespace
} // namespace velk::testtools

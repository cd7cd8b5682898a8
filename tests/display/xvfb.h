/* For display tests that need a process of their own (SDL video binds one
 * driver per process): a private X server, Xvfb on a free display (it picks
 * the number and reports it through -displayfd), killed when the object
 * goes; and a run of this test binary again with some tests and a changed
 * environment, bounded in time. */
#ifndef VELK_TESTS_DISPLAY_XVFB_H
#define VELK_TESTS_DISPLAY_XVFB_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "temp_folder.h"

namespace dtest {

/* Waits for pid up to seconds; kills it (SIGKILL) when it overruns. */
inline int WaitBounded(pid_t pid, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

struct Xvfb {
    pid_t pid = -1;
    std::string display;

    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;
    Xvfb(int width, int height, int depth) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 2), dup2(devnull, 1);
            const std::string fd = std::to_string(fds[1]);
            const std::string screen =
                std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                   "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes its display number once it accepts clients.
        pollfd p{fds[0], POLLIN, 0};
        char number[16] = {};
        size_t got = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (got < sizeof number - 1 && std::chrono::steady_clock::now() < end) {
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(fds[0], number + got, sizeof number - 1 - got);
            if (n <= 0) break;
            got += size_t(n);
            if (std::strchr(number, '\n')) break;
        }
        close(fds[0]);
        if (got && std::strchr(number, '\n'))
            display = ":" + std::string(number, std::strcspn(number, "\n"));
    }
    ~Xvfb() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        if (WaitBounded(pid, 5) < 0) kill(pid, SIGKILL);
    }
};

/* Runs this test binary's tests matching filter (disabled ones included)
 * in a child with env set, a private XDG_RUNTIME_DIR and no Wayland
 * display; its exit status, or -1 when it overran seconds. SDL's x11 driver
 * leaves libdbus's connection cache for the process exit, which the
 * child's leak check is told to pass over. */
inline int RunSelf(const char *filter, const std::vector<std::pair<std::string, std::string>> &env,
                   int seconds = 90) {
    // Inside this process's own temporary folder, which goes with all the
    // child left in it when the process ends.
    static int runs = 0;
    const std::string runtimePath = velk::test::TempPath("runtime-" + std::to_string(++runs));
    if (mkdir(runtimePath.c_str(), 0700) != 0) return -2;
    const char *runtime = runtimePath.c_str();
    const std::string suppressions = std::string(runtime) + "/lsan.supp";
    if (FILE *f = std::fopen(suppressions.c_str(), "w")) {
        std::fputs("leak:libdbus-1.so\n", f);
        std::fclose(f);
    }
    const std::string filterArgument = std::string("--gtest_filter=") + filter;
    const pid_t child = fork();
    if (child == 0) {
        std::string lsan = "suppressions=" + suppressions + ":print_suppressions=0";
        if (const char *old = std::getenv("LSAN_OPTIONS")) lsan = std::string(old) + ":" + lsan;
        setenv("LSAN_OPTIONS", lsan.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime, 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("DISPLAY");
        for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        execl("/proc/self/exe", "test_display", filterArgument.c_str(),
              "--gtest_also_run_disabled_tests", static_cast<char *>(nullptr));
        _exit(127);
    }
    const int status = child > 0 ? WaitBounded(child, seconds) : -2;
    std::error_code ignored;
    std::filesystem::remove_all(runtimePath, ignored);
    return status;
}

} // namespace dtest

#endif

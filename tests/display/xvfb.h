/* A private X server for display tests and benchmarks: Xvfb on a free
 * display (it picks the number and reports it through -displayfd), killed
 * when the object goes. display is empty when it did not start within 15 s. */
#ifndef VELK_TESTS_DISPLAY_XVFB_H
#define VELK_TESTS_DISPLAY_XVFB_H

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

} // namespace dtest

#endif

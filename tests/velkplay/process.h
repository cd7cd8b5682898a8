/* Child processes for the player's tests that need servers: a program run
 * in the background with extra environment and its output in files, waited
 * for with a time limit and killed at the end whatever happens; and a
 * command's standard output as a string. */
#ifndef VELK_TESTS_VELKPLAY_PROCESS_H
#define VELK_TESTS_VELKPLAY_PROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace velk::test {

struct Process {
    pid_t Pid = -1;
    int Status = -1;

    /* Starts argv[0] (searched in PATH) with env ("NAME=value") added;
     * stdout and stderr go to the named files (empty: /dev/null). keepFd,
     * if not -1, stays open in the child. */
    bool Start(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
               const std::string &out = {}, const std::string &err = {}, int keepFd = -1) {
        Pid = fork();
        if (Pid < 0) return false;
        if (Pid == 0) {
            setpgid(0, 0);
            for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
            const int o =
                open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e =
                open(err.empty() ? "/dev/null" : err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(e, 2);
            for (int fd = 3; fd < 256; ++fd)
                if (fd != keepFd) close(fd);
            std::vector<char *> args;
            for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        return true;
    }

    /* Waits up to ms; true when the process ended (Status holds it). */
    bool Wait(int ms) {
        if (Pid < 0) return true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            if (waitpid(Pid, &Status, WNOHANG) == Pid) {
                Pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    int ExitCode() const { return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1; }

    void Kill() {
        if (Pid < 0) return;
        kill(-Pid, SIGTERM);
        if (!Wait(2000)) {
            kill(-Pid, SIGKILL);
            Wait(2000);
        }
    }

    ~Process() { Kill(); }
};

/* Standard output of a shell command (stderr dropped). */
inline std::string Output(const std::string &command) {
    std::string out;
    if (FILE *p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

/* A virtual X server on a free display, gone with the object. */
struct XServer {
    Process Server;
    std::string Display; /* ":N", empty when it did not start */

    bool Start(const std::string &screen = "1024x768x24") {
        int fds[2];
        if (pipe(fds) != 0) return false;
        const bool started = Server.Start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen",
                                           "0", screen, "-nolisten", "tcp"},
                                          {}, {}, {}, fds[1]);
        close(fds[1]);
        if (!started) {
            close(fds[0]);
            return false;
        }
        // The server writes its display number once it accepts clients.
        std::string number;
        char c;
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            const ssize_t n = read(fds[0], &c, 1);
            if (n == 1 && c == '\n') break;
            if (n == 1)
                number += c;
            else if (n == 0)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        close(fds[0]);
        if (number.empty()) return false;
        Display = ":" + number;
        return true;
    }
};

} // namespace velk::test

#endif

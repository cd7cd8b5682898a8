/* Helpers for tests that run the command-line tools: a private temporary
 * folder per test program, whole-file reads and a tool runner that captures
 * the exit code and the output streams. */
#ifndef VELK_TESTS_TOOL_RUNNER_H
#define VELK_TESTS_TOOL_RUNNER_H

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace velk::testtools {

/* name inside a folder made once per test program. */
inline std::string TempPath(const std::string &name) {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/velk_tools_test_XXXXXX";
        const char *d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir + "/" + name;
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/* Runs bin/<tool> with the arguments (shell syntax); returns its exit code,
 * or -1 when a signal ended it. stdout and stderr go to *out and *err when
 * given. */
inline int RunTool(const std::string &tool, const std::string &args, std::string *out = nullptr,
                   std::string *err = nullptr) {
    const std::string outPath = TempPath(tool + ".stdout"), errPath = TempPath(tool + ".stderr");
    std::string cmd = std::string(VELK_TEST_BIN_DIR) + "/" + tool + " " + args;
    if (out) cmd += " >" + outPath;
    cmd += " 2>" + errPath;
    const int status = std::system(cmd.c_str());
    if (out) *out = ReadFile(outPath);
    if (err) *err = ReadFile(errPath);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace velk::testtools

#endif

/* Helpers for tests that run the command-line tools: a private temporary
 * folder per test process (removed when the process ends), whole-file reads
 * and writes, shell quoting, and a tool runner that captures the exit code
 * and both output streams. */
#ifndef VELK_TESTS_TOOL_RUNNER_H
#define VELK_TESTS_TOOL_RUNNER_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "temp_folder.h"

namespace velk::testtools {

/* The folder made once per test process. */
inline const std::string &TempDir() {
    return test::TempFolder();
}

/* name inside that folder. */
inline std::string TempPath(const std::string &name) {
    return test::TempPath(name);
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename Bytes>
void WriteFile(const std::string &path, const Bytes &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

inline bool Exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

/* A path quoted for the shell. */
inline std::string Quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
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

struct ToolRun {
    int Status;
    std::string Out, Err;
};

/* RunTool with both streams captured. */
inline ToolRun Invoke(const std::string &tool, const std::string &args) {
    ToolRun r{};
    r.Status = RunTool(tool, args, &r.Out, &r.Err);
    return r;
}

} // namespace velk::testtools

#endif

/* Leak-check suppressions for this test program and the players it starts,
 * for libraries SDL loads that are not built with the sanitizers: libdbus's
 * connection cache on x11 and the sound server's client library, which keep
 * an allocation for the life of the process. Nothing of ours is
 * suppressed. */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tool_runner.h"

namespace {
const char *const Suppressions = "leak:libdbus-1.so\n"
                                 "leak:libpulse.so\n";

// The players this program runs read the same list from a file.
const bool ChildSuppressions = [] {
    const std::string path = velk::testtools::TempPath("lsan.supp");
    if (FILE *f = std::fopen(path.c_str(), "w")) {
        std::fputs(Suppressions, f);
        std::fclose(f);
    }
    std::string lsan = "suppressions=" + path + ":print_suppressions=0";
    if (const char *old = std::getenv("LSAN_OPTIONS")) lsan = std::string(old) + ":" + lsan;
    setenv("LSAN_OPTIONS", lsan.c_str(), 1);
    return true;
}();
} // namespace

extern "C" const char *__lsan_default_suppressions() {
    return Suppressions;
}

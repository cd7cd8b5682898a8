/* A private temporary folder per test process, under the system's
 * temporary directory (TMPDIR), made on first use and removed with all it
 * holds when the process ends; tests running in parallel never share a
 * path. Failure to make it falls back to the temporary directory itself. */
#ifndef VELK_TESTS_TEMP_FOLDER_H
#define VELK_TESTS_TEMP_FOLDER_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velk::test {

namespace detail {
struct TempFolder {
    std::string Path;
    bool Made = false;
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velk_test_XXXXXX").string();
        const char *d = mkdtemp(tmpl.data());
        Made = d != nullptr;
        Path = d ? d : std::filesystem::temp_directory_path().string();
    }
    ~TempFolder() {
        std::error_code ignored;
        if (Made) std::filesystem::remove_all(Path, ignored);
    }
};
} // namespace detail

/* The folder of this test process. */
inline const std::string &TempFolder() {
    static const detail::TempFolder folder;
    return folder.Path;
}

/* name inside that folder. */
inline std::string TempPath(const std::string &name) {
    return TempFolder() + "/" + name;
}

} // namespace velk::test

#endif

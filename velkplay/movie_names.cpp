/*
 * Turns a movie name into a path and offset, opens the movie there, and describes a failure.
 * ClassifyName works on the text alone and touches no file; OpenNamedMovie then takes one of two
 * routes, a plain path given to the engine or a descriptor positioned by OpenEmbedded. After a
 * successful embedded open the descriptor stays in OpenedMovie until CloseNamedMovie, which closes
 * the movie before its file.
 */
#include "velkplay/movie_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace velk {

const char *OwnExecutablePath = "/proc/self/exe";

namespace {

/* Decimal digits only, at least one; saturates (an offset past any file). */
bool ParseOffset(std::string_view digits, uint64_t *value) {
    if (digits.empty()) return false;
    uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        // The limit leaves room for one more digit up to 9, so the product cannot wrap; once
        // saturated the value stays there, and OpenEmbedded refuses it as above INT64_MAX.
        v = v > (UINT64_MAX - 9) / 10 ? UINT64_MAX : v * 10 + uint64_t(c - '0');
    }
    *value = v;
    return true;
}

void OpenEmbedded(const char *path, uint64_t offset, uint32_t flags, const char *message,
                  OpenedMovie &out) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.Message = message;
        out.Reason = std::strerror(errno);
        return;
    }
    if (offset > uint64_t(INT64_MAX) || lseek(fd, off_t(offset), SEEK_SET) < 0) {
        out.Message = message;
        out.Reason = "offset out of range";
        close(fd);
        return;
    }
    // The pointer argument carries the descriptor number, not an address; FromHandle tells the
    // engine so.
    out.Loaded = OpenMovie(reinterpret_cast<void *>(intptr_t(fd)), flags | FromHandle);
    if (!out.Loaded) {
        out.Message = LastError();
        close(fd);
        return;
    }
    out.File = fd;
}

} // namespace

MovieSource ClassifyName(std::string_view name) {
    MovieSource s;
    uint64_t offset;
    if (name.size() > 1 && name[0] == ':' && ParseOffset(name.substr(1), &offset)) {
        s.Form = NameForm::OwnExecutable;
        s.Path = OwnExecutablePath;
        s.Offset = offset;
        return s;
    }
    // The last bar counts: "a|b|12" is offset 12 in "a|b", while "a|b" has no digits after its bar
    // and stays a plain file name.
    if (const size_t bar = name.rfind('|');
        bar != std::string_view::npos && bar > 0 && ParseOffset(name.substr(bar + 1), &offset)) {
        s.Form = NameForm::EmbeddedInFile;
        s.Path = std::string(name.substr(0, bar));
        s.Offset = offset;
        return s;
    }
    s.Path = std::string(name);
    const size_t slash = name.rfind('/');
    // A dot in a directory does not count: "v1.2/intro" still gets ".vlk".
    const size_t base = slash == std::string_view::npos ? 0 : slash + 1;
    if (name.find('.', base) == std::string_view::npos) s.Path += ".vlk";
    return s;
}

bool OpenNamedMovie(const MovieSource &source, uint32_t flags, OpenedMovie &out) {
    // The old record is overwritten without closing anything, so a movie still held in out must be
    // closed first.
    out = OpenedMovie{};
    switch (source.Form) {
    case NameForm::OwnExecutable:
        OpenEmbedded(source.Path.c_str(), source.Offset, flags, ErrorOpeningExe, out);
        break;
    case NameForm::EmbeddedInFile:
        OpenEmbedded(source.Path.c_str(), source.Offset, flags, ErrorOpeningFile, out);
        break;
    case NameForm::File:
        out.Loaded = OpenMovie(source.Path.c_str(), flags & ~(FromHandle | FromMemory));
        if (!out.Loaded) {
            out.Message = LastError();
            if (out.Message == ErrorOpeningFile) {
                /* The engine keeps no errno: ask the system again. */
                const int fd = open(source.Path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0)
                    out.Reason = std::strerror(errno);
                else
                    close(fd);
            }
        }
        break;
    }
    return out.Loaded != nullptr;
}

void CloseNamedMovie(OpenedMovie &opened) {
    CloseMovie(opened.Loaded);
    if (opened.File >= 0) close(opened.File);
    opened = OpenedMovie{};
}

std::string DescribeOpenError(std::string_view name, const OpenedMovie &failed) {
    std::string text = std::string(name) + ": " + failed.Message;
    if (!failed.Reason.empty()) text += " (" + failed.Reason + ")";
    return text;
}

std::string OwnExecutableFile() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink adds no terminator, so the returned length sets the end of the string.
    return std::string(buf, size_t(n));
}

} // namespace velk

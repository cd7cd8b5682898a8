/*
 * Writes each regular-file output under a temporary name and moves it over its target in a single
 * rename. SafeOutput::Open chooses the route: standard output, devices and pipes are written
 * directly, the rest through mkstemp. Commit then completes the output, while Discard, which the
 * destructor also runs, drops it. The temporary path is held both in the object and in a fixed
 * table that the signal handler reads, so the two must be set and cleared together. CheckOutputs
 * works apart from this and has to run before any output is opened.
 */
#include "tools/common/safe_output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace velktool {

namespace {

/* Temporary files to remove on a fatal signal: fixed storage, so the
 * handler needs nothing but unlink. */
constexpr int CleanupSlots = 16;
char g_cleanup[CleanupSlots][PATH_MAX];
volatile sig_atomic_t g_cleanupUsed[CleanupSlots];

// Returns -1 when the path is too long or every slot is taken. The output still works then; only
// its removal on a signal is lost.
int Register(const std::string &path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < CleanupSlots; ++i) {
        if (g_cleanupUsed[i]) continue;
        std::memcpy(g_cleanup[i], path.c_str(), path.size() + 1);
        // Set after the copy, so a slot counts as used only once its path is complete.
        g_cleanupUsed[i] = 1;
        return i;
    }
    return -1;
}

// Takes -1 as well, so an output that never got a slot needs no special case.
void Unregister(int slot) {
    if (slot >= 0) g_cleanupUsed[slot] = 0;
}

void OnFatalSignal(int sig) {
    for (int i = 0; i < CleanupSlots; ++i)
        if (g_cleanupUsed[i]) unlink(g_cleanup[i]);
    // With the default action restored, raising the signal again ends the process by that signal,
    // and the parent sees this instead of an ordinary exit status.
    signal(sig, SIG_DFL);
    raise(sig);
}

// "a/b.vlk" gives "a", "b.vlk" gives "." and "/b.vlk" gives "/".
std::string Folder(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mask can only be read by setting it, so it is put back at once. A mask of 022 gives 0644.
mode_t CreationMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

void InstallCleanup() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnFatalSignal;
        sigemptyset(&sa.sa_mask);
        struct sigaction old;
        // A signal the caller chose to ignore stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

// An invalid id equals nothing, not even itself. For existing files Name is empty on both sides,
// so device and inode decide, and two hard links to one file compare equal.
bool FileId::operator==(const FileId &o) const {
    return Valid && o.Valid && Exists == o.Exists && Device == o.Device && Inode == o.Inode &&
           Name == o.Name;
}

FileId IdentifyPath(const std::string &path) {
    FileId id;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        id.Valid = id.Exists = true;
        id.Device = st.st_dev;
        id.Inode = st.st_ino;
        return id;
    }
    // For a file yet to be made, the folder's inode and the last name stand in: "new.vlk" and
    // "./new.vlk" come out equal.
    if (stat(Folder(path).c_str(), &st) == 0) {
        id.Valid = true;
        id.Device = st.st_dev;
        id.Inode = st.st_ino;
        id.Name = BaseName(path);
    }
    return id;
}

std::string CheckOutputs(const std::vector<std::string> &inputs,
                         const std::vector<std::string> &outputs) {
    auto usable = [](const std::string &p) { return !p.empty() && p != "-"; };
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (!usable(outputs[i])) continue;
        const FileId out = IdentifyPath(outputs[i]);
        if (!out.Valid) continue; // opening it will say why
        struct stat st;
        // Writing to a device or a pipe destroys nothing stored.
        if (out.Exists && stat(outputs[i].c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
            !S_ISDIR(st.st_mode))
            continue;
        for (const std::string &in : inputs)
            if (usable(in) && IdentifyPath(in) == out)
                return outputs[i] + ": is also an input; refusing to write over it";
        // Looking only at earlier outputs still covers each pair once.
        for (size_t j = 0; j < i; ++j)
            if (usable(outputs[j]) && IdentifyPath(outputs[j]) == out)
                return outputs[i] + ": given for two outputs";
    }
    return {};
}

SafeOutput::~SafeOutput() {
    Discard();
}

bool SafeOutput::Open(const std::string &path, std::string *error) {
    Discard();
    path_ = path;
    if (path == "-") {
        file_ = stdout;
        seekable_ = false;
        return true;
    }
    struct stat st;
    std::string target = path;
    mode_t mode = CreationMode();
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Replace what the link points at, not the link.
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved)) target = resolved;
    }
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            *error = path + ": is a directory";
            return false;
        }
        // Permission bits only; the file type bits are masked off.
        mode = st.st_mode & 07777; // a replaced file keeps its permissions
        if (!S_ISREG(st.st_mode)) {
            // A device or a pipe: written in place, nothing to rename.
            file_ = std::fopen(target.c_str(), "wb");
            if (!file_) {
                *error = path + ": " + std::strerror(errno);
                return false;
            }
            seekable_ = false;
            return true;
        }
    }
    // The temporary file shares the target's folder because rename cannot cross file systems.
    // "a/b.vlk" becomes "a/.b.vlk.XXXXXX", whose last six characters mkstemp replaces in place.
    std::string temp = Folder(target) + "/." + BaseName(target) + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    slot_ = Register(temp);
    // mkstemp creates the file with mode 0600, so the intended mode has to be set explicitly.
    fchmod(fd, mode);
    file_ = fdopen(fd, "w+b");
    if (!file_) {
        // Saved first, as close and unlink may change errno.
        const int e = errno;
        close(fd);
        unlink(temp.c_str());
        Unregister(slot_);
        slot_ = -1;
        *error = path + ": " + std::strerror(e);
        return false;
    }
    // A non-empty temp_ tells Commit to rename and Discard to unlink. path_ now holds the resolved
    // target, so the rename replaces the file behind a link.
    temp_ = temp;
    path_ = target;
    seekable_ = true;
    return true;
}

bool SafeOutput::Commit(std::string *error) {
    if (!file_) {
        *error = path_ + ": not open";
        return false;
    }
    if (file_ == stdout) {
        file_ = nullptr;
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            *error = std::string("standard output: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
    const int flushErrno = errno;
    const bool closed = std::fclose(file_) == 0;
    const int closeErrno = errno;
    // fclose ends the stream even when it fails; without this, Discard would close it a second
    // time.
    file_ = nullptr;
    if (!flushed || !closed) {
        *error = path_ + ": " + std::strerror(!flushed ? flushErrno : closeErrno);
        Discard();
        return false;
    }
    if (!temp_.empty()) {
        if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
            *error = path_ + ": " + std::strerror(errno);
            Discard();
            return false;
        }
        temp_.clear();
        Unregister(slot_);
        slot_ = -1;
    }
    return true;
}

// Can be called repeatedly, as each call leaves the object empty. Output written in place is
// closed, but what was already written stays.
void SafeOutput::Discard() {
    if (file_ && file_ != stdout) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    Unregister(slot_);
    slot_ = -1;
}

bool WriteWholeFile(const std::string &path, const void *data, size_t size, std::string *error) {
    const std::span<const uint8_t> whole(static_cast<const uint8_t *>(data), size);
    return WriteWholeFile(path, std::span<const std::span<const uint8_t>>(&whole, 1), error);
}

bool WriteWholeFile(const std::string &path, std::span<const std::span<const uint8_t>> pieces,
                    std::string *error) {
    // Each early return below destroys this object, which removes the temporary file.
    SafeOutput out;
    if (!out.Open(path, error)) return false;
    for (std::span<const uint8_t> piece : pieces)
        if (!piece.empty() &&
            std::fwrite(piece.data(), 1, piece.size(), out.File()) != piece.size()) {
            *error = path + ": " + std::strerror(errno);
            return false;
        }
    return out.Commit(error);
}

} // namespace velktool

/* velkbundle: makes a self-running movie, a copy of the player with a movie
 * appended and ":OFFSET switches" written into the copy's stored command
 * line, so that running the copy plays the movie. */
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "velk/movie.h"
#include "velk/version.h"
#include "velkplay/command_line.h"
#include "velkplay/stored_line.h"

namespace {

/* A player is a few megabytes; anything far bigger is not one. */
constexpr off_t kMaxPlayerBytes = off_t(1) << 30;
constexpr size_t kMovieAlignment = 8;

void Usage(FILE *out) {
    std::fprintf(out,
                 "Usage: velkbundle [OPTIONS] PLAYER MOVIE -o OUT\n"
                 "Writes OUT: a copy of the Velk player PLAYER that plays MOVIE when run.\n"
                 "\n"
                 "  -o, --output=OUT        the self-running movie to write (mode 0755)\n"
                 "  -s, --switches=TEXT     player switches stored with the movie, e.g. \"/S /L\"\n"
                 "  -h, --help              show this help\n"
                 "  -V, --version           show the version\n"
                 "\n"
                 "Switches given when OUT runs are added to the stored ones; /-X cancels\n"
                 "a stored switch /X.\n");
}

int Fail(const std::string &text) {
    std::fprintf(stderr, "velkbundle: %s\n", text.c_str());
    return 1;
}

// Reads errno, so it must come before any call that may change it.
std::string SystemError(const std::string &path) {
    return path + ": " + std::strerror(errno);
}

// Reads exactly the size that fstat reports: a file that shrinks meanwhile ends as a short read,
// and one that grows is taken up to its old size. The error text is built before close, which may
// change errno.
bool ReadFile(const std::string &path, std::vector<uint8_t> &data, std::string &error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = SystemError(path);
        if (fd >= 0) close(fd);
        return false;
    }
    // The size is meaningful only for a regular file, and the limit of 1 GiB bounds the allocation
    // below.
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxPlayerBytes) {
        error = path + ": not a player executable";
        close(fd);
        return false;
    }
    data.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    if (got != data.size()) {
        error = path + ": short read";
        return false;
    }
    return true;
}

// write may take only part of the data, so the loop moves on by what was accepted. A return of 0
// counts as a failure, or the loop could spin forever; a size of 0 succeeds without a write.
bool WriteAll(int fd, const void *data, size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (size) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

/* Whether path names the same file as one that exists (device and inode). */
bool SameFile(const std::string &a, const std::string &b) {
    // A path that cannot be looked up matches nothing, so an output that does not exist yet
    // passes.
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

/* Every space-separated word must be switches the player takes. */
bool CheckSwitches(const std::string &text, std::string &bad) {
    // The text "/S /L" is cut into "/S" (0 to 2) and "/L" (3 to 5). At the last word find returns
    // npos, and the minimum turns that into the end of the text. Empty text passes.
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            i++;
            continue;
        }
        const size_t end = std::min(text.find(' ', i), text.size());
        const std::string word = text.substr(i, end - i);
        if (!velk::IsSwitchElement(word)) {
            bad = word;
            return false;
        }
        i = end;
    }
    return true;
}

// A trial open, to learn whether the engine accepts the movie before an output is made. The movie
// is closed at once, because WriteBundle copies the file's bytes itself.
bool MovieOpens(const std::string &path, std::string &error) {
    SetReadBufferSize(0);
    Movie *m = OpenMovie(path.c_str(), NoThreads | NoInitialFill | UseReadBufferSize);
    if (!m) {
        error = path + ": " + LastError();
        return false;
    }
    CloseMovie(m);
    return true;
}

/* Writes player, padding and movie to a temporary file beside out, then
 * renames it into place. */
bool WriteBundle(const std::string &out, const std::vector<uint8_t> &player, size_t offset,
                 const std::string &moviePath, std::string &error) {
    const int in = open(moviePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = SystemError(moviePath);
        return false;
    }
    // The temporary file is in the output's own folder, so the rename stays within one file system
    // and replaces the output in one step.
    std::string temp = out + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = SystemError(out);
        close(in);
        return false;
    }
    // The padding is at most 7 bytes, because main rounds the player's size up to the next
    // multiple of 8. The offset must not be less than that size, or the subtraction below would
    // wrap.
    static const uint8_t zeros[kMovieAlignment] = {};
    bool ok =
        WriteAll(fd, player.data(), player.size()) && WriteAll(fd, zeros, offset - player.size());
    std::vector<uint8_t> buf(1 << 16);
    while (ok) {
        const ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        // A read error clears ok and the end of the file leaves it set; both leave the loop.
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = WriteAll(fd, buf.data(), size_t(n));
    }
    // mkostemp makes a file that only its owner can read and write, but the bundle has to be
    // executable.
    ok = ok && fchmod(fd, 0755) == 0;
    // close stands first so that it runs even when ok is already false, and its own failure counts
    // too.
    ok = close(fd) == 0 && ok;
    close(in);
    if (ok && rename(temp.c_str(), out.c_str()) == 0) return true;
    error = SystemError(out);
    // Failures in copying, closing and renaming all end here, so the partial file does not stay
    // behind.
    unlink(temp.c_str());
    return false;
}

} // namespace

int main(int argc, char **argv) {
    static const option options[] = {{"output", required_argument, nullptr, 'o'},
                                     {"switches", required_argument, nullptr, 's'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, 'V'},
                                     {nullptr, 0, nullptr, 0}};
    std::string out, switches;
    for (int c; (c = getopt_long(argc, argv, "o:s:hV", options, nullptr)) != -1;) {
        switch (c) {
        case 'o':
            out = optarg;
            break;
        case 's':
            switches = optarg;
            break;
        case 'h':
            Usage(stdout);
            return 0;
        case 'V':
            std::printf("velkbundle %s\n", VELK_VERSION_STRING);
            return 0;
        default:
            Usage(stderr);
            return 1;
        }
    }
    if (optind != argc - 2 || out.empty()) {
        Usage(stderr);
        return 1;
    }
    const std::string playerPath = argv[optind], moviePath = argv[optind + 1];

    std::string error, bad;
    if (SameFile(out, playerPath) || SameFile(out, moviePath))
        return Fail(out + ": the output cannot be one of the inputs");
    if (!CheckSwitches(switches, bad)) return Fail("not a player switch: " + bad);
    std::vector<uint8_t> player;
    if (!ReadFile(playerPath, player, error)) return Fail(error);
    size_t block = 0;
    // Exactly one block must be found; with none or several there is no telling where the line
    // belongs.
    switch (velk::FindStoredLineBlock(player, &block)) {
    case velk::BlockSearch::Missing:
        return Fail(playerPath + ": not a Velk player (no stored command line)");
    case velk::BlockSearch::Ambiguous:
        return Fail(playerPath + ": more than one stored command line block");
    case velk::BlockSearch::Found:
        break;
    }
    // A finished bundle has a line in its block, so it cannot serve as the player for another one.
    if (!velk::StoredLineBlockUnused(&player[block]))
        return Fail(playerPath + ": already holds a movie (stored line \"" +
                    velk::StoredLineFromBlock(&player[block]) + "\")");
    if (!MovieOpens(moviePath, error)) return Fail(error);

    // A player of 1000001 bytes puts the movie at 1000008, after 7 zero bytes. With the switches
    // "/S /L" the stored line is then ":1000008 /S /L".
    const size_t offset = (player.size() + kMovieAlignment - 1) / kMovieAlignment * kMovieAlignment;
    std::string line = ":" + std::to_string(offset);
    if (!switches.empty()) line += " " + switches;
    if (line.size() > velk::StoredLineMaxChars)
        return Fail("stored line of " + std::to_string(line.size()) + " characters is over " +
                    std::to_string(velk::StoredLineMaxChars));
    // Changes the copy in memory in place, so its size stays the same and the offset stays right.
    // WriteBundle then writes the changed copy; the player file itself is untouched.
    if (!velk::WriteStoredLine(&player[block], line)) return Fail("switches cannot be stored");
    if (!WriteBundle(out, player, offset, moviePath, error)) return Fail(error);
    return 0;
}

/*
 * Looks up and replaces single values in an INI file, loading the whole file again for each call
 * and caching nothing. The text is cut into lines that keep their original form beside the parsed
 * name and value: lookups compare the parsed part, rewrites copy the original. A rewrite is
 * assembled in memory, written to a temporary file and renamed over the old one only after each
 * step has succeeded.
 */
#include "velkplay/profile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <strings.h>
#include <vector>

namespace velk {

namespace {

/* A profile bigger than this is not ours: read as missing, never rewritten. */
constexpr off_t kMaxProfileBytes = 1 << 20;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // A carriage return is dropped at the end too, so lines ending in CR LF parse like plain ones.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The sizes are compared first because views need not end in NUL, and because a shared prefix
// alone must not count as a match.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Missing and Refused differ for the writer: a missing file may be created, a refused one must not
// be replaced.
enum class ReadResult { Ok, Missing, Refused };

ReadResult ReadWhole(const std::string &path, std::string &text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Refused;
    struct stat st;
    ReadResult result = ReadResult::Refused;
    // The checks use the open descriptor, so they describe the very file that is read, even if the
    // path is changed meanwhile.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxProfileBytes) {
        text.resize(size_t(st.st_size));
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        text.resize(got);
        result = ReadResult::Ok;
    }
    close(fd);
    return result;
}

/* One line of the file, as it stands and as read. */
struct Line {
    std::string_view Text;
    enum Kind { Other, Section, Entry } Kind = Other;
    std::string_view Name, Value; /* section name, or key and value */
};

// The lines hold views into text, which must outlive them. Lines of no use to a lookup are
// returned as well, because the writer copies them back.
std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        Line line;
        line.Text = text.substr(0, end);
        // A last line without a line break takes all that is left, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::string_view t = Trim(line.Text);
        if (t.empty() || t[0] == ';' || t[0] == '#') {
        } else if (t[0] == '[') {
            // A lone "[" fails this test, so t.size() - 2 cannot wrap around. A header without its
            // "]" stays Other and leaves the current section in force.
            if (t.back() == ']') {
                line.Kind = Line::Section;
                line.Name = Trim(t.substr(1, t.size() - 2));
            }
        } else if (const size_t eq = t.find('='); eq != std::string_view::npos && eq > 0) {
            line.Kind = Line::Entry;
            line.Name = Trim(t.substr(0, eq));
            line.Value = Trim(t.substr(eq + 1));
        }
        lines.push_back(line);
    }
    return lines;
}

/* Creates the folders of path (mode 0700) as needed. */
bool MakeParents(const std::string &path) {
    // The search starts at 1 to pass over the root slash. The file name has no slash after it, so
    // it is never made a folder: "/a/b/profile.ini" creates "/a" and "/a/b".
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string dir = path.substr(0, at);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool WriteAll(int fd, std::string_view data) {
    // write may take only part of the data, so the view moves on by what was accepted.
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

} // namespace

std::string ProfilePath() {
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative path is ignored here, and for HOME below as well.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/velk/profile.ini";
    std::string home;
    if (const char *h = std::getenv("HOME"); h && h[0] == '/') {
        home = h;
    } else {
        struct passwd pw, *found = nullptr;
        char buf[4096];
        // pw_dir points into buf, so it is copied to home before buf goes out of scope.
        if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
            found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    if (home.empty()) return {};
    return home + "/.config/velk/profile.ini";
}

std::string ReadProfileString(std::string_view section, std::string_view key,
                              std::string_view fallback, size_t maxChars) {
    std::string value(fallback);
    const std::string path = ProfilePath();
    std::string text;
    if (!path.empty() && ReadWhole(path, text) == ReadResult::Ok) {
        bool inSection = false;
        for (const Line &line : SplitLines(text)) {
            if (line.Kind == Line::Section) {
                // A section may occur more than once; the first matching key in file order wins.
                inSection = SameName(line.Name, section);
            } else if (inSection && line.Kind == Line::Entry && SameName(line.Name, key)) {
                value = line.Value;
                break;
            }
        }
    }
    // The limit counts bytes and cuts the fallback too.
    if (value.size() > maxChars) value.resize(maxChars);
    return value;
}

bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value) {
    // A line break would start a new line in the file, an "=" in the key would move the split
    // between key and value, and a leading "[" would read as a header.
    if (value.find_first_of("\r\n") != std::string_view::npos ||
        key.find_first_of("=\r\n[") != std::string_view::npos)
        return false;
    const std::string path = ProfilePath();
    if (path.empty()) return false;
    std::string old;
    const ReadResult read = ReadWhole(path, old);
    if (read == ReadResult::Refused) return false; /* never replace what we could not read */

    const std::string entry = std::string(key) + "=" + std::string(value);
    const std::vector<Line> lines = SplitLines(old);
    std::string out;
    bool inSection = false, done = false;
    size_t sectionEnd = std::string::npos; /* output length after our section's last value */
    for (const Line &line : lines) {
        if (line.Kind == Line::Section) inSection = SameName(line.Name, section);
        // Only the first match is replaced, the same one ReadProfileString returns; later
        // duplicates are copied unchanged.
        if (!done && inSection && line.Kind == Line::Entry && SameName(line.Name, key)) {
            out += entry;
            done = true;
        } else {
            out += line.Text;
        }
        out += '\n';
        // Blank and comment lines do not move this mark, so a new key lands before the gap that
        // precedes the next section. In "[A]", "x=1", blank, "[B]", a new key for A goes in at
        // offset 8, right after "x=1".
        if (inSection && line.Kind != Line::Other) sectionEnd = out.size();
    }
    if (!done) {
        const std::string add = entry + "\n";
        if (sectionEnd != std::string::npos)
            out.insert(sectionEnd, add);
        else
            out += (out.empty() ? "[" : "\n[") + std::string(section) + "]\n" + add;
    }

    if (!MakeParents(path)) return false;
    // The temporary file shares the target's folder because rename cannot cross file systems.
    // mkostemp fills in the X's in place.
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // The data is flushed before the rename, so that a crash does not leave the final name on an
    // incomplete file.
    bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, out) && fsync(fd) == 0;
    // close comes first in the expression so that it runs even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
    unlink(temp.c_str());
    return false;
}

std::string MakerSite() {
    std::string site = ReadProfileString(ProfileSection, MakerSiteKey, "", 256);
    const bool web = strncasecmp(site.c_str(), "https://", 8) == 0 ||
                     strncasecmp(site.c_str(), "http://", 7) == 0;
    bool clean = web;
    // The unsigned type keeps bytes above 0x7F from comparing as negative, so they pass. Spaces,
    // control characters and double quotes do not.
    for (unsigned char c : site)
        if (c <= ' ' || c == 0x7F || c == '"') clean = false;
    if (!clean) return DefaultMakerSite;
    while (site.size() > 8 && site.back() == '/') site.pop_back();
    return site;
}

} // namespace velk

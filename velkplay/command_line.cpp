/*
 * Joins the stored line and the process arguments into one buffer, has ParseSwitches cut the
 * switches out, and hands the remaining text to a NameList that is eaten from the front.
 * BuildCommandLine quotes the arguments it takes as movie names and NameList::Take strips those
 * quotes again, so spaces and slashes inside a name survive. Parsing runs only after a successful
 * build, and both steps report through one LineStatus that StartCommandLine turns into output and
 * an exit code. TakeFirstName has to come before other Take calls, because it saves the list that
 * Take destroys.
 */
#include "velkplay/command_line.h"

#include <cstdio>

#include "velkplay/desktop_prompt.h"
#include "velkplay/profile.h"
#include "velkplay/stored_line.h"

namespace velk {

namespace {

bool Blank(char c) {
    // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, so they would
    // count as blanks and split names.
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

void ShowHelpForRefusedLine() {
    std::fputs(HelpText().c_str(), stderr);
    ShowInfoBox(HelpBoxTitle, HelpText().c_str());
}

} // namespace

// From "a b", c the first call returns a b and leaves the c with its space: the quote closes at
// index 4, the comma at 5 is skipped too, and six characters are erased. A quote that is never
// closed runs to the end of the buffer.
bool NameList::Take(std::string &name) {
    size_t i = 0;
    const size_t n = Buffer.size();
    while (i < n && Blank(Buffer[i])) i++;
    if (i == n) {
        Buffer.clear();
        return false;
    }
    size_t next;
    if (Buffer[i] == '"') {
        const size_t close = Buffer.find('"', i + 1);
        const size_t end = close == std::string::npos ? n : close;
        name = std::string(TrimSpaces(std::string_view(Buffer).substr(i + 1, end - i - 1)));
        next = close == std::string::npos ? n : close + 1;
    } else {
        next = i;
        while (next < n && !Blank(Buffer[next])) next++;
        name = Buffer.substr(i, next - i);
    }
    while (next < n && Buffer[next] == ' ') next++;
    if (next < n && Buffer[next] == ',') next++;
    Buffer.erase(0, next);
    return true;
}

bool NameList::HasMore() const {
    for (char c : Buffer)
        if (!Blank(c)) return true;
    return false;
}

bool TakeFirstName(NameList &names, PlayerSettings &settings, std::string &name) {
    names.Save();
    if (!names.Take(name)) return false;
    // With /L3 and two names, ListLoopCount becomes 3 and LoopCount 1; a single name keeps
    // LoopCount at 3.
    if (names.HasMore()) {
        settings.ListLoopCount = settings.LoopCount;
        settings.LoopCount = 1;
    }
    return true;
}

LineStatus BuildCommandLine(std::string_view stored, int argc, const char *const *argv,
                            std::string &buffer, std::string *problem) {
    // This first pass lets --help or --version win even when an earlier argument would be refused;
    // after "--" both are ordinary names.
    for (int i = 1; i < argc; i++) {
        const std::string_view a = argv[i];
        if (a == "--") break;
        if (a == "--help") return LineStatus::ShowHelp;
        if (a == "--version") return LineStatus::ShowVersion;
    }
    buffer.assign(stored);
    bool namesOnly = false;
    for (int i = 1; i < argc; i++) {
        const std::string_view a = argv[i];
        std::string piece;
        if (!namesOnly && a == "--") {
            namesOnly = true;
            continue;
        }
        if (!namesOnly && IsSwitchElement(a)) {
            piece = a;
        } else if (!namesOnly && a.size() >= 2 && a[0] == '-') {
            piece = "/" + std::string(a.substr(1));
            if (!IsSwitchElement(piece)) {
                if (problem) *problem = a;
                return LineStatus::Unusable;
            }
        } else {
            if (a.empty()) continue;
            // Take knows no escape for a quote, so one inside a name would end it early.
            if (a.find('"') != std::string_view::npos) {
                if (problem) *problem = a;
                return LineStatus::QuoteInName;
            }
            piece = "\"" + std::string(a) + "\"";
        }
        if (buffer.size() + 1 + piece.size() > CommandBufferCapacity) return LineStatus::TooLong;
        buffer += ' ';
        buffer += piece;
    }
    return LineStatus::Ok;
}

std::string ReadQuickPlay(void *) {
    return ReadProfileString(ProfileSection, QuickPlayKey, "", 256);
}

bool StartCommandLine(int argc, const char *const *argv, int32_t desktopWidth,
                      int32_t desktopHeight, PlayerSettings &settings, NameList &names,
                      int *exitCode) {
    std::string buffer, problem;
    LineStatus status = BuildCommandLine(LoadStoredLine(), argc, argv, buffer, &problem);
    if (status == LineStatus::Ok)
        status = ParseSwitches(buffer, settings, desktopWidth, desktopHeight);
    switch (status) {
    case LineStatus::Ok:
        names = NameList{std::move(buffer), {}};
        return true;
    case LineStatus::ShowHelp:
        std::fputs(HelpText().c_str(), stdout);
        *exitCode = 0;
        return false;
    case LineStatus::ShowVersion:
        std::printf("%s\n", PlayerVersionText);
        *exitCode = 0;
        return false;
    case LineStatus::TooLong:
        std::fprintf(stderr, "velkplay: %s\n", CommandLineTooLong);
        break;
    case LineStatus::QuoteInName:
        std::fprintf(stderr, "velkplay: a movie name cannot contain a double quote: %s\n",
                     problem.c_str());
        break;
    case LineStatus::Unusable:
        // BuildCommandLine alone fills problem, so an Unusable from ParseSwitches prints just the
        // help.
        if (!problem.empty())
            std::fprintf(stderr, "velkplay: unknown option '%s'\n", problem.c_str());
        ShowHelpForRefusedLine();
        break;
    }
    *exitCode = 1;
    return false;
}

} // namespace velk

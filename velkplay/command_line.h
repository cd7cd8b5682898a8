/* The player's command line: one text buffer built from the line stored in
 * the executable, the process arguments and (with /!) the profile's
 * "VelkQuickPlay" value; switches are cut out of it into PlayerSettings and
 * what is left is the list of movie names.
 *
 * The main loop needs three calls:
 *
 *   PlayerSettings settings;
 *   NameList names;
 *   int exitCode;
 *   if (!StartCommandLine(argc, argv, desktopW, desktopH, settings, names, &exitCode))
 *       return exitCode;              // help, version or a refused line: all shown already
 *   std::string name;
 *   TakeFirstName(names, settings, name);   // saves the list, sets up list looping
 *   ... per movie: OpenNamedMovie (velkplay/movie_names.h), ResolveDisplaySize ...
 *   ... next movie: names.Take(name); list repeat: names.Restore(); Escape: names.Clear().
 *
 * Player's thread only; no state outside the records the caller passes.
 * Failures are return values; StartCommandLine alone prints (standard output
 * for --help/--version, standard error otherwise) and shows the help box. */
#ifndef VELK_VELKPLAY_COMMAND_LINE_H
#define VELK_VELKPLAY_COMMAND_LINE_H

#include <cstddef>
#include <string>
#include <string_view>

#include "velkplay/player_settings.h"

namespace velk {

inline constexpr const char *PlayerVersionText = "VelkPlay V 1.5r";
inline constexpr const char *PlayerVersion = "1.5r";
/* Most characters the command buffer holds (stored line, arguments, profile). */
inline constexpr size_t CommandBufferCapacity = 32768;

inline constexpr const char *HelpBoxTitle = "Velk Video Player Help";
inline constexpr const char *CommandLineTooLong = "Command line too long.";

enum class LineStatus {
    Ok,
    ShowHelp,    /* --help: help on standard output, exit 0 */
    ShowVersion, /* --version: version on standard output, exit 0 */
    Unusable,    /* an unknown dash option, or nothing usable: the help, exit 1 */
    TooLong,     /* over CommandBufferCapacity: exit 1 */
    QuoteInName, /* a movie name with a double quote: exit 1 */
};

/* Builds the command buffer from the stored line and the process arguments
 * (argv[1..]), each appended after one space. An argument made wholly of
 * switches ("/S", "/L3", "/p/s", "/-d"; "-S" is taken as "/S") is appended as
 * it stands; any other argument is a movie name and is appended in double
 * quotes. After "--" every argument is a name. On an error *problem names the
 * argument at fault. */
LineStatus BuildCommandLine(std::string_view stored, int argc, const char *const *argv,
                            std::string &buffer, std::string *problem = nullptr);

/* Whether text is one or more switches of the table with valid forms. */
bool IsSwitchElement(std::string_view text);

/* Where /! finds the profile text (the "VelkQuickPlay" value). */
using QuickPlayReader = std::string (*)(void *context);
std::string ReadQuickPlay(void *context); /* from the user's profile */

/* Applies the negations, then takes every switch (first occurrence of each)
 * into settings; desktop sizes are used unless /D sets the screen size.
 * Returns LineStatus::Unusable when a "/" is left outside quotes or no name
 * is left, TooLong when /! makes the buffer too long. */
LineStatus ParseSwitches(std::string &buffer, PlayerSettings &settings, int32_t desktopWidth,
                         int32_t desktopHeight, QuickPlayReader quickPlay = ReadQuickPlay,
                         void *context = nullptr);

/* Deletes earlier switches of every "/-X" letter (and the negations). */
void ApplyNegations(std::string &buffer);

/* The movie names left in the buffer, taken from its front one at a time. */
struct NameList {
    std::string Buffer;
    std::string Saved; /* copy before the first name, for repeating the list */

    /* Next name, without quotes and trimmed; false when none is left. */
    bool Take(std::string &name);
    /* Whether any name text is left. */
    bool HasMore() const;
    void Save() { Saved = Buffer; }
    void Restore() { Buffer = Saved; }
    void Clear() { Buffer.clear(); }
};

/* Saves the list and takes the first name; with more names left,
 * ListLoopCount takes the /L value and LoopCount becomes 1. */
bool TakeFirstName(NameList &names, PlayerSettings &settings, std::string &name);

/* The help text: title, syntax line and one entry per switch. */
const std::string &HelpText();

/* Everything before the window: stored line, arguments, profile, switches.
 * True to play (settings and names filled). False when the player must exit
 * with *exitCode: after --help/--version (0, printed on standard output), or
 * after a refused line (1: the reason and the help on standard error, the
 * help also in a box titled HelpBoxTitle when a real display exists). */
bool StartCommandLine(int argc, const char *const *argv, int32_t desktopWidth,
                      int32_t desktopHeight, PlayerSettings &settings, NameList &names,
                      int *exitCode);

} // namespace velk

#endif

/* The user's profile: named sections of string values in an INI file at
 * $XDG_CONFIG_HOME/velk/profile.ini (~/.config/velk/profile.ini when unset).
 * The player keeps its values in section "Norv Video Tools".
 *
 * Reading never fails: a missing, unreadable or oversized file, or a damaged
 * line, gives the default. Writing replaces the file atomically (temporary
 * file in the same folder, mode 0600, then rename), keeping every other line
 * as it was; it returns false (and leaves the old file) when the folder or
 * file cannot be written, or when the value holds a line break. Section and
 * key names match without regard to case. Any thread; no locking between
 * processes beyond the atomic replace. */
#ifndef VELK_VELKPLAY_PROFILE_H
#define VELK_VELKPLAY_PROFILE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace velk {

inline constexpr const char *ProfileSection = "Norv Video Tools";
inline constexpr const char *QuickPlayKey = "VelkQuickPlay";
inline constexpr const char *LastCheckKey = "LastVersionCheckDate";
inline constexpr const char *MakerSiteKey = "MakerSite";
/* The maker's web address when the profile names none. */
inline constexpr const char *DefaultMakerSite = "https://velk.example.org";

/* Full path of the profile file; empty when no home folder is known. */
std::string ProfilePath();

/* The value, at most maxChars characters, or fallback. */
std::string ReadProfileString(std::string_view section, std::string_view key,
                              std::string_view fallback, size_t maxChars);

bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value);

/* The maker's web address ("MakerSite"), without a trailing "/"; only an
 * http or https address is taken, anything else gives DefaultMakerSite. */
std::string MakerSite();

} // namespace velk

#endif

/* The update reminder: when the maker's companion tool "norvvideo" sits
 * beside the player, at most once a week ask whether to look for a newer
 * version on the maker's site, and remember the day in the profile value
 * "LastVersionCheckDate". Run before each movie opened by plain file name.
 *
 * Every outside effect goes through ReminderHooks so tests need no display,
 * no browser and no clock; DefaultReminderHooks() gives the real ones (local
 * date, SDL Yes/No box only when a real display exists, else the question on
 * standard error and "no"; xdg-open started with posix_spawnp, the address as
 * its one argument, no shell). Player's thread; the question blocks. */
#ifndef VELK_VELKPLAY_UPDATE_REMINDER_H
#define VELK_VELKPLAY_UPDATE_REMINDER_H

#include <string>

namespace velk {

inline constexpr const char *CompanionName = "norvvideo";
inline constexpr const char *NoCheckYet = "2003-01-01";
inline constexpr const char *ReminderTitle = "New version check...";
inline constexpr const char *ReminderText =
    "It's been a while since you checked for a more recent Velk version.\n\n"
    "Would you like to check for a newer version of Velk on the Internet?\n\n"
    "If you choose to check for a new version, Velk will close to allow the update to install.";
inline constexpr const char *VersionPagePath = "/scripts/velkver.asp?ver=1.5r";

struct ReminderDate {
    int Year, Month, Day; /* month 1-12, day 1-31 */
};

struct ReminderHooks {
    void *Context;
    ReminderDate (*Today)(void *context);
    bool (*Ask)(void *context, const char *title, const char *text); /* true = yes */
    bool (*OpenUrl)(void *context, const char *url);
    void (*SleepMs)(void *context, unsigned ms);
};

ReminderHooks DefaultReminderHooks();

/* "%04i-%02i-%02i" */
std::string FormatReminderDate(const ReminderDate &date);
/* Same day two months before (January, February wrap into the year before). */
ReminderDate TwoMonthsBefore(const ReminderDate &today);
/* day - 7 above the 7th, else day + 23 in the month before. */
ReminderDate WeekBefore(const ReminderDate &today);

enum class ReminderResult {
    PlayOn, /* no question, or the answer was no */
    Quit,   /* the user went to look for a new version: exit with code 1 */
};

/* playerPath: the player's own file; the companion is looked for beside it. */
ReminderResult RunUpdateReminder(const std::string &playerPath, const ReminderHooks &hooks);

} // namespace velk

#endif

/*
 * Decides before a movie whether to put the version question, leaving at the first test that rules
 * it out. Dates are compared as zero-padded year-month-day text, where string order is date order.
 * Clock, question, browser and pause go through the hooks, while the companion test and the
 * profile are reached directly. The day is stored before the question, so a "no" also counts as a
 * check.
 */
#include "velkplay/update_reminder.h"

#include <spawn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "velkplay/desktop_prompt.h"
#include "velkplay/message_box.h"
#include "velkplay/profile.h"

extern char **environ;

namespace velk {

namespace {

constexpr size_t kDateMaxChars = 15;

ReminderDate LocalToday(void *) {
    // tm_year counts from 1900 and tm_mon from 0.
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

bool AskOnDesktop(void *, const char *title, const char *text) {
    if (OnRealDisplay()) return AskYesNo(title, text);
    std::fprintf(stderr, "%s\n%s\n", title, text);
    return false;
}

bool SpawnBrowser(void *, const char *url) {
    char program[] = "xdg-open";
    char *args[] = {program, const_cast<char *>(url), nullptr};
    pid_t pid;
    // True means only that the process started; nothing waits for it.
    return posix_spawnp(&pid, program, nullptr, nullptr, args, environ) == 0;
}

void Sleep(void *, unsigned ms) {
    struct timespec t = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // An interrupted nanosleep leaves the remaining time in t, so the loop sleeps just the rest.
    while (nanosleep(&t, &t) != 0) {
    }
}

bool CompanionBeside(const std::string &playerPath) {
    const size_t slash = playerPath.rfind('/');
    // Without a slash the name is looked up in the current directory.
    const std::string dir = slash == std::string::npos ? "" : playerPath.substr(0, slash + 1);
    struct stat st;
    return stat((dir + CompanionName).c_str(), &st) == 0;
}

} // namespace

ReminderHooks DefaultReminderHooks() {
    return {nullptr, LocalToday, AskOnDesktop, SpawnBrowser, Sleep};
}

std::string FormatReminderDate(const ReminderDate &d) {
    char text[48];
    std::snprintf(text, sizeof text, "%04i-%02i-%02i", d.Year, d.Month, d.Day);
    return text;
}

ReminderDate TwoMonthsBefore(const ReminderDate &d) {
    if (d.Month > 2) return {d.Year, d.Month - 2, d.Day};
    return {d.Year - 1, d.Month + 10, d.Day};
}

ReminderDate WeekBefore(const ReminderDate &d) {
    if (d.Day > 7) return {d.Year, d.Month, d.Day - 7};
    // Counts the earlier month as 30 days: 3 March gives 26 February.
    if (d.Month > 1) return {d.Year, d.Month - 1, d.Day + 23};
    return {d.Year - 1, 12, d.Day + 23};
}

ReminderResult RunUpdateReminder(const std::string &playerPath, const ReminderHooks &h) {
    if (playerPath.empty() || !CompanionBeside(playerPath)) return ReminderResult::PlayOn;
    const ReminderDate today = h.Today(h.Context);
    // Skips clocks up to 2003-03-01.
    if (FormatReminderDate(TwoMonthsBefore(today)) <= NoCheckYet) return ReminderResult::PlayOn;
    const std::string last =
        ReadProfileString(ProfileSection, LastCheckKey, NoCheckYet, kDateMaxChars);
    // With today 2024-05-20 the limit is 2024-05-13, and only an earlier date leads to the
    // question.
    if (!(last < FormatReminderDate(WeekBefore(today)))) return ReminderResult::PlayOn;

    const std::string stamp = FormatReminderDate(today);
    WriteProfileString(ProfileSection, LastCheckKey, stamp);
    if (!h.Ask(h.Context, ReminderTitle, ReminderText)) return ReminderResult::PlayOn;
    const std::string url = MakerSite() + VersionPagePath;
    h.OpenUrl(h.Context, url.c_str());
    h.SleepMs(h.Context, 250);
    WriteProfileString(ProfileSection, LastCheckKey, stamp);
    return ReminderResult::Quit;
}

} // namespace velk

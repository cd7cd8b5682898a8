#include "velkplay/desktop_prompt.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velk {

namespace {

bool Headless(const char *driver) {
    return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

/* SDL's X11 box now and then fails to open (its child process gives up
 * before mapping the window); a second try a moment later shows it. */
int ShowBox(const SDL_MessageBoxData &box, int *chosen) {
    for (int attempt = 0;; attempt++) {
        if (SDL_ShowMessageBox(&box, chosen) == 0) return 0;
        if (attempt == 2) return -1;
        SDL_Delay(100);
    }
}

} // namespace

bool HasRealDisplay() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        const char *driver = SDL_GetCurrentVideoDriver();
        return driver && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
    }
    if (Headless(std::getenv("SDL_VIDEODRIVER"))) return false;
    const char *x = std::getenv("DISPLAY"), *w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

bool ShowInfoBox(const char *title, const char *text) {
    if (!HasRealDisplay()) return false;
    const SDL_MessageBoxButtonData ok = {
        SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "OK"};
    const SDL_MessageBoxData box = {
        SDL_MESSAGEBOX_INFORMATION, nullptr, title, text, 1, &ok, nullptr};
    int chosen = 0;
    return ShowBox(box, &chosen) == 0;
}

bool AskYesNo(const char *title, const char *text) {
    if (!HasRealDisplay()) return false;
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
    };
    const SDL_MessageBoxData box = {SDL_MESSAGEBOX_INFORMATION, nullptr, title,  text,
                                    SDL_arraysize(buttons),     buttons, nullptr};
    int chosen = 0;
    if (ShowBox(box, &chosen) != 0) {
        std::fprintf(stderr, "velkplay: %s: no question box (%s); taken as no\n", title,
                     SDL_GetError());
        return false;
    }
    return chosen == 1;
}

} // namespace velk

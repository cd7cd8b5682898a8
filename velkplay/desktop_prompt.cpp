#include "velkplay/desktop_prompt.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

namespace velk {

namespace {

bool Headless(const char *driver) {
    return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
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
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title, text, nullptr) == 0;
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
    return SDL_ShowMessageBox(&box, &chosen) == 0 && chosen == 1;
}

} // namespace velk

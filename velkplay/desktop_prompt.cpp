#include "velkplay/desktop_prompt.h"

#include "velkplay/message_box.h"

#include <SDL.h>

#include <cstdio>

namespace velk {

namespace {

/* SDL's X11 box now and then fails to open when the machine is busy (a few
 * in a hundred with eight boxes on Xvfb at once); a moment later it opens. */
int ShowBox(const SDL_MessageBoxData &box, int *chosen) {
    for (int attempt = 0;; attempt++) {
        if (SDL_ShowMessageBox(&box, chosen) == 0) return 0;
        if (attempt == 2) return -1;
        SDL_Delay(100);
    }
}

} // namespace

bool ShowInfoBox(const char *title, const char *text) {
    if (!OnRealDisplay()) return false;
    const SDL_MessageBoxButtonData ok = {
        SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "OK"};
    const SDL_MessageBoxData box = {
        SDL_MESSAGEBOX_INFORMATION, nullptr, title, text, 1, &ok, nullptr};
    int chosen = 0;
    return ShowBox(box, &chosen) == 0;
}

bool AskYesNo(const char *title, const char *text) {
    if (!OnRealDisplay()) return false;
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

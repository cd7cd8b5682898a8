/*
 * Reports a message on a standard stream and then, where a user can see windows, in a box; the
 * stream comes first and is flushed, so the text is out before the box blocks.
 */
#include "velkplay/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace velk {

bool OnRealDisplay() {
    const char *driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    if (!driver) {
        // Not initialised yet: what SDL would pick.
        const char *hint = SDL_getenv("SDL_VIDEODRIVER");
        // A non-empty SDL_VIDEODRIVER outranks the display variables: "dummy" gives false even
        // with DISPLAY set.
        if (hint && *hint)
            driver = hint;
        else if ((SDL_getenv("DISPLAY") && *SDL_getenv("DISPLAY")) ||
                 (SDL_getenv("WAYLAND_DISPLAY") && *SDL_getenv("WAYLAND_DISPLAY")))
            driver = "x11";
        else
            return false;
    }
    return std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0;
}

void ShowMessageBox(const char *title, const char *text, BoxKind kind, SDL_Window *parent) {
    if (kind == BoxKind::Error) {
        std::fprintf(stderr, "%s: %s\n", title, text);
        std::fflush(stderr);
    } else {
        std::fputs(text, stdout);
        // Testing for empty text first keeps the index from going below zero.
        if (!*text || text[std::strlen(text) - 1] != '\n') std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (!OnRealDisplay()) return;
    const Uint32 flags = kind == BoxKind::Error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
    SDL_ShowSimpleMessageBox(flags, title, text, parent);
}

} // namespace velk

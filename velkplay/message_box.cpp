#include "velkplay/message_box.h"

#include "velkplay/desktop_prompt.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace velk {

void ShowMessageBox(const char *title, const char *text, BoxKind kind, SDL_Window *parent) {
    if (kind == BoxKind::Error) {
        std::fprintf(stderr, "%s: %s\n", title, text);
        std::fflush(stderr);
    } else {
        std::fputs(text, stdout);
        if (!*text || text[std::strlen(text) - 1] != '\n') std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (!HasRealDisplay()) return;
    const Uint32 flags = kind == BoxKind::Error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
    SDL_ShowSimpleMessageBox(flags, title, text, parent);
}

} // namespace velk

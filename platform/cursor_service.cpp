/*
 * Keeps a signed show/hide count and calls SDL only when the cursor's visibility changes. While
 * the shared hooks are Active, they supply position and size and tally the calls in SDL's place,
 * though the count still moves.
 */
#include "platform/cursor_service.h"

#include <SDL2/SDL.h>

#include <cstdlib>

namespace velk::platform {

namespace {
int32_t displayCount = 0;
}

CursorHooks &CursorTestHooks() {
    static CursorHooks hooks;
    return hooks;
}

int32_t ShowCursorCounted(bool show) {
    CursorHooks &hooks = CursorTestHooks();
    const bool wasShown = displayCount >= 0;
    // After two hides the count is -2: one show gives -1 and the cursor stays hidden, a second
    // gives 0 and shows it.
    displayCount += show ? 1 : -1;
    const bool shown = displayCount >= 0;
    if (hooks.Active)
        ++(show ? hooks.ShowCalls : hooks.HideCalls);
    else if (shown != wasShown)
        SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
    return displayCount;
}

int32_t CursorDisplayCount() {
    return displayCount;
}

void CursorPosition(int32_t *x, int32_t *y) {
    const CursorHooks &hooks = CursorTestHooks();
    if (hooks.Active) {
        *x = hooks.X;
        *y = hooks.Y;
        return;
    }
    int gx = 0, gy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    *x = gx;
    *y = gy;
}

void CursorSize(int32_t *width, int32_t *height) {
    const CursorHooks &hooks = CursorTestHooks();
    if (hooks.Active) {
        *width = hooks.Width;
        *height = hooks.Height;
        return;
    }
    int32_t size = 32;
    if (const char *theme = std::getenv("XCURSOR_SIZE")) {
        const long v = std::strtol(theme, nullptr, 10);
        // strtol gives 0 for text that is not a number, so that, like sizes outside 1 to 512,
        // leaves 32.
        if (v > 0 && v <= 512) size = int32_t(v);
    }
    *width = *height = size;
}

} // namespace velk::platform

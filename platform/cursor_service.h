/* Cursor service: a counted show/hide over SDL_ShowCursor (the cursor is
 * shown while the count is not negative, as with a display count), the
 * cursor's screen position and size. X11 and Wayland draw the cursor outside
 * a window's pixels, so nothing here ever touches screen memory.
 *
 * Threads: the window's thread. A test hook fixes the position and size and
 * keeps SDL's cursor out of it. */
#ifndef VELK_PLATFORM_CURSOR_SERVICE_H
#define VELK_PLATFORM_CURSOR_SERVICE_H

#include <cstdint>

namespace velk::platform {

struct CursorHooks {
    bool Active = false; // position and size below; SDL's cursor untouched
    int32_t X = 0, Y = 0;
    int32_t Width = 32, Height = 32;
    uint32_t ShowCalls = 0, HideCalls = 0; // counted while Active
};

CursorHooks &CursorTestHooks();

/* One ShowCursor (TRUE) or (FALSE): returns the new display count. */
int32_t ShowCursorCounted(bool show);
int32_t CursorDisplayCount();
void CursorPosition(int32_t *x, int32_t *y);
/* The cursor's box: X cursors are 32 x 32 unless the theme says otherwise. */
void CursorSize(int32_t *width, int32_t *height);

} // namespace velk::platform

#endif

/* Where the video is: its place in the window's client area and on the
 * screen, and the alignment of window moves. */
#include <SDL2/SDL.h>

#include "display/display_state.h"

using namespace velk::display;

namespace {

/* The last place FollowWindowMove asked for, so that a window manager that
 * puts the window elsewhere is not asked again and again. */
struct Target {
    // A null Window means that no request is pending. X and Y hold the outer corner of the window,
    // not its client area.
    SDL_Window *Window = nullptr;
    int32_t X = 0, Y = 0;
} lastTarget;

// Works for powers of two only, because the mask clears the low bits: RoundUp(13, 4) is 16 & ~3 =
// 16.
int32_t RoundUp(int32_t v, int32_t multiple) {
    return (v + multiple - 1) & ~(multiple - 1);
}

} // namespace

extern "C" {

uint32_t SetVideoPosition(DisplayBuffer *b, int32_t x, int32_t y) {
    if (!b) return 0;
    int wx = 0, wy = 0;
    if (b->Window) SDL_GetWindowPosition(b->Window, &wx, &wy);
    // Without a window the origin stays 0, so x and y serve as the screen position themselves.
    b->ScreenX = wx + x;
    b->ScreenY = wy + y;
    b->OffsetX = x;
    b->OffsetY = y;
    b->Flags |= CopyWhole;
    UpdateOverlayPlacement(b, 0);
    return 1;
}

void AdjustWindowPosition(const DisplayBuffer *b, int32_t *x, int32_t *y) {
    if (!b) return;
    const DisplayStateRecord &s = State();
    if (x) {
        int32_t v = *x + b->ClientOffsetX;
        if (b->IsPrimary) {
            // The right edge is clamped before the left, so a video wider than the desktop ends at
            // 0: 1000 pixels on a desktop of 800 give -200, then 0. The 64-bit sum cannot
            // overflow.
            if (int64_t(v) + b->SourceWidth > s.DesktopWidth)
                v = s.DesktopWidth - int32_t(b->SourceWidth);
            if (v < 0) v = 0;
        }
        const uint32_t bytes = s.DesktopBytesPerPixel;
        // These multiples put the left edge at a multiple of 8 bytes for 4-byte pixels, 24 for
        // 3-byte and 8 for 2-byte ones.
        v = RoundUp(v, bytes == 4 ? 2 : bytes == 3 ? 8 : 4);
        *x = v - b->ClientOffsetX;
    }
    if (y) {
        int32_t v = *y + b->ClientOffsetY;
        if (b->IsPrimary) {
            if (int64_t(v) + b->SourceHeight > s.DesktopHeight)
                v = s.DesktopHeight - int32_t(b->SourceHeight);
            if (v < 0) v = 0;
        }
        *y = v - b->ClientOffsetY;
    }
}

uint32_t FollowWindowMove(DisplayBuffer *b, int32_t videoX, int32_t videoY) {
    if (!b || !b->Window) return 0;
    int cx = 0, cy = 0;
    SDL_GetWindowPosition(b->Window, &cx, &cy);
    // SDL reports the client area's position, so the client offsets are taken off here and added
    // back when the window is moved.
    const int32_t outerX = cx - b->ClientOffsetX, outerY = cy - b->ClientOffsetY;
    int32_t x = outerX + videoX, y = outerY + videoY;
    AdjustWindowPosition(b, &x, &y);
    x -= videoX;
    y -= videoY;
    uint32_t moved = 0;
    // Forgetting a target once it is reached lets a later move away from it be corrected again.
    if (lastTarget.Window == b->Window && lastTarget.X == outerX && lastTarget.Y == outerY)
        lastTarget = Target{}; // arrived
    const bool askedBefore =
        lastTarget.Window == b->Window && lastTarget.X == x && lastTarget.Y == y;
    if ((x != outerX || y != outerY) && !askedBefore) {
        lastTarget = Target{b->Window, x, y};
        SDL_SetWindowPosition(b->Window, x + b->ClientOffsetX, y + b->ClientOffsetY);
        moved = 1;
    }
    // Runs whether or not a move was requested, so the stored offsets and screen position are
    // refreshed on each call that has a window.
    SetVideoPosition(b, videoX, videoY);
    return moved;
}
}

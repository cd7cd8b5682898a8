/*
 * Works out which part of an overlay is visible on the desktop and presents it in the window.
 * PlaceOverlay does the cropping in screen coordinates; UpdateOverlayPlacement converts the result
 * to client coordinates and presents the texture, or withdraws the overlay when it cannot be seen.
 */
#include "display/overlay_placement.h"

#include <SDL2/SDL.h>

#include "display/display_state.h"
#include "display/surface.h"
#include "platform/surface_service.h"

namespace velk::display {

bool PlaceOverlay(const DisplayBuffer &b, OverlayRects *r) {
    const DisplayStateRecord &s = State();
    *r = OverlayRects{0, 0, int32_t(b.SourceWidth), int32_t(b.SourceHeight), 0, 0, 0, 0};
    // A video starting at -20 keeps Left at 0 and begins at source column 20.
    if (b.ScreenX > 0)
        r->Left = b.ScreenX;
    else
        r->SourceLeft = -b.ScreenX;
    if (b.ScreenY > 0)
        r->Top = b.ScreenY;
    else
        r->SourceTop = -b.ScreenY;
    r->Right = b.ScreenX + int32_t(b.DisplayWidth);
    r->Bottom = b.ScreenY + int32_t(b.DisplayHeight);
    // On a 1920 wide desktop, an unstretched 640 wide video at 1600 would end at 2240, so 320
    // columns are cut from both SourceRight and Right.
    if (r->Right > s.DesktopWidth) {
        r->SourceRight -= r->Right - s.DesktopWidth;
        r->Right = s.DesktopWidth;
    }
    if (r->Bottom > s.DesktopHeight) {
        r->SourceBottom -= r->Bottom - s.DesktopHeight;
        r->Bottom = s.DesktopHeight;
    }
    // Equal edges pass, so an empty rectangle still counts as placed.
    return r->SourceRight >= r->SourceLeft && r->SourceBottom >= r->SourceTop &&
           r->Right >= r->Left && r->Bottom >= r->Top;
}

} // namespace velk::display

using namespace velk;
using namespace velk::display;

extern "C" {

void UpdateOverlayPlacement(DisplayBuffer *b, uint32_t show) {
    if (!b || !b->IsOverlay) return;
    auto *surface = static_cast<DisplaySurface *>(b->Surface);
    const uint32_t flags = b->Window ? SDL_GetWindowFlags(b->Window) : 0;
    const bool visible = (flags & SDL_WINDOW_SHOWN) && !(flags & SDL_WINDOW_MINIMIZED);
    OverlayRects r;
    if (visible && PlaceOverlay(*b, &r)) {
        // OverlayShown stays set, so later calls with show 0 move an overlay already on screen but
        // do not bring up one never shown.
        if (show) b->OverlayShown = 1;
        if (b->OverlayShown && surface && TextureCurrent(surface)) {
            // Screen to client coordinates: the client origin is at
            // (ScreenX - OffsetX, ScreenY - OffsetY).
            const int32_t originX = b->ScreenX - b->OffsetX, originY = b->ScreenY - b->OffsetY;
            const int32_t source[4] = {r.SourceLeft, r.SourceTop, r.SourceRight - r.SourceLeft,
                                       r.SourceBottom - r.SourceTop};
            const int32_t destination[4] = {r.Left - originX, r.Top - originY, r.Right - r.Left,
                                            r.Bottom - r.Top};
            platform::Present(b->Window, surface->Texture, source, destination);
            return;
        }
    }
    // Reached when the window is hidden or minimised, the placement is inverted, the texture is
    // stale or the overlay was never shown.
    if (surface) platform::ForgetOverlay(b->Window, surface->Texture);
}
}

/* Drawing in the window around the video, through whatever the buffer's
 * style shows the window with. */
#include <SDL2/SDL.h>

#include "display/surface.h"
#include "platform/surface_service.h"
#include "velk/display.h"

using namespace velk;

namespace {

// A buffer without a surface gives false, which sends the callers down the window surface path.
bool DrawsWithRenderer(const DisplayBuffer *b) {
    const auto *s = static_cast<const display::DisplaySurface *>(b->Surface);
    return s && s->Kind == display::SurfaceKind::Texture;
}

} // namespace

extern "C" {

void FillDisplayWindow(DisplayBuffer *b, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!b || !b->Window) return;
    // A width or height of zero or less asks for the whole window, and the x and y passed in are
    // then dropped.
    if (width <= 0 || height <= 0) {
        int w = 0, h = 0;
        SDL_GetWindowSize(b->Window, &w, &h);
        x = y = 0;
        width = w;
        height = h;
    }
    // SDL does not allow a window's surface to be combined with a renderer on the same window, so
    // the two paths stay apart and this one returns early.
    if (DrawsWithRenderer(b)) {
        platform::FillCanvas(b->Window, x, y, width, height);
        platform::PresentAgain(b->Window);
        return;
    }
    SDL_Surface *window = platform::CurrentWindowSurface(b->Window);
    if (!window) return;
    const SDL_Rect r{x, y, width, height};
    SDL_FillRect(window, &r, 0);
    const int32_t rect[4] = {x, y, width, height};
    platform::UpdateWindowRects(b->Window, rect, 1);
}

void DrawDisplayPicture(DisplayBuffer *b, SDL_Surface *picture, int32_t x, int32_t y) {
    if (!b || !b->Window || !picture) return;
    if (DrawsWithRenderer(b)) {
        platform::DrawCanvasPicture(b->Window, picture, x, y);
        platform::PresentAgain(b->Window);
        return;
    }
    SDL_Surface *window = platform::CurrentWindowSurface(b->Window);
    if (!window) return;
    // SDL_BlitSurface takes just the position from r and overwrites r with the clipped area, so
    // the update rectangle below is built from the arguments instead.
    SDL_Rect r{x, y, picture->w, picture->h};
    SDL_BlitSurface(picture, nullptr, window, &r);
    const int32_t rect[4] = {x, y, picture->w, picture->h};
    platform::UpdateWindowRects(b->Window, rect, 1);
}
}

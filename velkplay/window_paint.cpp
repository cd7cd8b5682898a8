#include "velkplay/window_paint.h"

#include <SDL.h>

#include "platform/surface_service.h"

namespace velk {

namespace {

// Draws with fill (on a surface) or renderer calls. A window surface is
// shown at once; a renderer's canvas is shown by the display buffer's next
// blit, which also composes its overlay (a present of ours would drop it).
template <class SurfaceFn, class RendererFn>
void Paint(SDL_Window *window, const SDL_Rect &area, SurfaceFn &&onSurface,
           RendererFn &&onRenderer) {
    if (SDL_Renderer *renderer = platform::WindowRenderer(window)) {
        if (!platform::BeginDraw(window)) return;
        onRenderer(renderer);
        return;
    }
    SDL_Surface *surface = platform::CurrentWindowSurface(window);
    if (!surface) return;
    onSurface(surface);
    const int32_t rect[4] = {area.x, area.y, area.w, area.h};
    platform::UpdateWindowRects(window, rect, 1);
}

} // namespace

void PaintWindowBlack(SDL_Window *window, const SDL_Rect *rect) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    const SDL_Rect area = rect ? *rect : SDL_Rect{0, 0, w, h};
    Paint(
        window, area,
        [&](SDL_Surface *s) { SDL_FillRect(s, &area, SDL_MapRGB(s->format, 0, 0, 0)); },
        [&](SDL_Renderer *r) {
            SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
            SDL_RenderFillRect(r, &area);
        });
}

void PaintWindowBand(SDL_Window *window, SDL_Surface *band, int32_t x, int32_t y) {
    SDL_Rect area{x, y, band->w, band->h};
    Paint(
        window, area, [&](SDL_Surface *s) { SDL_BlitSurface(band, nullptr, s, &area); },
        [&](SDL_Renderer *r) {
            if (SDL_Texture *t = SDL_CreateTextureFromSurface(r, band)) {
                SDL_RenderCopy(r, t, nullptr, &area);
                SDL_DestroyTexture(t);
            }
        });
}

} // namespace velk

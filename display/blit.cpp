/* Bringing a display buffer's rectangles to the window: scaled surface
 * blits for the bitmap, renderer copies for the off-screen surfaces, a new
 * present for the styles that are shown directly. */
#include <SDL2/SDL.h>

#include "display/display_state.h"
#include "display/surface.h"
#include "platform/surface_service.h"

using namespace velk;
using namespace velk::display;

namespace {

/* The source rectangle and where it goes in the client area, scaled from
 * source to display size (64-bit products, truncating divisions). */
void Scale(const DisplayBuffer *b, const DirtyRect &r, SDL_Rect *source, SDL_Rect *destination) {
    const int64_t dw = b->DisplayWidth, dh = b->DisplayHeight;
    const int64_t sw = b->SourceWidth, sh = b->SourceHeight;
    *source = SDL_Rect{r.Left, r.Top, r.Width, r.Height};
    *destination = SDL_Rect{b->OffsetX + int(r.Left * dw / sw), b->OffsetY + int(r.Top * dh / sh),
                            int(r.Width * dw / sw), int(r.Height * dh / sh)};
}

DirtyRect Whole(const DisplayBuffer *b) {
    return DirtyRect{0, 0, int32_t(b->SourceWidth), int32_t(b->SourceHeight)};
}

void BlitBitmap(DisplayBuffer *b, const DirtyRect *rects, uint32_t count) {
    SDL_Surface *window = platform::CurrentWindowSurface(b->Window);
    if (!window) return;
    auto *bitmap = static_cast<SDL_Surface *>(b->Bitmap);
    int32_t shown[4 * MaxDirtyRects];
    int n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const DirtyRect r = rects ? rects[i] : Whole(b);
        SDL_Rect source, destination;
        Scale(b, r, &source, &destination);
        if (destination.w <= 0 || destination.h <= 0) continue;
        const SDL_Rect wanted = destination;
        SDL_BlitScaled(bitmap, &source, window, &destination);
        if (n < MaxDirtyRects) {
            shown[4 * n] = wanted.x, shown[4 * n + 1] = wanted.y;
            shown[4 * n + 2] = wanted.w, shown[4 * n + 3] = wanted.h;
            ++n;
        } else {
            // More rectangles than the update list holds: push the video.
            shown[0] = b->OffsetX, shown[1] = b->OffsetY;
            shown[2] = int32_t(b->DisplayWidth), shown[3] = int32_t(b->DisplayHeight);
            n = 1;
        }
    }
    platform::UpdateWindowRects(b->Window, shown, n);
}

void BlitOffscreen(DisplayBuffer *b, const DirtyRect *rects, uint32_t count) {
    auto *s = static_cast<DisplaySurface *>(b->Surface);
    if (!TextureCurrent(s) || !platform::BeginDraw(b->Window)) return;
    SDL_Renderer *renderer = platform::WindowRenderer(b->Window);
    for (uint32_t i = 0; i < count; ++i) {
        const DirtyRect r = rects ? rects[i] : Whole(b);
        SDL_Rect source, destination;
        Scale(b, r, &source, &destination);
        if (destination.w <= 0 || destination.h <= 0) continue;
        SDL_RenderCopy(renderer, s->Texture, &source, &destination);
    }
    platform::Present(b->Window, nullptr, nullptr, nullptr);
}

} // namespace

extern "C" {

void BlitDisplayBuffer(DisplayBuffer *b, const DirtyRect *rects, uint32_t count) {
    if (!b || count == 0) return;
    if (!rects) count = 1;
    if (b->Bitmap) {
        BlitBitmap(b, rects, count);
    } else if (b->IsOffscreen) {
        BlitOffscreen(b, rects, count);
    } else if (b->IsOverlay) {
        // Nothing to key in: a repaint shows the overlay again.
        if (!rects) UpdateOverlayPlacement(b, 0);
    } else if (b->IsPrimary && !rects) {
        // The window surface keeps the video; a repaint pushes it again.
        const int32_t rect[4] = {b->OffsetX, b->OffsetY, int32_t(b->SourceWidth),
                                 int32_t(b->SourceHeight)};
        platform::UpdateWindowRects(b->Window, rect, 1);
    }
}
}

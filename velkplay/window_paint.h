/* Painting the player's own parts of the window (the black background and
 * the statistics band) on whatever the window's display buffer draws with:
 * the window surface (shown at once), or the window's renderer canvas (shown
 * with the display buffer's next blit). Player's thread only; painting fails
 * silently when the window has neither. */
#ifndef VELK_VELKPLAY_WINDOW_PAINT_H
#define VELK_VELKPLAY_WINDOW_PAINT_H

#include <cstdint>

struct SDL_Window;
struct SDL_Surface;
struct SDL_Rect;

namespace velk {

/* Fills rect (the whole client area when null) with black. */
void PaintWindowBlack(SDL_Window *window, const SDL_Rect *rect);

/* Copies band to (x, y) of the client area. */
void PaintWindowBand(SDL_Window *window, SDL_Surface *band, int32_t x, int32_t y);

} // namespace velk

#endif

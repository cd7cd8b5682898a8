/* The surfaces of styles 1 and 3-10: the window's own surface (primary
 * style) or a streaming texture on the window's renderer (overlays and
 * off-screen surfaces). A texture whose renderer was replaced by another
 * buffer's counts as lost: the lock reports it and Restore makes it again.
 * "YV12" textures are written through a staging buffer in the copy's planar
 * layout and uploaded at unlock, since SDL's own planes follow other
 * rounding for odd sizes.
 *
 * Owned by the DisplayBuffer whose Surface field holds it; window thread
 * only. Creation fails with null. */
#ifndef VELK_DISPLAY_SURFACE_H
#define VELK_DISPLAY_SURFACE_H

#include <cstdint>

#include "platform/surface_service.h"

namespace velk::display {

enum class SurfaceKind { Primary, Texture };

struct DisplaySurface {
    SurfaceKind Kind = SurfaceKind::Primary;
    SDL_Window *Window = nullptr;
    int32_t Width = 0, Height = 0;
    bool Locked = false;
    // Primary: the window surface of the last lock.
    SDL_Surface *WindowSurface = nullptr;
    // Texture:
    uint32_t Format = 0;
    bool Software = false;
    SDL_Texture *Texture = nullptr;
    uint32_t Generation = 0;
    uint8_t *Staging = nullptr;
    int32_t StagingPitch = 0;
};

DisplaySurface *CreatePrimarySurface(SDL_Window *window);
/* format 0: the screen's RGB format where the renderer has it, else its
 * first RGB one. */
DisplaySurface *CreateTextureSurface(SDL_Window *window, uint32_t format, bool software,
                                     int32_t width, int32_t height);
void ReleaseSurface(DisplaySurface *surface);

/* SurfaceType of the surface's pixels (-1 when unknown). */
int32_t SurfaceTypeOf(const DisplaySurface *surface);
/* Bytes per pixel of the surface's pixels. */
uint32_t SurfaceBytes(const DisplaySurface *surface);

platform::LockResult LockSurface(DisplaySurface *surface, uint8_t **pixels, int32_t *pitch);
/* Makes a lost surface usable again; false when it cannot be. */
bool RestoreSurface(DisplaySurface *surface);
void UnlockSurface(DisplaySurface *surface);
/* The texture is from the window's current renderer. */
bool TextureCurrent(const DisplaySurface *surface);

} // namespace velk::display

#endif

/* Surface service: what the display buffer needs of SDL's video subsystem.
 * It starts SDL video once (with the framebuffer hint that gives window
 * surfaces the screen's own format and true partial updates), describes the
 * screen a window is on, and owns the one renderer SDL allows per window:
 * buffers that draw through a renderer take it with AcquireRenderer and
 * give it back with ReleaseRenderer; asking for the other kind (software or
 * accelerated) replaces it, which destroys the textures made on the old one,
 * so every texture is tagged with the generation it was made in and checked
 * with RendererGeneration before use.
 *
 * Accelerated renderers draw into a persistent window-sized canvas texture,
 * so that updating a few rectangles and presenting keeps the rest of the
 * picture (a back buffer's content is undefined after a present).
 *
 * Threads: the window's thread only. Failure: null or false, SDL_GetError()
 * holds SDL's reason. Test hooks make the service unavailable and narrow its
 * stretch capabilities. */
#ifndef VELK_PLATFORM_SURFACE_SERVICE_H
#define VELK_PLATFORM_SURFACE_SERVICE_H

#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;

namespace velk::platform {

/* Stretch capability bits of the surface service (the values of the
 * DirectDraw FX capabilities they stand for). */
enum : uint32_t {
    FxOverlayStretchX = 0x00800000,
    FxOverlayStretchXN = 0x01000000,
    FxOverlayShrinkX = 0x00080000,
    FxOverlayShrinkXN = 0x00100000,
    FxOverlayStretchY = 0x02000000,
    FxOverlayStretchYN = 0x04000000,
    FxOverlayShrinkY = 0x00200000,
    FxOverlayShrinkYN = 0x00400000,
    FxBlitStretchX = 0x00004000,
    FxBlitStretchXN = 0x00008000,
    FxBlitShrinkX = 0x00000400,
    FxBlitShrinkXN = 0x00000800,
    FxBlitStretchY = 0x00010000,
    FxBlitStretchYN = 0x00020000,
    FxBlitShrinkY = 0x00001000,
    FxBlitShrinkYN = 0x00002000,
    FxAllStretch = 0x07f80000 | 0x0003fc00
};

struct SurfaceServiceHooks {
    bool Unavailable = false; // the service cannot be loaded at all
    bool FailAttach = false;  // attaching to a window fails (transient)
    bool FailPrimary = false; // the window gives no primary surface (transient)
    bool RestrictFx = false;  // report FxCaps instead of every stretch
    uint32_t FxCaps = 0;
    bool NoRenderer = false;  // renderers cannot be created
    uint32_t ForceFormat = 0; // non-zero: the screen's SDL pixel format
    int32_t DesktopWidth = 0; // non-zero: the desktop size reported
    int32_t DesktopHeight = 0;
    uint32_t LoseNextLocks = 0; // surface locks that report a lost surface
    uint32_t FailNextLocks = 0; // surface locks that fail outright
};

/* The hooks, all off by default; tests set and reset them. */
SurfaceServiceHooks &SurfaceHooks();

/* Starts SDL video (once; later calls report the first outcome unless the
 * Unavailable hook says otherwise). */
bool LoadSurfaceService();

struct ScreenFormat {
    uint32_t Format; // SDL pixel format
    uint32_t Bits;   // bits per pixel as stored: 8, 16, 24 or 32
    uint32_t Bytes;  // bytes per pixel
    uint32_t RedMask, GreenMask, BlueMask, AlphaMask;
};

/* Describes an SDL pixel format with stored bits (XRGB8888 is 32, not 24). */
ScreenFormat DescribeFormat(uint32_t sdlFormat);

/* The format of the screen the window is on. */
ScreenFormat WindowScreenFormat(SDL_Window *window);

/* The size of the display the window is on; a display that reports no size
 * (the offscreen driver) counts as 8192 x 8192. */
void DesktopSize(SDL_Window *window, int32_t *width, int32_t *height);

/* Stretch capabilities: SDL scales by any factor in both directions. */
uint32_t StretchFxCaps();

/* Window frame sizes around the client area. */
struct WindowFrame {
    int32_t Left, Top, Right, Bottom;
};
WindowFrame WindowFrameSize(SDL_Window *window);

/* The window's surface as of now (SDL replaces it after a resize). */
SDL_Surface *CurrentWindowSurface(SDL_Window *window);

/* Locks a window or software surface; lost reports the LoseNextLocks hook's
 * "surface lost", which the caller restores by locking again. */
enum class LockResult { Locked, Lost, Failed };
LockResult LockSurface(SDL_Surface *surface);
void UnlockSurface(SDL_Surface *surface);
/* Consumes one test-hook lock failure for a texture lock. */
LockResult HookedLockResult();

/* Pushes window-surface rectangles (clipped to the surface) to the screen. */
void UpdateWindowRects(SDL_Window *window, const int32_t *rects4, int count);

/* The window's renderer of the asked kind, created or replaced as needed;
 * null when none can be made. Each Acquire is matched by a Release; the
 * renderer goes with the last. */
SDL_Renderer *AcquireRenderer(SDL_Window *window, bool software);
void ReleaseRenderer(SDL_Window *window);
/* Changes whenever the window's renderer is replaced or destroyed. */
uint32_t RendererGeneration(SDL_Window *window);
/* The window's current renderer, or null. */
SDL_Renderer *WindowRenderer(SDL_Window *window);

/* Drawing on the window's renderer: BeginDraw selects the canvas (or the
 * window for a software renderer), Present shows it. */
bool BeginDraw(SDL_Window *window);
void Present(SDL_Window *window, SDL_Texture *overlay, const int32_t *overlaySource,
             const int32_t *overlayDestination);
/* Shows the canvas (and the overlay last placed) again, after drawing on
 * it between BeginDraw and this. */
void PresentAgain(SDL_Window *window);
/* Fills a client rectangle of the canvas with black. */
void FillCanvas(SDL_Window *window, int32_t x, int32_t y, int32_t width, int32_t height);
/* Draws a picture into the canvas at (x, y), with its alpha; the texture
 * it goes through is kept and only grows. */
void DrawCanvasPicture(SDL_Window *window, SDL_Surface *picture, int32_t x, int32_t y);
/* Stops drawing the overlay texture over the canvas (hidden or destroyed). */
void ForgetOverlay(SDL_Window *window, SDL_Texture *overlay);
/* Reads back what the window's renderer shows, as ARGB8888 rows of
 * width * 4 bytes (tests and screenshots without an X server). */
bool ReadRendererPixels(SDL_Window *window, int32_t x, int32_t y, int32_t width, int32_t height,
                        uint32_t *out);

} // namespace velk::platform

#endif

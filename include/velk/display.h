/* Display buffer: the pixel buffer a frame is copied into and the blitting
 * style that brings it to the caller's SDL window; the process-wide display
 * state with its optional display-mode change; the cursor; window tracking.
 *
 * Ownership: OpenDisplayBuffer returns a record the caller owns until
 * CloseDisplayBuffer; the window stays the caller's and must outlive every
 * buffer opened on it (close the buffers, then SDL_DestroyWindow). Several buffers may be open on
 * one window at once (the player keeps the old one until the new one is open); they share the
 * display state through reference counts, and whichever buffer is locked or
 * blitted takes the window over (a buffer whose surface was taken by another
 * restores it in its next lock and asks for a full copy through bit 31).
 *
 * Threads: everything here runs on the thread that owns the window (the
 * SDL video thread); nothing is locked.
 *
 * Failure: null or 0 results; OpenDisplayBuffer leaves its message in
 * DisplayError(). Lock failures mean "skip this frame's copy".
 *
 * Per movie, the caller:
 *   b = OpenDisplayBuffer(window, movie->Width, movie->Height, displayFlags);
 *   SetDisplaySize(b, w, h); size the window's client area to
 *   b->DisplayWidth x b->DisplayHeight (SDL_SetWindowSize takes the client
 *   size; WindowWidth/WindowHeight are the outer size), show it, and
 *   SetVideoPosition(b, videoX, videoY).
 * Per frame:
 *   if (LockDisplayBuffer(b)) {
 *       CopyToBuffer(movie, b->Pixels, b->Pitch, b->SourceHeight, 0, 0, 0, 0,
 *                    movie->Width, movie->Height, b->Flags | (full ? CopyAll : 0));
 *       UnlockDisplayBuffer(b);
 *   }
 *   n = ComputeDirtyRects(b->Flags, movie);
 *   BlitDisplayBuffer(b, movie->DirtyRects, n);
 * On a repaint (SDL_WINDOWEVENT_EXPOSED): FillDisplayWindow(b, 0, 0, 0, 0)
 * for the black background, then BlitDisplayBuffer(b, NULL, 1). Draw other
 * things in the window (the statistics line) with DrawDisplayPicture: with
 * the renderer styles anything drawn past the display is painted over.
 * On SDL_WINDOWEVENT_MOVED: FollowWindowMove(b, videoX, videoY), which runs
 * AdjustWindowPosition on the new place, moves the window only when that
 * changed it, and then SetVideoPosition.
 *
 * Window positions given to AdjustWindowPosition are outer-window positions:
 * SDL's window position (the client area's) minus ClientOffsetX/Y.
 *
 * Create the window with CreateDisplayWindow (or with SDL_WINDOW_OPENGL
 * where the video driver has OpenGL): a renderer style on a window without
 * it makes SDL recreate the native window. It also sets the hint that gives
 * window surfaces the screen's format and true partial updates, which SDL
 * reads once, at the process's first window surface. On the offscreen
 * driver an OpenGL window keeps its first size: headless tests of renderer
 * styles create it at the size they use.
 *
 * Where styles draw: 1 writes the window surface at the video's place (the
 * lock fails while the client area does not hold the whole video) and shows
 * it at unlock; 2 is a bitmap blitted onto the window surface; 3-5 are
 * textures drawn over the window at every unlock; 6-10 are textures copied
 * into the renderer's canvas by the blit. */
#ifndef VELK_DISPLAY_H
#define VELK_DISPLAY_H

#include <stdint.h>

#include "velk/convert.h"
#include "velk/movie.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SDL_Window;
struct SDL_Surface;

/* Display flags given to OpenDisplayBuffer (the player's DisplayFlags). */
#define DisplayStyleMask 0x1Fu
#define DisplayChangeMode 0x800000u
#define DisplayStretchMask 0xFF000000u
#define StretchWidthByFactor 0x80000000u
#define StretchWidth 0x40000000u
#define ShrinkWidthByFactor 0x20000000u
#define ShrinkWidth 0x10000000u
#define StretchHeightByFactor 0x08000000u
#define StretchHeight 0x04000000u
#define ShrinkHeightByFactor 0x02000000u
#define ShrinkHeight 0x01000000u

/* Blitting styles (the player's /B values). */
enum {
    StyleAutomatic = 0,
    StylePrimary = 1,
    StyleBitmap = 2,
    StyleOverlayYv12 = 3,
    StyleOverlayYuy2 = 4,
    StyleOverlayUyvy = 5,
    StyleOffscreenYv12 = 6,
    StyleOffscreenYuy2 = 7,
    StyleOffscreenUyvy = 8,
    StyleOffscreenVideo = 9,
    StyleOffscreenSystem = 10
};

/* DisplayBuffer.Flags bits besides the SurfaceType in bits 0-3
 * (DisplayShownWithoutBlits and DisplayStretched are in velk/convert.h). */
#define DisplayCopyAll 0x80000000u

/* The messages OpenDisplayBuffer leaves in DisplayError. */
#define ErrorNoDirectDraw "DirectDraw is not available"
#define Error256Colours "256 color mode not supported."
#define ErrorNoDibSection "Unable to create DIBSection."
#define ErrorVideoMode "Video mode not supported."
#define ErrorNoStyle "No capable blitting style available."

typedef struct DisplayBuffer {
    uint32_t SourceWidth, SourceHeight;
    int32_t WindowWidth, WindowHeight;
    uint32_t Flags;
    uint8_t *Pixels; /* locked buffer, null when unlocked */
    int32_t Pitch;
    int32_t ClientOffsetX, ClientOffsetY;
    int32_t ScreenWidth, ScreenHeight;
    uint32_t DisplayBits;
    int32_t NonClientWidth, NonClientHeight;
    uint32_t StretchCaps;
    uint32_t DisplayWidth, DisplayHeight;
    void *Surface;            /* styles 1 and 3-10: the display's surface */
    void *Clipper;            /* unused: SDL clips to the window */
    int32_t ScreenX, ScreenY; /* the video's top-left pixel on the screen */
    int32_t OffsetX, OffsetY; /* the video's place in the client area */
    struct SDL_Window *Window;
    uint32_t IsOverlay, IsOffscreen, IsPrimary;
    uint32_t OverlayShown;
    uint32_t SoftwareCursor;
    uint32_t CursorHideCount;
    uint8_t *LockedAddress;
    uint32_t Style;
    uint32_t HoldsDirectDraw, HoldsModeChange;
    void *Bitmap; /* style 2: the SDL_Surface over Bits */
    uint8_t *Bits;
    int32_t BitmapPitch;
    void *BitmapInfo;                /* style 2: the bitmap header */
    void *MemoryDc, *PreviousBitmap; /* unused: SDL blits need no context */
} DisplayBuffer;

/* DisplayState.LibraryState */
enum { DisplayLibraryUntried = 0, DisplayLibraryLoaded = 1, DisplayLibraryFailed = 2 };

typedef struct DisplayCursorTest {
    const void *Cursor;
    void *Address;
    uint32_t Bits;
    uint32_t Result;
    uint32_t Valid;
} DisplayCursorTest;

/* Process-wide state shared by every display buffer; all zero at start. */
typedef struct DisplayStateRecord {
    uint32_t LibraryState;
    void *DirectDrawObject; /* the surface service attached to a window */
    void *PrimarySurface;   /* the window's screen surface */
    uint32_t DirectDrawRefs;
    uint32_t DesktopRefs;
    uint32_t ModeChanged;
    uint32_t OverlayStretchCaps, BlitStretchCaps;
    int32_t DesktopWidth, DesktopHeight;
    uint32_t DesktopBits;
    uint32_t DesktopBytesPerPixel;
    uint32_t OverlayColourKey;
    int32_t CursorWidth, CursorHeight; /* CursorSize; 0 until read */
    DisplayCursorTest CursorTestCache;
    uint32_t Exclusive; /* the service was attached to change the mode */
} DisplayStateRecord;

/* The /D request: complete when all three are non-zero, used once. */
typedef struct RequestedModeRecord {
    uint32_t RequestedWidth, RequestedHeight;
    uint32_t DepthCode; /* 8, 16, 24, 32; 1: 16, 32, 24; 2: 32, 24, 16; 3: 32, 24 */
} RequestedModeRecord;

DisplayStateRecord *DisplayState(void);
RequestedModeRecord *RequestedMode(void);
/* The message of the last failed OpenDisplayBuffer ("" when none). */
const char *DisplayError(void);

/* Creates a hidden window suited to every style (OpenGL-capable where the
 * video driver has OpenGL), after starting SDL video with the display's
 * hints. sdlFlags are OR-ed in. Null with SDL_GetError() on failure. */
struct SDL_Window *CreateDisplayWindow(const char *title, int width, int height, uint32_t sdlFlags);

DisplayBuffer *OpenDisplayBuffer(struct SDL_Window *window, uint32_t width, uint32_t height,
                                 uint32_t displayFlags);
void CloseDisplayBuffer(DisplayBuffer *buffer);
uint32_t LockDisplayBuffer(DisplayBuffer *buffer);
uint32_t UnlockDisplayBuffer(DisplayBuffer *buffer);
/* rects in source pixels; null = the whole buffer; count 0 does nothing. */
void BlitDisplayBuffer(DisplayBuffer *buffer, const DirtyRect *rects, uint32_t count);
uint32_t ClearDisplayBuffer(DisplayBuffer *buffer);
/* 0 = the screen's size. 1 when both sizes were accepted. */
uint32_t SetDisplaySize(DisplayBuffer *buffer, uint32_t width, uint32_t height);
const char *DisplayStyleName(const DisplayBuffer *buffer);

/* Position of the video in the window's client area; 0 for no buffer. */
uint32_t SetVideoPosition(DisplayBuffer *buffer, int32_t x, int32_t y);
/* Adjusts a proposed video position (outer window position + video offset);
 * either pointer may be null. */
void AdjustWindowPosition(const DisplayBuffer *buffer, int32_t *x, int32_t *y);
/* Handles SDL_WINDOWEVENT_MOVED for a video at (videoX, videoY) in the
 * client area: 1 when the window was moved to an adjusted place. */
uint32_t FollowWindowMove(DisplayBuffer *buffer, int32_t videoX, int32_t videoY);
void UpdateOverlayPlacement(DisplayBuffer *buffer, uint32_t show);

/* Drawing in the window besides the video, in the way the buffer's style
 * draws (the window surface, or the renderer's canvas, which a renderer's
 * present would otherwise paint over): a black rectangle of the client area
 * (width or height 0: the whole client area), and a picture such as the
 * statistics line, blended with its alpha. Both are shown at once. */
void FillDisplayWindow(DisplayBuffer *buffer, int32_t x, int32_t y, int32_t width, int32_t height);
void DrawDisplayPicture(DisplayBuffer *buffer, struct SDL_Surface *picture, int32_t x, int32_t y);

/* The shared state's attach and detach (OpenDisplayBuffer and
 * CloseDisplayBuffer call them; exposed for callers that want the desktop's
 * size and depth without a buffer). */
uint32_t AttachDirectDraw(struct SDL_Window *window, uint32_t changeMode);
void DetachDirectDraw(void);
uint32_t AttachDesktopMode(struct SDL_Window *window, uint32_t changeMode);
void DetachDesktopMode(void);

/* X11 and Wayland never draw the cursor into window pixels: 0. */
uint32_t TestCursorType(void *primarySurface, const void *cursor);
uint32_t HideCursorOver(int32_t x, int32_t y, int32_t width, int32_t height);
void ShowCursorTimes(uint32_t count);

/* SurfaceType of an SDL pixel format: 0 for 8-bit, -1 for unsupported. */
int32_t SurfaceTypeFromFormat(uint32_t sdlPixelFormat);

#ifdef __cplusplus
}
#endif

#endif

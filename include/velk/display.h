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

struct SDL_Window;  /* the caller's window */
struct SDL_Surface; /* a picture to draw over the window */

/* Display flags given to OpenDisplayBuffer (the player's DisplayFlags). */
#define DisplayStyleMask 0x1Fu            /* the requested style, 0 = automatic */
#define DisplayChangeMode 0x800000u       /* change to the RequestedMode display mode */
#define DisplayStretchMask 0xFF000000u    /* the stretch request bits below */
#define StretchWidthByFactor 0x80000000u  /* enlarge the width by a whole factor */
#define StretchWidth 0x40000000u          /* enlarge the width */
#define ShrinkWidthByFactor 0x20000000u   /* shrink the width by a whole factor */
#define ShrinkWidth 0x10000000u           /* shrink the width */
#define StretchHeightByFactor 0x08000000u /* enlarge the height by a whole factor */
#define StretchHeight 0x04000000u         /* enlarge the height */
#define ShrinkHeightByFactor 0x02000000u  /* shrink the height by a whole factor */
#define ShrinkHeight 0x01000000u          /* shrink the height */

/* Blitting styles (the player's /B values). */
enum {
    StyleAutomatic = 0,     /* the first style that opens, in the automatic order */
    StylePrimary = 1,       /* "DirectDraw primary surface": the window surface, written in place */
    StyleBitmap = 2,        /* "DIB Section": a software surface blitted to the window */
    StyleOverlayYv12 = 3,   /* "DirectDraw YV12 overlay" */
    StyleOverlayYuy2 = 4,   /* "DirectDraw YUY2 overlay" */
    StyleOverlayUyvy = 5,   /* "DirectDraw UYVY overlay" */
    StyleOffscreenYv12 = 6, /* "DirectDraw YV12 off-screen surface" */
    StyleOffscreenYuy2 = 7, /* "DirectDraw YUY2 off-screen surface" */
    StyleOffscreenUyvy = 8, /* "DirectDraw UYVY off-screen surface" */
    StyleOffscreenVideo = 9, /* "DirectDraw RGB off-screen video surface": an accelerated texture */
    StyleOffscreenSystem = 10 /* "DirectDraw RGB off-screen system surface": a software texture */
};

/* DisplayBuffer.Flags bits besides the SurfaceType in bits 0-3
 * (DisplayShownWithoutBlits and DisplayStretched are in velk/convert.h). */
#define DisplayCopyAll 0x80000000u /* the whole buffer must be copied again; cleared by unlock */

/* The messages OpenDisplayBuffer leaves in DisplayError. */
#define ErrorNoDirectDraw "DirectDraw is not available"  /* the surface service is missing */
#define Error256Colours "256 color mode not supported."  /* a screen below 16 bits */
#define ErrorNoDibSection "Unable to create DIBSection." /* the bitmap could not be made */
#define ErrorVideoMode "Video mode not supported."       /* a screen format without a SurfaceType */
#define ErrorNoStyle "No capable blitting style available." /* every style tried failed */

/* A display buffer: the surface frames are copied into and the style that
 * shows it in the window. Opened by OpenDisplayBuffer, owned by the caller
 * until CloseDisplayBuffer; read its fields, change none. */
typedef struct DisplayBuffer {
    uint32_t SourceWidth;  /* buffer width in pixels (the movie's Width) */
    uint32_t SourceHeight; /* buffer height in pixels */
    int32_t WindowWidth;   /* outer window width for a client area of the display size */
    int32_t WindowHeight;  /* outer window height for it */
    uint32_t Flags;  /* SurfaceType, DisplayShownWithoutBlits, DisplayStretched, DisplayCopyAll */
    uint8_t *Pixels; /* locked buffer, null when unlocked */
    int32_t Pitch;   /* its row pitch, 0 when unlocked */
    int32_t ClientOffsetX;     /* the client area's left inside the outer window */
    int32_t ClientOffsetY;     /* the client area's top inside the outer window */
    int32_t ScreenWidth;       /* desktop width when the buffer was opened */
    int32_t ScreenHeight;      /* desktop height when the buffer was opened */
    uint32_t DisplayBits;      /* desktop bits per pixel then */
    int32_t NonClientWidth;    /* outer window width minus client width */
    int32_t NonClientHeight;   /* outer window height minus client height */
    uint32_t StretchCaps;      /* the stretch bits the style can do */
    uint32_t DisplayWidth;     /* width the buffer is shown at */
    uint32_t DisplayHeight;    /* height the buffer is shown at */
    void *Surface;             /* styles 1 and 3-10: the display's surface */
    void *Clipper;             /* unused: SDL clips to the window */
    int32_t ScreenX;           /* screen column of the video's top-left pixel */
    int32_t ScreenY;           /* screen row of the video's top-left pixel */
    int32_t OffsetX;           /* the video's column in the client area */
    int32_t OffsetY;           /* the video's row in the client area */
    struct SDL_Window *Window; /* the window */
    uint32_t IsOverlay;        /* styles 3-5 */
    uint32_t IsOffscreen;      /* styles 6-10 */
    uint32_t IsPrimary;        /* style 1 */
    uint32_t OverlayShown;     /* the overlay is shown now */
    uint32_t SoftwareCursor;  /* the cursor is drawn into screen pixels (never on X11 or Wayland) */
    uint32_t CursorHideCount; /* times the cursor was hidden for the current lock */
    uint8_t *LockedAddress;   /* the address the surface lock gave */
    uint32_t Style;           /* the style in use, 1-10 */
    uint32_t HoldsDirectDraw; /* holds a reference of AttachDirectDraw */
    uint32_t HoldsModeChange; /* holds a reference of AttachDesktopMode */
    void *Bitmap;             /* style 2: the SDL_Surface over Bits */
    uint8_t *Bits;            /* style 2: the bitmap's pixels */
    int32_t BitmapPitch;      /* style 2: their row pitch */
    void *BitmapInfo;         /* style 2: the bitmap header */
    void *MemoryDc;           /* unused: SDL blits need no context */
    void *PreviousBitmap;     /* unused */
} DisplayBuffer;

/* DisplayState.LibraryState */
enum {
    DisplayLibraryUntried = 0, /* the surface service was not tried yet */
    DisplayLibraryLoaded = 1,  /* it is usable */
    DisplayLibraryFailed = 2   /* it failed and is never tried again */
};

/* The last cursor test and what it was made for. */
typedef struct DisplayCursorTest {
    const void *Cursor; /* the cursor tested */
    void *Address;      /* the primary surface's locked address then */
    uint32_t Bits;      /* its bits per pixel */
    uint32_t Result;    /* TestCursorType's result */
    uint32_t Valid;     /* the entry holds a result */
} DisplayCursorTest;

/* Process-wide state shared by every display buffer; all zero at start. */
typedef struct DisplayStateRecord {
    uint32_t LibraryState;             /* a DisplayLibrary value */
    void *DirectDrawObject;            /* the surface service attached to a window */
    void *PrimarySurface;              /* the window's screen surface */
    uint32_t DirectDrawRefs;           /* holders of the two above */
    uint32_t DesktopRefs;              /* holders taken by AttachDesktopMode */
    uint32_t ModeChanged;              /* the desktop's display mode was changed */
    uint32_t OverlayStretchCaps;       /* stretch bits overlays can do; only ever added to */
    uint32_t BlitStretchCaps;          /* stretch bits surface blits can do; only ever added to */
    int32_t DesktopWidth;              /* desktop width in pixels */
    int32_t DesktopHeight;             /* desktop height in pixels */
    uint32_t DesktopBits;              /* desktop bits per pixel */
    uint32_t DesktopBytesPerPixel;     /* bytes per screen pixel, 0 until measured */
    uint32_t OverlayColourKey;         /* the overlays' colour key */
    int32_t CursorWidth;               /* the system cursor's width; 0 until read */
    int32_t CursorHeight;              /* the system cursor's height; 0 until read */
    DisplayCursorTest CursorTestCache; /* the last cursor test */
    uint32_t Exclusive;                /* the service was attached to change the mode */
} DisplayStateRecord;

/* The /D request: complete when all three are non-zero, used once. */
typedef struct RequestedModeRecord {
    uint32_t RequestedWidth;  /* mode width, 0 = no request */
    uint32_t RequestedHeight; /* mode height, 0 = no request */
    uint32_t DepthCode;       /* 8, 16, 24, 32; 1: 16, 32, 24; 2: 32, 24, 16; 3: 32, 24 */
} RequestedModeRecord;

/* The process-wide display state; all zero at start. Player thread only. */
DisplayStateRecord *DisplayState(void);
/* The process-wide display-mode request, filled by the player from /D. */
RequestedModeRecord *RequestedMode(void);
/* The message of the last failed OpenDisplayBuffer ("" when none). */
const char *DisplayError(void);

/* Creates a hidden window suited to every style (OpenGL-capable where the
 * video driver has OpenGL), after starting SDL video with the display's
 * hints. sdlFlags are OR-ed in. Null with SDL_GetError() on failure. */
struct SDL_Window *CreateDisplayWindow(const char *title, int width, int height, uint32_t sdlFlags);

/* A display buffer of width x height on window in the style displayFlags
 * asks for (0: the automatic order); null with DisplayError() set (width
 * or height 0 leaves it unchanged). */
DisplayBuffer *OpenDisplayBuffer(struct SDL_Window *window, uint32_t width, uint32_t height,
                                 uint32_t displayFlags);
/* Releases everything the buffer holds and its references to the shared
 * state (restoring the display mode with the last); nothing for null. */
void CloseDisplayBuffer(DisplayBuffer *buffer);
/* 1 with Pixels and Pitch set; 0 means "skip this frame's copy". */
uint32_t LockDisplayBuffer(DisplayBuffer *buffer);
/* Ends the lock (styles shown directly are shown now); 1. */
uint32_t UnlockDisplayBuffer(DisplayBuffer *buffer);
/* rects in source pixels; null = the whole buffer; count 0 does nothing. */
void BlitDisplayBuffer(DisplayBuffer *buffer, const DirtyRect *rects, uint32_t count);
/* Fills the buffer with its type's black; 1 when it could be locked. */
uint32_t ClearDisplayBuffer(DisplayBuffer *buffer);
/* 0 = the screen's size. 1 when both sizes were accepted. */
uint32_t SetDisplaySize(DisplayBuffer *buffer, uint32_t width, uint32_t height);
/* The style's name ("DIB Section", ...), or null for no buffer. */
const char *DisplayStyleName(const DisplayBuffer *buffer);

/* Position of the video in the window's client area; 0 for no buffer. */
uint32_t SetVideoPosition(DisplayBuffer *buffer, int32_t x, int32_t y);
/* Adjusts a proposed video position (outer window position + video offset);
 * either pointer may be null. */
void AdjustWindowPosition(const DisplayBuffer *buffer, int32_t *x, int32_t *y);
/* Handles SDL_WINDOWEVENT_MOVED for a video at (videoX, videoY) in the
 * client area: 1 when the window was moved to an adjusted place. */
uint32_t FollowWindowMove(DisplayBuffer *buffer, int32_t videoX, int32_t videoY);
/* Places an overlay at the video's screen position, cropped at the
 * desktop's edges, or hides it (show 0, or nothing left visible). */
void UpdateOverlayPlacement(DisplayBuffer *buffer, uint32_t show);

/* Drawing in the window besides the video, in the way the buffer's style
 * draws (the window surface, or the renderer's canvas, which a renderer's
 * present would otherwise paint over): a black rectangle of the client area
 * (width or height 0: the whole client area), and a picture such as the
 * statistics line, blended with its alpha. Both are shown at once. */
void FillDisplayWindow(DisplayBuffer *buffer, int32_t x, int32_t y, int32_t width, int32_t height);
/* Draws picture at (x, y) of the client area, blended with its alpha. */
void DrawDisplayPicture(DisplayBuffer *buffer, struct SDL_Surface *picture, int32_t x, int32_t y);

/* The shared state's attach and detach (OpenDisplayBuffer and
 * CloseDisplayBuffer call them; exposed for callers that want the desktop's
 * size and depth without a buffer). */
/* Takes a reference to the surface service on window (changing the mode
 * first when asked and requested); 1 on success. */
uint32_t AttachDirectDraw(struct SDL_Window *window, uint32_t changeMode);
/* Gives one reference back; the last restores the display mode. */
void DetachDirectDraw(void);
/* Takes a reference to the desktop's mode (measuring it, changing it when
 * asked and requested); 1 on success. */
uint32_t AttachDesktopMode(struct SDL_Window *window, uint32_t changeMode);
/* Gives one reference back; the last restores the display mode. */
void DetachDesktopMode(void);

/* X11 and Wayland never draw the cursor into window pixels: 0. */
uint32_t TestCursorType(void *primarySurface, const void *cursor);
/* Hides the cursor while it is over the screen rectangle; the number of
 * times it was hidden, for ShowCursorTimes. */
uint32_t HideCursorOver(int32_t x, int32_t y, int32_t width, int32_t height);
/* Shows the cursor count times, undoing HideCursorOver. */
void ShowCursorTimes(uint32_t count);

/* SurfaceType of an SDL pixel format: 0 for 8-bit, -1 for unsupported. */
int32_t SurfaceTypeFromFormat(uint32_t sdlPixelFormat);

#ifdef __cplusplus
}
#endif

#endif

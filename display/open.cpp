/* Opening and closing a display buffer: the requested style, or each style
 * in the automatic order until one works, and the record that describes it. */
#include <SDL2/SDL.h>

#include <cstring>

#include "display/bitmap.h"
#include "display/display_state.h"
#include "display/surface.h"
#include "platform/surface_service.h"

namespace velk::display {

namespace {

/* What one open attempt has taken and made so far. */
struct Attempt {
    SDL_Window *Window;
    uint32_t Width, Height, Stretch, Requested;
    bool ModeBit;
    // Which attachments this attempt must give back. MakeRecord passes them on to the finished
    // buffer; GiveBack drops them on failure.
    bool HoldsDirectDraw = false, HoldsDesktop = false;
    DisplayBuffer Record{}; // filled as the style is made
};

uint32_t FourCcFormat(uint32_t style) {
    switch (style) {
    case StyleOverlayYv12:
    case StyleOffscreenYv12:
        return SDL_PIXELFORMAT_YV12;
    case StyleOverlayYuy2:
    case StyleOffscreenYuy2:
        return SDL_PIXELFORMAT_YUY2;
    default:
        return SDL_PIXELFORMAT_UYVY;
    }
}

// True when every asked bit is present, so a request without stretch bits passes with any caps.
bool Contains(uint32_t caps, uint32_t bits) {
    return (caps & bits) == bits;
}

/* Locks a new surface, clears it as the given type and unlocks it. */
bool ClearNewSurface(DisplaySurface *s, int32_t clearType) {
    uint8_t *pixels = nullptr;
    int32_t pitch = 0;
    platform::LockResult r = LockSurface(s, &pixels, &pitch);
    // A surface lost between creation and this lock gets one restore and one more try.
    if (r == platform::LockResult::Lost && RestoreSurface(s)) r = LockSurface(s, &pixels, &pitch);
    if (r != platform::LockResult::Locked) return false;
    ClearPixels(clearType, pixels, pitch, uint32_t(s->Width), uint32_t(s->Height), SurfaceBytes(s));
    UnlockSurface(s);
    return true;
}

// Makes a bitmap in the desktop's pixel size. It serves both an explicit request and the fallback
// when DirectDraw cannot be attached.
bool TryBitmap(Attempt &a) {
    DisplayStateRecord &s = State();
    // The desktop's pixel size is needed below. It is fetched by attaching the desktop mode,
    // unless that is already held or the DirectDraw attachment has left a size in the state.
    if (!a.HoldsDesktop && (!a.HoldsDirectDraw || s.DesktopBytesPerPixel == 0))
        a.HoldsDesktop = AttachDesktopMode(a.Window, a.ModeBit) != 0;
    const uint32_t bytes = s.DesktopBytesPerPixel;
    const char *failure = Error256Colours;
    // Desktops below two bytes per pixel are refused with the 256-colour error.
    if (bytes >= 2) {
        // A red mask of 0xf800 means five red bits at the top of a 16-bit pixel, which tells 5-6-5
        // from 5-5-5.
        const bool red565 = platform::WindowScreenFormat(a.Window).RedMask == 0xf800;
        const int32_t type =
            CreateBitmap(a.Record, a.Width, a.Height, bytes > 4 ? 4 : bytes, red565);
        if (type > 0) {
            a.Record.Flags = uint32_t(type) | (a.Stretch ? ShownStretched : 0);
            a.Record.StretchCaps = DisplayStretchMask;
            // Set here because the fallback in OpenDisplayBuffer goes straight to MakeRecord, and
            // CloseDisplayBuffer ignores a record whose Style is 0.
            a.Record.Style = StyleBitmap;
            return true;
        }
        failure = ErrorNoDibSection;
    }
    // Reported only when the bitmap was asked for by name; otherwise Fail chooses the message.
    if (a.Requested == StyleBitmap) SetDisplayError(failure);
    return false;
}

bool TryPrimary(Attempt &a) {
    // The window surface is shown pixel for pixel, so a stretch request cannot be met.
    if (a.Stretch) return false;
    DisplaySurface *surface = CreatePrimarySurface(a.Window);
    if (!surface) return false;
    uint8_t *pixels = nullptr;
    int32_t pitch = 0;
    const platform::LockResult r = LockSurface(surface, &pixels, &pitch);
    // A trial lock. Lost is accepted because LockDisplayBuffer restores the surface when it is
    // used; only a plain failure rules the style out.
    if (r == platform::LockResult::Failed) {
        ReleaseSurface(surface);
        return false;
    }
    if (r == platform::LockResult::Locked) UnlockSurface(surface);
    const int32_t type = SurfaceTypeOf(surface);
    if (type <= 0) {
        if (type < 0) SetDisplayError(ErrorVideoMode);
        ReleaseSurface(surface);
        return false;
    }
    a.Record.Flags = uint32_t(type) | ShownDirectly;
    a.Record.Surface = surface;
    a.Record.IsPrimary = 1;
    // Decides whether LockDisplayBuffer hides the cursor over the video while the pixels are
    // written.
    a.Record.SoftwareCursor = TestCursorType(State().PrimarySurface, nullptr);
    return true;
}

bool TryTexture(Attempt &a, uint32_t style) {
    const DisplayStateRecord &s = State();
    // These two tests depend on the numbering of the styles: overlays come first, then the
    // off-screen YUV styles, then the two RGB ones.
    const bool overlay = style <= StyleOverlayUyvy;
    const bool rgb = style >= StyleOffscreenVideo;
    const uint32_t caps = overlay ? s.OverlayStretchCaps : s.BlitStretchCaps;
    // Checked before anything is created, so a stretch that is not supported costs no renderer.
    if (!Contains(caps, a.Stretch)) return false;
    // No renderer has textures this large; keeps the sizes in int range.
    if (a.Width > 32768 || a.Height > 32768) return false;
    DisplaySurface *surface =
        CreateTextureSurface(a.Window, rgb ? 0 : FourCcFormat(style), style == StyleOffscreenSystem,
                             int32_t(a.Width), int32_t(a.Height));
    if (!surface) return false;
    const int32_t type = SurfaceTypeOf(surface);
    // RGB surfaces are cleared as type 0, which zeroes whole pixels of the surface's own size.
    // With their real type ClearPixels would skip some formats and leave old memory visible.
    if (!ClearNewSurface(surface, rgb ? 0 : type) || type <= 0) {
        if (type < 0) SetDisplayError(ErrorVideoMode);
        ReleaseSurface(surface);
        return false;
    }
    a.Record.Surface = surface;
    a.Record.StretchCaps = caps;
    if (overlay) {
        a.Record.Flags = uint32_t(type) | ShownDirectly;
        a.Record.IsOverlay = 1;
    } else {
        // Off-screen styles are blitted, so only a stretch request sets a flag here, while
        // overlays are marked as shown directly.
        a.Record.Flags = uint32_t(type) | (a.Stretch ? ShownStretched : 0);
        a.Record.IsOffscreen = 1;
    }
    return true;
}

bool TryStyle(Attempt &a, uint32_t style) {
    switch (style) {
    case StylePrimary:
        return TryPrimary(a);
    case StyleBitmap:
        return TryBitmap(a);
    case StyleOverlayYv12:
    case StyleOverlayYuy2:
    case StyleOverlayUyvy:
    case StyleOffscreenYv12:
    case StyleOffscreenYuy2:
    case StyleOffscreenUyvy:
    case StyleOffscreenVideo:
    case StyleOffscreenSystem:
        return TryTexture(a, style);
    default:
        return false;
    }
}

void GiveBack(Attempt &a) {
    if (a.HoldsDirectDraw) DetachDirectDraw();
    if (a.HoldsDesktop) DetachDesktopMode();
    // Clearing the marks makes a second call harmless.
    a.HoldsDirectDraw = a.HoldsDesktop = false;
}

// Keeps an error that a style has already set. Otherwise a desktop of 1 to 8 bits gets the
// 256-colour message and any other depth the general one.
DisplayBuffer *Fail(Attempt &a) {
    if (!HasDisplayError()) {
        const uint32_t bits = State().DesktopBits;
        SetDisplayError(bits >= 1 && bits <= 8 ? Error256Colours : ErrorNoStyle);
    }
    GiveBack(a);
    return nullptr;
}

void ReleaseStyle(DisplayBuffer &b) {
    auto *surface = static_cast<DisplaySurface *>(b.Surface);
    if (surface) {
        // The overlay has to be forgotten first, since ReleaseSurface frees the structure that
        // holds the texture pointer.
        if (b.IsOverlay) platform::ForgetOverlay(b.Window, surface->Texture);
        ReleaseSurface(surface);
        b.Surface = nullptr;
    }
    ReleaseBitmap(b);
}

// Turns a successful attempt into the heap record the caller owns. If the allocation fails, the
// style and the attachments are released here, so the caller of this function has nothing left to
// undo.
DisplayBuffer *MakeRecord(Attempt &a) {
    auto *b = static_cast<DisplayBuffer *>(AlignedAlloc(sizeof(DisplayBuffer)));
    if (!b) {
        ReleaseStyle(a.Record);
        SetDisplayError(ErrorOutOfMemory);
        GiveBack(a);
        return nullptr;
    }
    *b = a.Record;
    const DisplayStateRecord &s = State();
    b->SourceWidth = a.Width;
    b->SourceHeight = a.Height;
    b->ScreenWidth = s.DesktopWidth;
    b->ScreenHeight = s.DesktopHeight;
    b->DisplayBits = s.DesktopBits;
    b->Window = a.Window;
    // From here the buffer owns the attachments, and CloseDisplayBuffer detaches them.
    b->HoldsDirectDraw = a.HoldsDirectDraw;
    b->HoldsModeChange = a.HoldsDesktop;
    const platform::WindowFrame frame = platform::WindowFrameSize(a.Window);
    b->ClientOffsetX = frame.Left;
    b->ClientOffsetY = frame.Top;
    // Borders of 8 on the left and right give 16, so a 640 wide picture needs a 656 wide window.
    b->NonClientWidth = frame.Left + frame.Right;
    b->NonClientHeight = frame.Top + frame.Bottom;
    SetVideoPosition(b, 0, 0);
    // Must come after the frame sizes and StretchCaps are filled in, because it reads them.
    // Showing the video at its source size needs no stretch bits, so this call is not refused.
    SetDisplaySize(b, a.Width, a.Height);
    return b;
}

} // namespace

} // namespace velk::display

using namespace velk;
using namespace velk::display;

extern "C" {

DisplayBuffer *OpenDisplayBuffer(SDL_Window *window, uint32_t width, uint32_t height,
                                 uint32_t flags) {
    // Returns before the error text is cleared, so an earlier message survives a call with a zero
    // size.
    if (width == 0 || height == 0) return nullptr;
    SetDisplayError("");
    Attempt a{};
    a.Window = window;
    a.Width = width;
    a.Height = height;
    a.Requested = flags & DisplayStyleMask;
    a.ModeBit = (flags & DisplayChangeMode) != 0;
    a.Stretch = flags & DisplayStretchMask;

    uint32_t style;
    if (a.Requested == StyleBitmap) {
        // An explicit bitmap prefers the desktop mode and attaches DirectDraw only when that
        // fails; TryBitmap copes with either.
        a.HoldsDesktop = AttachDesktopMode(window, a.ModeBit) != 0;
        if (!a.HoldsDesktop) a.HoldsDirectDraw = AttachDirectDraw(window, a.ModeBit) != 0;
        if (TryBitmap(a)) {
            a.Record.Style = StyleBitmap;
            return MakeRecord(a);
        }
        return Fail(a);
    }
    a.HoldsDirectDraw = AttachDirectDraw(window, a.ModeBit) != 0;
    if (!a.HoldsDirectDraw) {
        // The other explicit styles cannot work without DirectDraw, while automatic mode still has
        // the bitmap to fall back on.
        if (a.Requested != StyleAutomatic) {
            SetDisplayError(ErrorNoDirectDraw);
            GiveBack(a);
            return nullptr;
        }
        if (TryBitmap(a)) return MakeRecord(a);
        return Fail(a);
    }
    style = a.Requested ? a.Requested : uint32_t(StylePrimary);
    // Automatic mode walks the styles upwards from the primary; an explicit one is tried once. A
    // requested number above the last style skips the loop and ends in Fail.
    for (; style <= StyleOffscreenSystem; ++style) {
        if (TryStyle(a, style)) {
            a.Record.Style = style;
            return MakeRecord(a);
        }
        if (a.Requested != StyleAutomatic) break;
        // Drops the message of a style that was merely passed over, so Fail reports on the whole
        // search.
        SetDisplayError("");
    }
    return Fail(a);
}

void CloseDisplayBuffer(DisplayBuffer *b) {
    if (!b || b->Style == 0) return;
    // The style goes first and the attachments it was made under after it, the reverse of opening.
    ReleaseStyle(*b);
    if (b->HoldsDirectDraw) DetachDirectDraw();
    if (b->HoldsModeChange) DetachDesktopMode();
    std::memset(b, 0, sizeof *b);
    AlignedFree(b);
}

const char *DisplayStyleName(const DisplayBuffer *b) {
    static const char *const names[] = {
        nullptr,
        "DirectDraw primary surface",
        "DIB Section",
        "DirectDraw YV12 overlay",
        "DirectDraw YUY2 overlay",
        "DirectDraw UYVY overlay",
        "DirectDraw YV12 off-screen surface",
        "DirectDraw YUY2 off-screen surface",
        "DirectDraw UYVY off-screen surface",
        "DirectDraw RGB off-screen video surface",
        "DirectDraw RGB off-screen system surface",
    };
    // The check keeps the index inside the table; style 0 is allowed and gives null from its first
    // slot.
    if (!b || b->Style > StyleOffscreenSystem) return nullptr;
    return names[b->Style];
}
}

/* The shared display state: attaching the surface service (with an optional
 * mode change through it) and the desktop (with an optional mode change of
 * its own), reference counted across buffers. */
#include <SDL2/SDL.h>

#include <bit>

#include "display/display_state.h"
#include "platform/display_modes.h"
#include "platform/surface_service.h"

namespace velk::display {

namespace {

// A zero in any of the three fields means that no mode is wanted.
bool RequestComplete() {
    const RequestedModeRecord &r = Request();
    return r.RequestedWidth && r.RequestedHeight && r.DepthCode;
}

void ClearRequest() {
    Request() = RequestedModeRecord{};
}

/* A mode set through the service ends with the service's release. */
void EndServiceMode() {
    // The flag makes this harmless when no service mode was set, so both the failed attach and the
    // last detach can call it.
    if (!ServiceModeSet()) return;
    ServiceModeSet() = false;
    platform::LeaveServiceMode();
}

// Relies on two's complement: 0xf800 gives 0x800, and 0 gives 0.
uint32_t LowestBit(uint32_t mask) {
    return mask & (~mask + 1);
}

/* Capability bits that a stretch capability grants in the display flag
 * layout: any factor grants the whole-factor bit too. */
struct CapBits {
    uint32_t Fx, Overlay, Blit;
};
// Overlay and blit capabilities use the same bit layout but go to separate state words. From the
// top down, the bit pairs are stretch X, shrink X, stretch Y and shrink Y.
constexpr CapBits capTable[] = {
    {platform::FxOverlayStretchX, 0xc0000000u, 0}, {platform::FxOverlayStretchXN, 0x80000000u, 0},
    {platform::FxOverlayShrinkX, 0x30000000u, 0},  {platform::FxOverlayShrinkXN, 0x20000000u, 0},
    {platform::FxOverlayStretchY, 0x0c000000u, 0}, {platform::FxOverlayStretchYN, 0x08000000u, 0},
    {platform::FxOverlayShrinkY, 0x03000000u, 0},  {platform::FxOverlayShrinkYN, 0x02000000u, 0},
    {platform::FxBlitStretchX, 0, 0xc0000000u},    {platform::FxBlitStretchXN, 0, 0x80000000u},
    {platform::FxBlitShrinkX, 0, 0x30000000u},     {platform::FxBlitShrinkXN, 0, 0x20000000u},
    {platform::FxBlitStretchY, 0, 0x0c000000u},    {platform::FxBlitStretchYN, 0, 0x08000000u},
    {platform::FxBlitShrinkY, 0, 0x03000000u},     {platform::FxBlitShrinkYN, 0, 0x02000000u},
};

// Runs after any mode change, so the recorded size, depth and colour key belong to the mode now
// showing.
void ReadCapsAndDesktop(SDL_Window *window) {
    DisplayStateRecord &s = State();
    const uint32_t fx = platform::StretchFxCaps();
    for (const CapBits &c : capTable) {
        if (!(fx & c.Fx)) continue;
        s.OverlayStretchCaps |= c.Overlay;
        s.BlitStretchCaps |= c.Blit;
    }
    const platform::ScreenFormat screen = platform::WindowScreenFormat(window);
    s.DesktopBytesPerPixel = screen.Bits / 8;
    platform::DesktopSize(window, &s.DesktopWidth, &s.DesktopHeight);
    s.DesktopBits = platform::MeasureDesktopBits(window);
    // The key depends on the depth measured just above. With 565 masks it is 0x800 + 1 = 0x801,
    // the faintest red plus the faintest blue.
    s.OverlayColourKey =
        s.DesktopBits == 8 ? 253u : LowestBit(screen.RedMask) + LowestBit(screen.BlueMask);
}

} // namespace

} // namespace velk::display

using namespace velk;
using namespace velk::display;

extern "C" {

// Returns 1 when attached and 0 on failure. A repeated attach only raises the count and ignores
// both arguments, so the first caller decides window and mode.
uint32_t AttachDirectDraw(SDL_Window *window, uint32_t changeMode) {
    DisplayStateRecord &s = State();
    if (s.DirectDrawRefs > 0) {
        ++s.DirectDrawRefs;
        return 1;
    }
    // Loading is tried once per process; a failure is remembered and later calls return 0 at once.
    if (s.LibraryState == DisplayLibraryUntried)
        s.LibraryState =
            platform::LoadSurfaceService() ? DisplayLibraryLoaded : DisplayLibraryFailed;
    if (s.LibraryState != DisplayLibraryLoaded) return 0;
    if (!window || platform::SurfaceHooks().FailAttach) return 0;
    s.DirectDrawObject = window;

    const bool counts = changeMode && RequestComplete();
    s.Exclusive = counts;
    if (counts) {
        uint32_t depths[3];
        const int n = DepthSequence(Request().DepthCode, depths);
        for (int i = 0; i < n; ++i) {
            // A depth that is accepted but measures differently does not end the search. If none
            // matches, the last mode that was accepted stays set.
            if (!platform::SetServiceMode(window, int32_t(Request().RequestedWidth),
                                          int32_t(Request().RequestedHeight), depths[i]))
                continue;
            ServiceModeSet() = true;
            s.DesktopBits = platform::MeasureDesktopBits(window);
            if (s.DesktopBits == depths[i]) break;
        }
    }
    // The request is used up here even if it was not asked for or the primary surface then fails.
    ClearRequest();

    SDL_Surface *primary =
        platform::SurfaceHooks().FailPrimary ? nullptr : platform::CurrentWindowSurface(window);
    if (!primary) {
        // Undoes the steps above. The count is still 0, and a leftover object would make
        // AttachDesktopMode refuse.
        s.DirectDrawObject = nullptr;
        s.Exclusive = 0;
        EndServiceMode();
        return 0;
    }
    s.PrimarySurface = primary;
    ReadCapsAndDesktop(window);
    s.DirectDrawRefs = 1;
    return 1;
}

// Only the last detach clears the state and leaves the service mode. LibraryState is kept, so a
// later attach does not load the service again.
void DetachDirectDraw(void) {
    DisplayStateRecord &s = State();
    if (s.DirectDrawRefs == 0) return;
    if (--s.DirectDrawRefs > 0) return;
    s.PrimarySurface = nullptr;
    s.DirectDrawObject = nullptr;
    s.Exclusive = 0;
    EndServiceMode();
}

// Refuses while the service is attached. Otherwise it returns 1 even if no mode could be changed,
// and unlike the service attach it can change the mode on a repeated call.
uint32_t AttachDesktopMode(SDL_Window *window, uint32_t changeMode) {
    DisplayStateRecord &s = State();
    if (s.DirectDrawObject) return 0;
    if (changeMode && RequestComplete()) {
        const int32_t w = int32_t(Request().RequestedWidth), h = int32_t(Request().RequestedHeight);
        uint32_t depths[3];
        const int n = DepthSequence(Request().DepthCode, depths);
        bool matched = false;
        for (int i = 0; i < n && !matched; ++i) {
            if (!platform::ChangeDesktopMode(window, w, h, depths[i])) continue;
            s.ModeChanged = 1;
            s.DesktopBits = platform::MeasureDesktopBits(window);
            matched = s.DesktopBits == depths[i];
            // A mode with the wrong depth is undone before the next depth is tried.
            if (!matched) platform::RestoreDesktopMode();
        }
        // Last resort: the same size with depth 0, accepted without comparing the measured depth.
        if (!matched && platform::ChangeDesktopMode(window, w, h, 0)) s.ModeChanged = 1;
        ClearRequest();
    }
    // Read again in every case, so the state describes the desktop whether or not the mode
    // changed.
    platform::DesktopSize(window, &s.DesktopWidth, &s.DesktopHeight);
    s.DesktopBits = platform::MeasureDesktopBits(window);
    s.DesktopBytesPerPixel = s.DesktopBits / 8;
    ++s.DesktopRefs;
    return 1;
}

void DetachDesktopMode(void) {
    DisplayStateRecord &s = State();
    if (s.DesktopRefs == 0) return;
    // The decrement comes first in the condition so that it happens on each detach; the mode is
    // restored only with the last one.
    if (--s.DesktopRefs == 0 && s.ModeChanged) {
        s.ModeChanged = 0;
        platform::RestoreDesktopMode();
    }
}
}

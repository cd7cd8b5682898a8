/* Locking a display buffer for the copy, unlocking it (which shows the
 * styles that are shown directly) and clearing it. */
#include <SDL2/SDL.h>

#include "display/display_state.h"
#include "display/surface.h"
#include "platform/surface_service.h"

using namespace velk;
using namespace velk::display;

namespace {

/* Where the primary style writes: the video's place in the window surface,
 * which must hold the whole video (a window not yet sized to it does not). */
bool PlaceInPrimary(DisplayBuffer *b, const DisplaySurface *s, uint8_t *locked, int32_t pitch) {
    // The sums are 64-bit so that a large offset plus the width cannot overflow. An offset of 700
    // with a 640 wide video ends at 1340 and is refused in a 1280 wide window.
    const int64_t right = int64_t(b->OffsetX) + b->SourceWidth;
    const int64_t bottom = int64_t(b->OffsetY) + b->SourceHeight;
    if (b->OffsetX < 0 || b->OffsetY < 0 || right > s->Width || bottom > s->Height) return false;
    b->Pixels = locked + ptrdiff_t(b->OffsetY) * pitch + ptrdiff_t(b->OffsetX) * SurfaceBytes(s);
    return true;
}

void PushPrimary(const DisplayBuffer *b) {
    const int32_t rect[4] = {b->OffsetX, b->OffsetY, int32_t(b->SourceWidth),
                             int32_t(b->SourceHeight)};
    platform::UpdateWindowRects(b->Window, rect, 1);
}

} // namespace

extern "C" {

// Each successful lock needs an UnlockDisplayBuffer, which shows the cursor again and invalidates
// Pixels. On failure the cursor count is already restored, so no unlock is needed.
uint32_t LockDisplayBuffer(DisplayBuffer *b) {
    if (!b) return 0;
    auto *s = static_cast<DisplaySurface *>(b->Surface);
    if (s) {
        b->CursorHideCount = b->SoftwareCursor
                                 ? HideCursorOver(b->ScreenX, b->ScreenY, int32_t(b->SourceWidth),
                                                  int32_t(b->SourceHeight))
                                 : 0;
        uint8_t *locked = nullptr;
        int32_t pitch = 0;
        platform::LockResult r = LockSurface(s, &locked, &pitch);
        // A lost surface is restored and locked again, up to eight times; any other failure ends
        // the loop at once. CopyWhole is set because a restored surface no longer holds the
        // previous picture, and it stays set after a failed lock until the next unlock.
        for (int tries = 0; r != platform::LockResult::Locked; ++tries) {
            b->Flags |= CopyWhole;
            if (r != platform::LockResult::Lost || tries == 8 || !RestoreSurface(s)) {
                ShowCursorTimes(b->CursorHideCount);
                b->CursorHideCount = 0;
                return 0;
            }
            r = LockSurface(s, &locked, &pitch);
        }
        if (b->IsPrimary) {
            if (!PlaceInPrimary(b, s, locked, pitch)) {
                // The surface was locked successfully here, so it must be unlocked before the
                // failure is returned, or later locks would be refused.
                UnlockSurface(s);
                ShowCursorTimes(b->CursorHideCount);
                b->CursorHideCount = 0;
                return 0;
            }
        } else {
            b->Pixels = locked;
        }
        b->Pitch = pitch;
        b->LockedAddress = locked;
    } else if (b->Bits) {
        // A bitmap lies in ordinary memory and needs no lock, only its address and pitch.
        b->Pixels = b->Bits;
        b->Pitch = b->BitmapPitch;
    }
    return 1;
}

uint32_t UnlockDisplayBuffer(DisplayBuffer *b) {
    if (!b) return 0;
    auto *s = static_cast<DisplaySurface *>(b->Surface);
    if (s) {
        // Read before UnlockSurface clears it; otherwise the primary style would never be pushed
        // to the screen.
        const bool wasLocked = s->Locked;
        UnlockSurface(s);
        if (b->SoftwareCursor) ShowCursorTimes(b->CursorHideCount);
        b->CursorHideCount = 0;
        b->Pixels = nullptr;
        b->Pitch = 0;
        // The primary style is on screen once its pixels reach it.
        if (b->IsPrimary && wasLocked) PushPrimary(b);
        // Presents the new picture of an overlay and marks it shown; for other styles the call
        // returns at once.
        UpdateOverlayPlacement(b, 1);
    } else {
        b->Pixels = nullptr;
        b->Pitch = 0;
    }
    // The whole picture has been asked for once, so later copies may be partial again.
    b->Flags &= ~CopyWhole;
    return 1;
}

uint32_t ClearDisplayBuffer(DisplayBuffer *b) {
    if (!LockDisplayBuffer(b)) return 0;
    const int32_t type = int32_t(b->Flags & SurfaceTypeMask);
    ClearPixels(type, b->Pixels, b->Pitch, b->SourceWidth, b->SourceHeight,
                State().DesktopBytesPerPixel);
    // Unlocking also puts the cleared picture on screen for the primary and overlay styles.
    UnlockDisplayBuffer(b);
    return 1;
}
}

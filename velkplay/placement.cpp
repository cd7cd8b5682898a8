/*
 * Works out where the window, the video and an optional band above it go. With a black background
 * the window covers the screen and the computed position moves the video inside it; otherwise it
 * moves the window.
 */
#include "velkplay/placement.h"

namespace velk {

namespace {

constexpr int32_t Centred = -3000;

// Centred on the screen, or with the client's leading edge on the screen's
// when the window is larger than the screen.
int32_t Centre(int32_t pos, int32_t screen, int32_t window, int32_t clientOffset, int32_t round) {
    if (pos != Centred) return pos;
    if (window > screen) return -clientOffset;
    // Dividing and multiplying rounds down to the step: 1024 - 630 leaves 394, half is 197, and a
    // step of 4 gives 196.
    return (screen - window) / 2 / round * round;
}

} // namespace

Placement PlaceWindow(const PlacementRequest &r) {
    Placement p{};
    const int32_t x = Centre(r.PosX, r.ScreenWidth, r.WindowWidth, r.ClientOffsetX, 4);
    const int32_t y = Centre(r.PosY, r.ScreenHeight, r.WindowHeight, r.ClientOffsetY, 1);
    if (r.BlackBackground) {
        p.WindowWidth = r.ScreenWidth;
        p.WindowHeight = r.ScreenHeight;
        p.VideoX = x;
        p.VideoY = y;
    } else {
        p.WindowX = x;
        p.WindowY = y;
        p.WindowWidth = r.WindowWidth;
        p.WindowHeight = r.WindowHeight;
    }
    if (r.BandHeight > 0) {
        p.BandY = p.VideoY;
        p.VideoY += r.BandHeight;
        if (!r.BlackBackground) {
            p.WindowHeight += r.BandHeight;
            const int32_t needed = r.BandWidth + 8;
            if (p.WindowWidth < needed) {
                // A 300 wide window with a 320 wide band needs 328; half the gap is 14, so the
                // video moves 12.
                p.VideoX += (needed - p.WindowWidth) / 2 / 4 * 4;
                p.WindowWidth = needed;
            }
        }
    }
    return p;
}

} // namespace velk

/* The size a display buffer is shown at, within what its style can stretch. */
#include "display/display_state.h"

namespace {

/* The stretch bits that showing source at wanted asks for; base is the
 * shrink bit of the direction (width 0x10000000, height 0x1000000). */
uint32_t StretchBits(uint32_t wanted, uint32_t source, uint32_t base) {
    if (wanted == source) return 0;
    if (source && wanted % source == 0) return 8 * base;
    if (wanted && source % wanted == 0) return 2 * base;
    return wanted > source ? 4 * base : base;
}

} // namespace

extern "C" {

uint32_t SetDisplaySize(DisplayBuffer *b, uint32_t width, uint32_t height) {
    if (!b) return 0;
    if (width == 0) width = uint32_t(b->ScreenWidth);
    if (height == 0) height = uint32_t(b->ScreenHeight);
    bool refused = false;
    const uint32_t widthBits = StretchBits(width, b->SourceWidth, ShrinkWidth);
    if (width && (b->StretchCaps & widthBits) == widthBits)
        b->DisplayWidth = width;
    else
        refused = true;
    const uint32_t heightBits = StretchBits(height, b->SourceHeight, ShrinkHeight);
    if (height && (b->StretchCaps & heightBits) == heightBits)
        b->DisplayHeight = height;
    else
        refused = true;
    b->WindowWidth = int32_t(b->DisplayWidth) + b->NonClientWidth;
    b->WindowHeight = int32_t(b->DisplayHeight) + b->NonClientHeight;
    return refused ? 0 : 1;
}
}

/* Where an overlay is shown: its source rectangle and its screen rectangle,
 * cropped at the desktop's edges. Window thread only. */
#ifndef VELK_DISPLAY_OVERLAY_PLACEMENT_H
#define VELK_DISPLAY_OVERLAY_PLACEMENT_H

#include <cstdint>

#include "velk/display.h"

namespace velk::display {

struct OverlayRects {
    int32_t SourceLeft, SourceTop, SourceRight, SourceBottom;
    int32_t Left, Top, Right, Bottom; // screen
};

/* The rectangles for a visible window; false when either is inverted. */
bool PlaceOverlay(const DisplayBuffer &buffer, OverlayRects *rects);

} // namespace velk::display

#endif

/* Window placement for one movie: where the window goes and how large it is,
 * where the video sits inside it, and where the statistics band is. Pure
 * arithmetic on window (outer) coordinates, callable from any thread; the
 * caller converts to the window system's client coordinates. */
#ifndef VELK_VELKPLAY_PLACEMENT_H
#define VELK_VELKPLAY_PLACEMENT_H

#include <cstdint>

namespace velk {

struct PlacementRequest {
    int32_t PosX, PosY;                   /* the player's /X /Y; -3000 = centred */
    int32_t ScreenWidth, ScreenHeight;    /* the screen the window is placed on */
    int32_t WindowWidth, WindowHeight;    /* outer size that shows the video */
    int32_t ClientOffsetX, ClientOffsetY; /* client origin inside the window */
    bool BlackBackground;                 /* the window covers the whole screen */
    int32_t BandWidth, BandHeight;        /* measured statistics line; 0 = none */
};

struct Placement {
    int32_t WindowX, WindowY, WindowWidth, WindowHeight; /* outer rectangle */
    int32_t VideoX, VideoY;                              /* video inside the client area */
    int32_t BandY; /* top of the statistics band in the client area */
};

Placement PlaceWindow(const PlacementRequest &request);

} // namespace velk

#endif

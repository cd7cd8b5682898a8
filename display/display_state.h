/* The display's process-wide records (DisplayState, RequestedMode, the
 * DisplayError text) and the helpers every display file shares. Player's
 * thread only; nothing is locked. */
#ifndef VELK_DISPLAY_DISPLAY_STATE_H
#define VELK_DISPLAY_DISPLAY_STATE_H

#include <cstdint>

#include "velk/display.h"

namespace velk::display {

DisplayStateRecord &State();
RequestedModeRecord &Request();
void SetDisplayError(const char *text);
/* A mode was set through the surface service (ended at its last release). */
bool &ServiceModeSet();
bool HasDisplayError();

/* Buffer flag bits of this unit. */
constexpr uint32_t ShownDirectly = 0x4000000u;
constexpr uint32_t ShownStretched = 0x8000000u;
constexpr uint32_t CopyWhole = 0x80000000u;

/* Back to the state of a fresh process (tests). Open buffers must be closed
 * first. */
void ResetDisplayForTests();

/* The depths to try for a DepthCode, in order; returns how many (1-3). */
int DepthSequence(uint32_t code, uint32_t depths[3]);

/* Bytes per pixel of a SurfaceType (2 for the 16-bit and YUV pair types,
 * 1 for YV12's luma). */
uint32_t SurfaceTypeBytes(int32_t type);

/* Fills width x rows of a buffer of that type as new surfaces are cleared:
 * zero, black YUV, or nothing for types 2 and 4-8. bytesForType0: the
 * pixel size of a type-0 (not yet typed) surface. */
void ClearPixels(int32_t type, uint8_t *pixels, int32_t pitch, uint32_t width, uint32_t rows,
                 uint32_t bytesForType0);

} // namespace velk::display

#endif

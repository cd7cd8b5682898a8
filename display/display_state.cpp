/*
 * Keeps the display's mutable state in file-local variables and hands out references or pointers
 * to them, so the C++ helpers and the C functions at the end work on the same records. The error
 * text is a fixed buffer in which an empty string means no error. The pixel helpers hold no state:
 * ClearPixels takes its row sizes from SurfaceTypeBytes and is used both for new surfaces and for
 * locked buffers.
 */
#include "display/display_state.h"

#include <cstring>

#include "platform/cursor_service.h"
#include "platform/display_modes.h"
#include "platform/surface_service.h"

namespace velk::display {

namespace {
DisplayStateRecord state{};
RequestedModeRecord request{};
char errorText[64] = "";
bool serviceModeSet = false;
} // namespace

DisplayStateRecord &State() {
    return state;
}
RequestedModeRecord &Request() {
    return request;
}

void SetDisplayError(const char *text) {
    // Copies at most 63 characters; longer text is cut, and the next line ends it because strncpy
    // adds no terminator then.
    std::strncpy(errorText, text, sizeof errorText - 1);
    errorText[sizeof errorText - 1] = 0;
}

bool &ServiceModeSet() {
    return serviceModeSet;
}

bool HasDisplayError() {
    return errorText[0] != 0;
}

// Overwrites the records in place, so references taken earlier stay valid and see the fresh
// values.
void ResetDisplayForTests() {
    state = DisplayStateRecord{};
    request = RequestedModeRecord{};
    errorText[0] = 0;
    serviceModeSet = false;
    platform::SurfaceHooks() = platform::SurfaceServiceHooks{};
    platform::DisplayModeHooks() = platform::FakeDisplay{};
    platform::CursorTestHooks() = platform::CursorHooks{};
}

int DepthSequence(uint32_t code, uint32_t depths[3]) {
    switch (code) {
    case 1:
        depths[0] = 16, depths[1] = 32, depths[2] = 24;
        return 3;
    case 2:
        depths[0] = 32, depths[1] = 24, depths[2] = 16;
        return 3;
    case 3:
        depths[0] = 32, depths[1] = 24;
        return 2;
    default:
        // Any other code is itself the one depth to try: 24 gives depths[0] = 24 and returns 1.
        // Entries past the returned count are left unset.
        depths[0] = code;
        return 1;
    }
}

uint32_t SurfaceTypeBytes(int32_t type) {
    if (type == SurfaceBgr24 || type == SurfaceRgb24) return 3;
    // The range tests depend on the order of the SurfaceType values, so a type inserted between
    // these bounds takes on their size.
    if (type >= SurfaceBgrx32 && type <= SurfaceRgba32) return 4;
    if (type >= SurfaceArgb4444 && type <= SurfaceUyvy) return 2;
    return 1;
}

void ClearPixels(int32_t type, uint8_t *pixels, int32_t pitch, uint32_t width, uint32_t rows,
                 uint32_t bytesForType0) {
    if (!pixels) return;
    switch (type) {
    case 0:
    case SurfaceBgr24:
    case SurfaceBgrx32:
    case SurfaceXrgb1555:
    case SurfaceRgb565:
    case SurfaceRgb556:
    case SurfaceRgb466: {
        const size_t bytes = size_t(width) * (type == 0 ? bytesForType0 : SurfaceTypeBytes(type));
        // Clearing row by row leaves the padding between width and pitch alone, and the signed
        // offset also works for a negative pitch.
        for (uint32_t r = 0; r < rows; ++r) std::memset(pixels + ptrdiff_t(r) * pitch, 0, bytes);
        return;
    }
    case SurfaceYuy2:
    case SurfaceUyvy: {
        // Luma 0, chroma 0x80: YUY2 stores the word 0x8000, UYVY 0x0080.
        const uint8_t even = type == SurfaceYuy2 ? 0x00 : 0x80;
        const uint8_t odd = type == SurfaceYuy2 ? 0x80 : 0x00;
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t *row = pixels + ptrdiff_t(r) * pitch;
            for (uint32_t x = 0; x < width; ++x) row[2 * x] = even, row[2 * x + 1] = odd;
        }
        return;
    }
    case SurfaceYv12: {
        for (uint32_t r = 0; r < rows; ++r) std::memset(pixels + ptrdiff_t(r) * pitch, 0x10, width);
        // The chroma planes follow the luma plane at half pitch, as the copy
        // lays them out.
        uint8_t *chroma = pixels + ptrdiff_t(pitch) * rows;
        // With pitch 32 and 16 rows, luma takes 512 bytes and each chroma plane 8 rows of 16, so
        // the second plane starts 128 bytes after the first.
        const ptrdiff_t half = pitch / 2;
        uint8_t *second = chroma + ptrdiff_t(pitch) * rows / 4;
        for (uint32_t r = 0; r < rows / 2; ++r) {
            std::memset(chroma + r * half, 0x80, width / 2);
            std::memset(second + r * half, 0x80, width / 2);
        }
        return;
    }
    default:
        return;
    }
}

} // namespace velk::display

extern "C" {

DisplayStateRecord *DisplayState(void) {
    return &velk::display::State();
}
RequestedModeRecord *RequestedMode(void) {
    return &velk::display::Request();
}
const char *DisplayError(void) {
    return velk::display::errorText;
}
}

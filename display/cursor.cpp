/* The cursor around writes to screen memory: whether it is drawn into it,
 * and hiding it while a lock covers it. */
#include "display/display_state.h"
#include "platform/cursor_service.h"

using namespace velk;
using namespace velk::display;

extern "C" {

uint32_t TestCursorType(void *, const void *) {
    return 0;
}

uint32_t HideCursorOver(int32_t x, int32_t y, int32_t width, int32_t height) {
    DisplayStateRecord &s = State();
    if (s.CursorWidth == 0 && s.CursorHeight == 0)
        platform::CursorSize(&s.CursorWidth, &s.CursorHeight);
    int32_t cx = 0, cy = 0;
    platform::CursorPosition(&cx, &cy);
    const int64_t right = int64_t(cx) + s.CursorWidth, bottom = int64_t(cy) + s.CursorHeight;
    if (right <= x || cx >= int64_t(x) + width || bottom <= y || cy >= int64_t(y) + height)
        return 0;
    uint32_t calls = 0;
    do ++calls;
    while (platform::ShowCursorCounted(false) >= 0);
    return calls;
}

void ShowCursorTimes(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) platform::ShowCursorCounted(true);
}
}

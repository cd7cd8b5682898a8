/*
 * Puts a window into fullscreen at a mode its display lists, and takes it out again. The service
 * and desktop functions share SetFullscreen, LeaveFullscreen and the one fullscreenWindow, so
 * either leave function ends a mode set through the other path. While the fake display is Active,
 * changes and restores are recorded and answered from its fields, and SDL is left alone.
 */
#include "platform/display_modes.h"

#include <SDL2/SDL.h>

#include "platform/surface_service.h"

namespace velk::platform {

namespace {

SDL_Window *fullscreenWindow = nullptr;

bool FakeSet(uint32_t bits) {
    FakeDisplay &f = DisplayModeHooks();
    for (size_t i = 0; i < f.Settable.size(); ++i) {
        if (f.Settable[i] != bits) continue;
        // Measured may be shorter than Settable. With Settable {16, 32} and Measured {0, 24},
        // setting 32 measures as 24 and setting 16 as 16.
        const uint32_t measured = i < f.Measured.size() ? f.Measured[i] : 0;
        f.CurrentBits = measured ? measured : bits;
        return true;
    }
    return false;
}

// Takes the first listed mode that matches. With no match it returns false before changing the
// window.
bool SetFullscreen(SDL_Window *window, int32_t width, int32_t height, uint32_t bits) {
    if (!window) return false;
    const int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0) return false;
    const int count = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode{};
        if (SDL_GetDisplayMode(display, i, &mode) != 0) continue;
        if (mode.w != width || mode.h != height) continue;
        if (bits && DescribeFormat(mode.format).Bits != bits) continue;
        // The mode is chosen before entering fullscreen because SDL_WINDOW_FULLSCREEN switches the
        // display to the window's chosen mode.
        if (SDL_SetWindowDisplayMode(window, &mode) != 0) return false;
        if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0) return false;
        // Remembered only once both SDL calls have succeeded, so LeaveFullscreen has nothing to
        // undo after a first change that failed.
        fullscreenWindow = window;
        return true;
    }
    return false;
}

void LeaveFullscreen() {
    if (fullscreenWindow) SDL_SetWindowFullscreen(fullscreenWindow, 0);
    fullscreenWindow = nullptr;
}

} // namespace

FakeDisplay &DisplayModeHooks() {
    static FakeDisplay fake;
    return fake;
}

bool SetServiceMode(SDL_Window *window, int32_t width, int32_t height, uint32_t bits) {
    FakeDisplay &f = DisplayModeHooks();
    if (f.Active) {
        f.Calls.push_back({ModeCallKind::ServiceMode, width, height, bits});
        return FakeSet(bits);
    }
    return SetFullscreen(window, width, height, bits);
}

void LeaveServiceMode() {
    FakeDisplay &f = DisplayModeHooks();
    if (f.Active) {
        f.Calls.push_back({ModeCallKind::ServiceLeave, 0, 0, 0});
        // With 0 here, MeasureDesktopBits falls back to DesktopBits.
        f.CurrentBits = 0;
        return;
    }
    LeaveFullscreen();
}

bool ChangeDesktopMode(SDL_Window *window, int32_t width, int32_t height, uint32_t bits) {
    FakeDisplay &f = DisplayModeHooks();
    if (f.Active) {
        f.Calls.push_back(
            {bits ? ModeCallKind::DesktopMode : ModeCallKind::DesktopSize, width, height, bits});
        // A size-only change leaves CurrentBits alone, so the measured depth stays the same.
        return bits ? FakeSet(bits) : f.SizeOnly;
    }
    return SetFullscreen(window, width, height, bits);
}

void RestoreDesktopMode() {
    FakeDisplay &f = DisplayModeHooks();
    if (f.Active) {
        f.Calls.push_back({ModeCallKind::DesktopRestore, 0, 0, 0});
        f.CurrentBits = 0;
        return;
    }
    LeaveFullscreen();
}

uint32_t MeasureDesktopBits(SDL_Window *window) {
    const FakeDisplay &f = DisplayModeHooks();
    if (f.Active) return f.CurrentBits ? f.CurrentBits : f.DesktopBits;
    return WindowScreenFormat(window).Bits;
}

} // namespace velk::platform

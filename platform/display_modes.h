/* Display modes: changes the screen mode for the display buffer, through a
 * window's fullscreen display mode (SDL has one way to change modes, which
 * serves both the surface service's path and the desktop's), and measures
 * the depth then in force. A mode exists when the display lists one of that
 * size (and depth, when one is asked for); a virtual X server lists only its
 * own, so other requests fail and the desktop stays as it is.
 *
 * Threads: the window's thread. The window passed to a change must outlive
 * the matching restore. A test hook replaces the display with a scripted
 * one that records every call. */
#ifndef VELK_PLATFORM_DISPLAY_MODES_H
#define VELK_PLATFORM_DISPLAY_MODES_H

#include <cstdint>
#include <vector>

struct SDL_Window;

namespace velk::platform {

enum class ModeCallKind {
    ServiceMode, // SetServiceMode
    DesktopMode, // ChangeDesktopMode with a depth
    DesktopSize, // ChangeDesktopMode with width and height alone
    DesktopRestore,
    ServiceLeave
};

struct ModeCall {
    ModeCallKind Kind;
    int32_t Width, Height;
    uint32_t Bits;
    bool operator==(const ModeCall &) const = default;
};

/* A scripted display: Settable lists the depths a mode can be set at;
 * Measured[i] is the depth measured after setting Settable[i] (0: the same).
 * SizeOnly: a size-only change succeeds. DesktopBits: the depth before any
 * change and after a restore. */
struct FakeDisplay {
    bool Active = false;
    std::vector<uint32_t> Settable;
    std::vector<uint32_t> Measured;
    bool SizeOnly = true;
    uint32_t DesktopBits = 32;
    uint32_t CurrentBits = 0; // 0: DesktopBits
    std::vector<ModeCall> Calls;
};

FakeDisplay &DisplayModeHooks();

/* The surface service's mode change: true when a mode of that size and
 * depth was set. LeaveServiceMode ends it (the service's release). */
bool SetServiceMode(SDL_Window *window, int32_t width, int32_t height, uint32_t bits);
void LeaveServiceMode();

/* The desktop's mode change; bits 0 changes the size alone. */
bool ChangeDesktopMode(SDL_Window *window, int32_t width, int32_t height, uint32_t bits);
/* Puts the desktop's stored mode back. */
void RestoreDesktopMode();

/* Bits per pixel of the mode in force on the window's display (32 for
 * 4-byte pixels, whatever their depth). */
uint32_t MeasureDesktopBits(SDL_Window *window);

} // namespace velk::platform

#endif

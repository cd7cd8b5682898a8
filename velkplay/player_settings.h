/* PlayerSettings: everything the player's switches decide, with the open
 * flags given to every OpenMovie and the flag word given to the display
 * buffer; and the per-movie steps that turn them into engine presets and a
 * display size. Plain data, filled by ParseSwitches ("velkplay/command_line.h")
 * and read by the main loop; player's thread only. Nothing here fails: a value
 * outside what a field can mean is clamped or ignored as documented below. */
#ifndef VELK_VELKPLAY_PLAYER_SETTINGS_H
#define VELK_VELKPLAY_PLAYER_SETTINGS_H

#include <cstdint>

#include "velk/display.h"
#include "velk/movie.h"

namespace velk {

/* Display flag word bits the player sets (the display buffer reads them):
 * DisplayStyleMask (/B), DisplayChangeMode (/D) and DisplayStretchMask come
 * from the display buffer's header. Stretch bits: base << 3 enlarge by a whole factor, << 2
 * enlarge, << 1 shrink by a whole factor, << 0 shrink. */
inline constexpr uint32_t DisplayWidthBase = 0x10000000;
inline constexpr uint32_t DisplayHeightBase = 0x1000000;

/* PosX/PosY value meaning "centre the window". */
inline constexpr int32_t PositionCentred = -3000;

struct PlayerSettings {
    uint32_t LoopCount = 1;     /* plays of one movie; 0 = forever */
    uint32_t ListLoopCount = 1; /* plays of the whole name list; 0 = forever */
    int32_t ParentWindow = 0;   /* /#: accepted and kept, never used (0 = none) */
    int32_t RateNumerator = -1, RateDenominator = -1; /* 0/0 = as fast as possible */
    int32_t SoundTrack = 0;                           /* 0 = the default track */
    bool UseWaveOut = false;
    bool ShowSummary = false;
    int32_t PosX = PositionCentred, PosY = PositionCentred;
    int32_t WidthNumerator = 0, WidthDenominator = 0;
    int32_t HeightNumerator = 0, HeightDenominator = 0;
    bool BlackBackground = false;
    bool HideCursor = false;
    int32_t ReadRate = 0;         /* bytes per second; 0 = off */
    int32_t BufferRequest = -1;   /* bytes; -1 = off */
    int32_t DisabledControls = 0; /* bit 1 pause/step, bit 2 skip, bit 4 quit */
    bool ShowStatistics = false;
    bool IgnoreFocus = false;
    int32_t WindowStyle = 0; /* 0 normal, 1 no caption, 2 nothing */
    bool AlwaysOnTop = false;
    int32_t ScreenWidth = 0, ScreenHeight = 0; /* desktop size unless /D set them */
    uint32_t OpenFlagsSetting = 0;             /* given to every OpenMovie */
    uint32_t DisplayFlags = 0;                 /* base flags; see ResolveDisplaySize */
    /* The /D mode request for the display part: all zero when there is none.
     * ModeDepth is the depth code (16, 24, 32, 8, or 1-3 for the sequences). */
    uint32_t ModeWidth = 0, ModeHeight = 0, ModeDepth = 0;

    bool operator==(const PlayerSettings &) const = default;
};

/* One /D resolution or depth; false when the value is outside the tables. */
bool DisplayModeFromValue(int32_t value, uint32_t *width, uint32_t *height, uint32_t *depth);

/* Engine presets for the next open, from the settings: SetFrameRate when both
 * rate values are set, SetSoundTracks with SoundTrack when it is not 0,
 * SetSimulatedReadRate when ReadRate is not 0, SetReadBufferSize when
 * BufferRequest is not -1. Call just before each OpenMovie. */
void ApplyMoviePresets(const PlayerSettings &settings);

struct DisplaySize {
    uint32_t Width, Height; /* size the video is shown at */
    uint32_t Flags;         /* DisplayFlags for this movie's display buffer */
};

/* Resolves /W and /H against a just-opened movie. When the movie's ScaleMode
 * is 0 and the request is an exact doubling, the movie is switched to the
 * engine's doubling instead (its Flags' ScaleMode, Width and Height change)
 * and no stretch bits are set. settings is not changed: the stretch bits of
 * one movie never reach the next. Sizes are at least 1. */
DisplaySize ResolveDisplaySize(const PlayerSettings &settings, Movie *movie);

} // namespace velk

#endif

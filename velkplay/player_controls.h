/* The controls a Linux player is expected to have beyond the classic keys:
 * seeking by five seconds, muting, and a PNG screenshot of the shown frame.
 * They work through the engine's own operations (GotoFrame, DecodeFrame,
 * SetSoundRunning, the tracks' volume slots, CopyToBuffer), on the player's
 * thread, between two play steps. Failures leave playback as it was; a
 * screenshot that cannot be written says why on standard error. */
#ifndef VELK_VELKPLAY_PLAYER_CONTROLS_H
#define VELK_VELKPLAY_PLAYER_CONTROLS_H

#include <cstdint>
#include <string>

typedef struct Movie Movie;

namespace velk {

struct Controls {
    bool Muted = false;
    std::string MovieName; /* where screenshots go, beside the movie */
    uint32_t ScreenshotCount = 0;

    /* A movie (or null) has become current; the mute state carries over. */
    void MovieStarted(Movie *movie, const std::string &name = {});

    /* Moves playback by deltaMs of movie time: to the nearest key frame at
     * or before the target, then decodes forward without showing so that
     * the next play step shows the target; the sound restarts there. The
     * caller redraws the whole frame next. paused: the user's pause. */
    void Seek(Movie *movie, int32_t deltaMs, bool paused);

    void ToggleMute(Movie *movie);

    /* Writes the last decoded frame as <movie>-<frame>.png beside the movie,
     * or in the current folder when that is not writable. The path written,
     * or empty. */
    std::string Screenshot(Movie *movie);
};

/* The frame deltaMs of playback time from frame `from` (1-based, clamped to
 * the movie), and the key frame at or before it that decoding starts from. */
void SeekTarget(const Movie &movie, uint32_t from, int32_t deltaMs, uint32_t *target,
                uint32_t *key);

/* Writes rgb (width x height, 3 bytes per pixel, rows of pitch bytes) as an
 * 8-bit RGB PNG. False with errno-style text in *error. */
bool WritePng(const std::string &path, const uint8_t *rgb, uint32_t width, uint32_t height,
              uint32_t pitch, std::string *error);

} // namespace velk

#endif

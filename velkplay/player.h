/* The player: one window in which the named movies play one after another,
 * driven from the idle time of the window's event loop, with the keyboard
 * controls, focus pausing, repaint, the end card, error boxes and the
 * playback summary.
 *
 * RunPlayer owns everything it opens (SDL video, the window, the movies and
 * display buffers) and gives it all back before it returns the exit code:
 * 0 after playback (also after SIGINT/SIGTERM or closing the window), 1 after
 * an error, the help text, or when the user chose to look for a new version.
 * Call it on the process's main thread, one call at a time. */
#ifndef VELK_VELKPLAY_PLAYER_H
#define VELK_VELKPLAY_PLAYER_H

#include <cstdint>

struct SDL_Window;
typedef struct Movie Movie;

namespace velk {

/* What a test or an embedding sees of the running player once per loop
 * pass, after the waiting events were handled. */
struct PlayerView {
    SDL_Window *Window;
    Movie *CurrentMovie;
    bool EndCardShowing;
    bool UserPaused;
    bool HasFocus;
    uint32_t MoviesStarted;  /* per-movie starts so far, the end card not counted */
    uint32_t DisplaysOpened; /* display buffers opened so far */
    uint32_t FramesShown;    /* play steps of the current movie */
};

struct PlayerHooks {
    void *Context = nullptr;
    /* Called once per loop pass; may push SDL events. */
    void (*Pass)(void *context, const PlayerView &view) = nullptr;
};

int RunPlayer(int argc, const char *const *argv, const PlayerHooks *hooks = nullptr);

} // namespace velk

#endif

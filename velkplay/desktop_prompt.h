/* Message and question boxes for the parts of the player that run before or
 * beside its window (help, update reminder). A box is shown only when a real
 * display exists (an X11 or Wayland session, not SDL's offscreen or dummy
 * drivers); otherwise the caller falls back to the terminal. Player's thread;
 * a box blocks until the user answers. */
#ifndef VELK_VELKPLAY_DESKTOP_PROMPT_H
#define VELK_VELKPLAY_DESKTOP_PROMPT_H

namespace velk {

/* Whether boxes can be shown: with SDL video up, its driver is x11 or
 * wayland; before that, DISPLAY or WAYLAND_DISPLAY is set and SDL_VIDEODRIVER
 * does not ask for a headless driver. */
bool HasRealDisplay();

/* An information box; false when none could be shown. */
bool ShowInfoBox(const char *title, const char *text);

/* A Yes/No question; true only for "Yes". Without a real display, or when the
 * box fails, the answer is "no". */
bool AskYesNo(const char *title, const char *text);

} // namespace velk

#endif

/* The player's message boxes. The text always goes to a standard stream
 * (errors to standard error, everything else to standard output); a box is
 * shown as well only when SDL runs on a real display (x11 or wayland), so a
 * headless player never blocks on one. Player's thread only; SDL's video
 * subsystem may or may not be initialised. */
#ifndef VELK_VELKPLAY_MESSAGE_BOX_H
#define VELK_VELKPLAY_MESSAGE_BOX_H

struct SDL_Window;

namespace velk {

enum class BoxKind { Error, Information };

/* True when SDL's video driver is one that shows windows to a user. */
bool OnRealDisplay();

/* Prints "title: text" (errors) or the text (information) and, on a real
 * display, shows it in a modal box over parent (may be null) until the user
 * dismisses it. */
void ShowMessageBox(const char *title, const char *text, BoxKind kind, SDL_Window *parent);

} // namespace velk

#endif

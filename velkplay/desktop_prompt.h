/* The help box and the yes/no question of the parts of the player that run
 * before or beside its window (help, update reminder). A box is shown only on
 * a real display (OnRealDisplay, "velkplay/message_box.h"); otherwise the
 * caller falls back to the terminal. Player's thread; a box blocks until the
 * user answers. */
#ifndef VELK_VELKPLAY_DESKTOP_PROMPT_H
#define VELK_VELKPLAY_DESKTOP_PROMPT_H

namespace velk {

/* An information box; false when none could be shown. */
bool ShowInfoBox(const char *title, const char *text);

/* A Yes/No question; true only for "Yes". Without a real display, or when the
 * box fails, the answer is "no". */
bool AskYesNo(const char *title, const char *text);

} // namespace velk

#endif

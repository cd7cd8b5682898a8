/* The statistics line's font: the system's monospace face found through
 * fontconfig, opened with SDL2_ttf, measuring text and rendering it yellow on
 * an opaque black band. Owned by the player; player's thread only. Failure
 * (no font, no SDL_ttf) leaves the font closed: then the line measures 0 x 0
 * and is not drawn. */
#ifndef VELK_VELKPLAY_STATS_FONT_H
#define VELK_VELKPLAY_STATS_FONT_H

#include <string>

struct SDL_Surface;
typedef struct _TTF_Font TTF_Font;

namespace velk {

struct StatsFont {
    TTF_Font *Font = nullptr;

    /* Opens the face at its default size; false when none can be opened. */
    bool Open();
    void Close();

    /* Width and height of text in pixels; 0 x 0 when closed. */
    void Measure(const char *text, int *width, int *height) const;

    /* A band surface of the given width and the font's line height, black,
     * with text centred on it in yellow (255, 255, 0). Null when closed or
     * out of memory; the caller frees it. */
    SDL_Surface *RenderBand(const std::string &text, int width) const;
};

/* Path of the font file fontconfig matches to "monospace"; empty if none. */
std::string MonospaceFontPath();

} // namespace velk

#endif

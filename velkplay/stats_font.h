/* The statistics line's font: the system's monospace face found through
 * fontconfig, opened with SDL2_ttf, measuring text and rendering it yellow on
 * an opaque black band. The printable ASCII glyphs are rendered once when
 * the font opens and the band is kept between lines, so drawing a line
 * allocates nothing. Owned by the player; player's thread only. Failure (no
 * font, no SDL_ttf) leaves the font closed: then the line measures 0 x 0 and
 * is not drawn. */
#ifndef VELK_VELKPLAY_STATS_FONT_H
#define VELK_VELKPLAY_STATS_FONT_H

#include <string>

struct SDL_Surface;
typedef struct _TTF_Font TTF_Font;

namespace velk {

struct StatsFont {
    TTF_Font *Font = nullptr;
    SDL_Surface *Glyphs = nullptr; /* characters 32-126 side by side */
    SDL_Surface *Band = nullptr;   /* the last band drawn */
    int Advance = 0, Height = 0;

    /* Opens the face at its default size; false when none can be opened. */
    bool Open();
    void Close();

    /* Width and height of text in pixels; 0 x 0 when closed. */
    void Measure(const char *text, int *width, int *height) const;

    /* A band of the given width and the font's line height, black, with
     * text centred on it in yellow (255, 255, 0); other characters than
     * printable ASCII show as spaces. Null when closed or out of memory; the
     * band stays the font's and is valid until the next call. */
    SDL_Surface *RenderBand(const std::string &text, int width);
};

/* Path of the font file fontconfig matches to "monospace"; empty if none. */
std::string MonospaceFontPath();

} // namespace velk

#endif

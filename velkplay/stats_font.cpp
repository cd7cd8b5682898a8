/*
 * Finds a monospace font, renders its printable ASCII glyphs once into a strip of equal cells, and
 * builds text lines by copying cells from that strip. Open must succeed before RenderBand can give
 * a band; Close releases the strip, the band and the font together. The cell width and line height
 * measured in Open fix the layout of both surfaces.
 */
#include "velkplay/stats_font.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>

namespace velk {

namespace {
constexpr int PointSize = 10;
}

std::string MonospaceFontPath() {
    std::string path;
    if (!FcInit()) return path;
    FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>("monospace"));
    if (!pattern) {
        FcFini();
        return path;
    }
    // Both substitutions must precede the match, which expects a completed pattern.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    FcChar8 *file = nullptr;
    // The file name belongs to match, so it is copied before match is destroyed.
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
        path = reinterpret_cast<const char *>(file);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    // Only the path is needed; the configuration and its caches go now.
    FcFini();
    return path;
}

bool StatsFont::Open() {
    if (Font) return true;
    if (!TTF_WasInit() && TTF_Init() != 0) return false;
    const std::string path = MonospaceFontPath();
    if (path.empty()) return false;
    Font = TTF_OpenFont(path.c_str(), PointSize);
    if (!Font) return false;
    int minX, maxX, minY, maxY;
    Height = TTF_FontHeight(Font);
    // The advance of 'M' serves for all characters, as the face is expected to be monospace.
    if (TTF_GlyphMetrics(Font, 'M', &minX, &maxX, &minY, &maxY, &Advance) != 0 || Advance <= 0 ||
        Height <= 0) {
        Close();
        return false;
    }
    Glyphs = SDL_CreateRGBSurfaceWithFormat(0, Advance * 95, Height, 32, SDL_PIXELFORMAT_XRGB8888);
    if (!Glyphs) {
        Close();
        return false;
    }
    SDL_FillRect(Glyphs, nullptr, SDL_MapRGB(Glyphs->format, 0, 0, 0));
    // The cell for 32 stays black and is the space. 'A', code 65, lies at 33 * Advance.
    for (int c = 33; c < 127; ++c) {
        SDL_Surface *g = TTF_RenderGlyph_Shaded(Font, Uint16(c), SDL_Color{255, 255, 0, 255},
                                                SDL_Color{0, 0, 0, 255});
        if (!g) continue;
        // Clipping to the cell keeps a wide glyph from spilling into its neighbour.
        SDL_Rect src{0, 0, std::min(g->w, Advance), std::min(g->h, Height)};
        SDL_Rect at{(c - 32) * Advance, 0, src.w, src.h};
        SDL_BlitSurface(g, &src, Glyphs, &at);
        SDL_FreeSurface(g);
    }
    return true;
}

// The pointers are cleared, so a second Close does nothing and Open can start again.
void StatsFont::Close() {
    if (Band) SDL_FreeSurface(Band);
    if (Glyphs) SDL_FreeSurface(Glyphs);
    if (Font) TTF_CloseFont(Font);
    Band = Glyphs = nullptr;
    Font = nullptr;
}

void StatsFont::Measure(const char *text, int *width, int *height) const {
    *width = *height = 0;
    if (!Font) return;
    if (TTF_SizeUTF8(Font, text, width, height) != 0) *width = *height = 0;
    *height = Height;
}

SDL_Surface *StatsFont::RenderBand(const std::string &text, int width) {
    if (!Glyphs || width <= 0) return nullptr;
    // The band is made anew only when the width changes; otherwise it is repainted in place.
    if (Band && Band->w != width) {
        SDL_FreeSurface(Band);
        Band = nullptr;
    }
    if (!Band)
        Band = SDL_CreateRGBSurfaceWithFormat(0, width, Height, 32, SDL_PIXELFORMAT_XRGB8888);
    if (!Band) return nullptr;
    SDL_FillRect(Band, nullptr, SDL_MapRGB(Band->format, 0, 0, 0));
    // Text wider than the band gives a negative start and is cut on both sides: 20 characters of 8
    // pixels on a width of 100 start at -30.
    int x = (width - int(text.size()) * Advance) / 2;
    for (const char ch : text) {
        // Each byte takes one cell, so a two-byte UTF-8 character shows as two spaces.
        const int c = (ch > 32 && ch < 127) ? ch : 32;
        if (c != 32 && x + Advance > 0 && x < width) {
            SDL_Rect src{(c - 32) * Advance, 0, Advance, Height};
            SDL_Rect at{x, 0, Advance, Height};
            SDL_BlitSurface(Glyphs, &src, Band, &at);
        }
        x += Advance;
    }
    return Band;
}

} // namespace velk

#include "velkplay/stats_font.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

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
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    FcChar8 *file = nullptr;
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
    return Font != nullptr;
}

void StatsFont::Close() {
    if (Font) TTF_CloseFont(Font);
    Font = nullptr;
}

void StatsFont::Measure(const char *text, int *width, int *height) const {
    *width = *height = 0;
    if (!Font) return;
    if (TTF_SizeUTF8(Font, text, width, height) != 0) *width = *height = 0;
    *height = TTF_FontHeight(Font);
}

SDL_Surface *StatsFont::RenderBand(const std::string &text, int width) const {
    if (!Font || width <= 0) return nullptr;
    const int height = TTF_FontHeight(Font);
    SDL_Surface *band =
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_XRGB8888);
    if (!band) return nullptr;
    SDL_FillRect(band, nullptr, SDL_MapRGB(band->format, 0, 0, 0));
    SDL_Surface *line = TTF_RenderUTF8_Shaded(Font, text.c_str(), SDL_Color{255, 255, 0, 255},
                                              SDL_Color{0, 0, 0, 255});
    if (line) {
        SDL_Rect at{(width - line->w) / 2, 0, line->w, line->h};
        SDL_BlitSurface(line, nullptr, band, &at);
        SDL_FreeSurface(line);
    }
    return band;
}

} // namespace velk

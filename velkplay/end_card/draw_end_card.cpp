// Draws the player's end card, 224 x 252 pixels, as a one-frame Y4M movie at
// 10 frames per second on standard output or into the named file: the
// player's mark, its name and "click to visit". Run at build time; the
// encoder codes the picture and the player embeds the movie.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int Width = 224, Height = 252;

struct Rgb {
    uint8_t R, G, B;
};

std::vector<Rgb> Picture(Width *Height, Rgb{0, 0, 0});

void Put(int x, int y, Rgb c) {
    if (x >= 0 && y >= 0 && x < Width && y < Height) Picture[y * Width + x] = c;
}

void FillRect(int x, int y, int w, int h, Rgb c) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) Put(i, j, c);
}

// 5 x 7 capitals, one byte per row, bit 4 the leftmost column.
struct Glyph {
    char Letter;
    uint8_t Rows[7];
};
constexpr Glyph Font[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
};

const Glyph *Find(char c) {
    for (const Glyph &g : Font)
        if (g.Letter == c) return &g;
    return nullptr;
}

int TextWidth(const char *text, int scale) {
    return int(std::strlen(text)) * 6 * scale - scale;
}

void Text(const char *text, int y, int scale, Rgb c) {
    int x = (Width - TextWidth(text, scale)) / 2;
    for (const char *p = text; *p; ++p, x += 6 * scale) {
        const Glyph *g = Find(*p);
        if (!g) continue;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (g->Rows[row] & (0x10 >> col))
                    FillRect(x + col * scale, y + row * scale, scale, scale, c);
    }
}

// The mark: a ring with a play triangle, shaded from amber to red.
void Mark(int cx, int cy, int radius) {
    for (int y = cy - radius - 1; y <= cy + radius + 1; ++y)
        for (int x = cx - radius - 1; x <= cx + radius + 1; ++x) {
            const double d = std::hypot(x - cx + 0.5, y - cy + 0.5);
            const double t = double(y - (cy - radius)) / (2 * radius);
            const Rgb shade{255, uint8_t(180 - 120 * std::clamp(t, 0.0, 1.0)), 32};
            if (d <= radius && d >= radius - 6) Put(x, y, shade);
        }
    const int h = radius, left = cx - radius / 3, top = cy - h / 2;
    for (int y = 0; y < h; ++y) {
        const int span = (y < h / 2 ? y : h - 1 - y) * 2 * radius / (3 * (h / 2)) + 1;
        FillRect(left, top + y, span, 1, Rgb{255, 255, 255});
    }
}

uint8_t Clip(double v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

} // namespace

int main(int argc, char **argv) {
    FillRect(0, 0, Width, Height, Rgb{16, 20, 36});
    Mark(Width / 2, 70, 48);
    Text("VELK", 134, 6, Rgb{255, 255, 255});
    Text("VIDEO PLAYER", 184, 2, Rgb{200, 204, 220});
    const Rgb link{255, 200, 64};
    Text("CLICK TO VISIT", 218, 2, link);
    FillRect((Width - TextWidth("CLICK TO VISIT", 2)) / 2, 236, TextWidth("CLICK TO VISIT", 2), 2,
             link);

    FILE *out = argc > 1 ? std::fopen(argv[1], "wb") : stdout;
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "YUV4MPEG2 W%d H%d F10:1 Ip A1:1 C444\nFRAME\n", Width, Height);
    // BT.601 limited range, the conversion the player's colour tables undo.
    std::vector<uint8_t> planes[3];
    for (auto &p : planes) p.reserve(Picture.size());
    for (const Rgb &c : Picture) {
        const double r = c.R, g = c.G, b = c.B;
        planes[0].push_back(Clip(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255));
        planes[1].push_back(Clip(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255));
        planes[2].push_back(Clip(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255));
    }
    for (auto &p : planes) std::fwrite(p.data(), 1, p.size(), out);
    return std::fclose(out) == 0 ? 0 : 1;
}

/*
 * Draws a synthetic scene and its matching alpha plane, and fills a stereo tone. Each routine is
 * stateless: the picture depends just on the frame number and the plane sizes, so frames can be
 * rendered in any order. Neither picture routine allocates, so the caller must have sized the
 * planes with Picture::Resize beforehand.
 */
#include "encoder/input/test_pattern.h"

#include <cmath>

namespace velk {

void RenderTestPattern(uint32_t frame, Picture &p) {
    const int w = int(p.Width), h = int(p.Height), t = int(frame);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v;
            if (y < h / 4) {
                v = 40 + (x * 160) / (w > 1 ? w : 1); // static gradient
            } else if (y < h / 2) {
                // Panning texture.
                const int xx = x + 2 * t, yy = y;
                // The xor term adds 0 to 15 of fine detail on the waves, and xx shifts the whole
                // panel left by two pixels a frame.
                v = 128 + int(50 * std::sin(xx * 0.21) * std::cos(yy * 0.17)) + ((xx ^ yy) & 15);
            } else if (y < 3 * h / 4) {
                // Scrolling bars (text-like strokes).
                const int yy = y + t;
                // Dark strokes fill 3 rows in every 12 and 10 columns in every 15; adding t to y
                // scrolls them up one row a frame.
                v = ((yy / 3) % 4 == 0 && (x / 5) % 3 != 0) ? 30 : 220;
            } else {
                v = 90; // flat
            }
            p.Y[size_t(y) * w + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    // A bouncing square.
    const int side = (w < h ? w : h) / 6 + 4;
    const int spanX = w - side > 1 ? w - side : 1, spanY = h - side > 1 ? h - side : 1;
    // A triangle wave: at width 320 and height 240, side is 44 and spanX 276, so frame 100 gives
    // 300, folded back to 552 - 300 = 252. Spans of at least 1 keep the modulo from dividing by
    // zero.
    int sx = (t * 3) % (2 * spanX), sy = (t * 2) % (2 * spanY);
    if (sx >= spanX) sx = 2 * spanX - sx;
    if (sy >= spanY) sy = 2 * spanY - sy;
    for (int y = sy; y < sy + side && y < h; ++y)
        for (int x = sx; x < sx + side && x < w; ++x)
            p.Y[size_t(y) * w + x] = uint8_t(200 - (x - sx) - (y - sy));
    const int cw = int(p.ChromaWidth()), ch = int(p.ChromaHeight());
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            // Doubling the chroma coordinates tests the square in luma pixels, so its colour stays
            // on its brightness.
            const bool inSquare =
                2 * x >= sx && 2 * x < sx + side && 2 * y >= sy && 2 * y < sy + side;
            p.U[size_t(y) * cw + x] =
                uint8_t(inSquare ? 60 : 128 + (x * 40) / (cw > 1 ? cw : 1) - 20);
            p.V[size_t(y) * cw + x] = uint8_t(inSquare ? 200 : 128 + ((y + t) % 32) - 16);
        }
}

void RenderTestAlpha(uint32_t frame, Picture &a) {
    const int w = int(a.Width), h = int(a.Height);
    const double cx = w * (0.3 + 0.4 * std::sin(frame * 0.05)), cy = h * 0.5;
    const double r = (w < h ? w : h) * 0.3;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - cx, y - cy) - r;
            // Coverage falls linearly over 8 pixels outside the radius: at d = 2 it is 255 * 0.75,
            // stored as 191.
            const double v = d < 0 ? 255 : d > 8 ? 0 : 255 * (1 - d / 8);
            a.Y[size_t(y) * w + x] = uint8_t(v);
        }
}

void MakeTestTone(uint32_t rate, double seconds, WavAudio *audio) {
    audio->Rate = rate;
    audio->Channels = 2;
    audio->BitsPerSample = 16;
    const size_t frames = size_t(seconds * rate);
    audio->Samples.resize(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        // The envelope swings between 0.2 and 1.0 once every two seconds, so the left peak stays
        // within 8000.
        const double env = 0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * t);
        audio->Samples[2 * i] = int16_t(8000 * env * std::sin(2 * M_PI * 440 * t));
        audio->Samples[2 * i + 1] = int16_t(6000 * env * std::sin(2 * M_PI * 660 * t));
    }
}

} // namespace velk

/*
 * Turns the parsed switch values into engine presets and into the size and flag word used to show
 * a movie. Presets are handed over before a movie opens, while the size can only be resolved
 * afterwards, because it depends on the movie's own width and height. Each dimension is worked out
 * alone; then both are compared together, since the engine's doubling depends on the pair.
 */
#include "velkplay/player_settings.h"

#include <algorithm>
#include <iterator>

namespace velk {

namespace {

struct ModeSize {
    uint32_t Width, Height;
};
constexpr ModeSize kModeSizes[] = {{320, 200},  {320, 240},  {320, 400},  {400, 300}, {480, 360},
                                   {512, 384},  {640, 400},  {640, 480},  {800, 600}, {960, 720},
                                   {1024, 768}, {1152, 864}, {1280, 1024}};
constexpr uint32_t kModeDepths[] = {16, 24, 32, 8, 1, 2, 3};

/* One dimension of the requested size. */
uint32_t ResolveOne(int32_t numerator, int32_t denominator, uint32_t movie, int32_t screen) {
    // A positive numerator is a pixel size, so 640/1 gives 640, and a negative one scales the
    // movie: -3/2 on a 320 wide movie gives 320 * 3 / 2 = 480. The pair -1/1 is taken first and
    // means the screen size.
    int64_t size;
    if (numerator == 0 || denominator == 0)
        size = movie;
    else if (numerator >= 1)
        size = int64_t(numerator) / denominator;
    else if (numerator == -1 && denominator == 1)
        size = screen;
    else
        size = int64_t(movie) * -int64_t(numerator) / denominator;
    // A quotient of 0, as from 1/2, or a negative one becomes 1.
    return uint32_t(std::clamp<int64_t>(size, 1, INT32_MAX));
}

/* Stretch bits of one dimension, in units of its base bit. */
uint32_t StretchBits(uint32_t size, uint32_t movie, uint32_t base) {
    // For a 320 wide movie, 640 gives 8 * base, 480 gives 4 * base, 160 gives 2 * base and 200
    // gives base.
    if (size == movie || movie == 0) return 0;
    if (size % movie == 0) return 8 * base;
    if (movie % size == 0) return 2 * base;
    return size > movie ? 4 * base : base;
}

} // namespace

bool DisplayModeFromValue(int32_t value, uint32_t *width, uint32_t *height, uint32_t *depth) {
    if (value < 0) return false;
    // The last two digits pick the size, counted from 1, and the rest picks the depth, counted
    // from 0: 308 is 640 x 480 at depth code 8. The outputs stay untouched on failure.
    const int32_t size = value % 100, depthIndex = value / 100;
    if (size < 1 || size > int32_t(std::size(kModeSizes)) ||
        depthIndex >= int32_t(std::size(kModeDepths)))
        return false;
    *width = kModeSizes[size - 1].Width;
    *height = kModeSizes[size - 1].Height;
    *depth = kModeDepths[depthIndex];
    return true;
}

void ApplyMoviePresets(const PlayerSettings &s) {
    if (s.RateNumerator != -1 && s.RateDenominator != -1)
        SetFrameRate(s.RateNumerator, uint32_t(s.RateDenominator));
    if (s.SoundTrack != 0) {
        const uint32_t track = uint32_t(s.SoundTrack);
        SetSoundTracks(1, &track);
    }
    if (s.ReadRate != 0) SetSimulatedReadRate(s.ReadRate);
    if (s.BufferRequest != -1) SetReadBufferSize(s.BufferRequest);
}

DisplaySize ResolveDisplaySize(const PlayerSettings &s, Movie *movie) {
    DisplaySize d;
    d.Width = ResolveOne(s.WidthNumerator, s.WidthDenominator, movie->Width, s.ScreenWidth);
    d.Height = ResolveOne(s.HeightNumerator, s.HeightDenominator, movie->Height, s.ScreenHeight);
    d.Flags = (s.DisplayFlags & ~DisplayStretchMask) |
              StretchBits(d.Width, movie->Width, DisplayWidthBase) |
              StretchBits(d.Height, movie->Height, DisplayHeightBase);

    if ((movie->Flags & ScaleModeMask) == 0) {
        const bool wideSame = d.Width == movie->Width, highSame = d.Height == movie->Height;
        const bool wideTwice = d.Width == 2 * movie->Width;
        const bool highTwice = d.Height == 2 * movie->Height;
        uint32_t mode = 0;
        if (wideSame && highTwice)
            mode = 1;
        else if (wideTwice && highSame)
            mode = 3;
        else if (wideTwice && highTwice)
            mode = 4;
        // The movie now reports the doubled size itself, so stretch bits computed from its old
        // size must go, or it would be enlarged twice. A 320 x 240 movie asked for at 640 x 480
        // takes mode 4.
        if (mode) {
            movie->Flags |= mode << ScaleModeShift;
            movie->Width = d.Width;
            movie->Height = d.Height;
            d.Flags &= ~DisplayStretchMask;
        }
    }
    return d;
}

} // namespace velk

/*
 * Carries out the extra controls on a playing movie: relative seeking, muting and PNG screenshots.
 * Controls keeps the mute state and the movie's name from one call to the next, so MovieStarted
 * has to run for each new movie before the others are used. Seeking decodes forward from a key
 * frame, and a screenshot converts the last decoded frame into its own buffer before writing it.
 */
#include "velkplay/player_controls.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "velk/convert.h"
#include "velk/movie.h"
#include "velk/playback.h"

namespace velk {

void Controls::MovieStarted(Movie *movie, const std::string &name) {
    MovieName = name;
    // Muting outlasts a movie, so a new movie's tracks are silenced here. The end card passes no
    // movie.
    if (Muted && movie)
        for (uint32_t i = 0; i < movie->PlayingTrackCount; ++i)
            if (movie->Tracks[i].SoundSetVolume)
                movie->Tracks[i].SoundSetVolume(&movie->Tracks[i], 0);
}

void SeekTarget(const Movie &m, uint32_t from, int32_t deltaMs, uint32_t *target, uint32_t *key) {
    uint64_t num = m.FrameRateNumerator, den = m.FrameRateDenominator;
    if (!num || !den) {
        num = m.FileRateNumerator;
        den = m.FileRateDenominator ? m.FileRateDenominator : 1;
    }
    // At 30000/1001 frames per second, 5000 ms is 149.85 frames, cut to 149; from frame 100 the
    // target is 249. Results outside the movie are clamped to its first or last frame.
    const int64_t frames = int64_t(deltaMs) * int64_t(num) / (int64_t(den) * 1000);
    int64_t t = int64_t(from) + frames;
    if (t < 1) t = 1;
    if (t > int64_t(m.FrameCount)) t = m.FrameCount;
    // Frames count from 1 but FrameIndex from 0, hence k - 1. The walk back stops at frame 1 even
    // if that is not marked as a key frame.
    uint32_t k = uint32_t(t);
    while (k > 1 && !(m.FrameIndex[k - 1] & KeyFrameBit)) --k;
    *target = uint32_t(t);
    *key = k;
}

void Controls::Seek(Movie *m, int32_t deltaMs, bool paused) {
    if (!m || m->FrameCount < 2) return;
    uint32_t target = 0, key = 0;
    SeekTarget(*m, m->CurrentFrame, deltaMs, &target, &key);
    PauseMovie(m, 1);
    // Decoding from the key frame keeps both the pictures and the audio
    // decoders' state right for the target; its audio is dropped below.
    GotoFrame(m, key);
    // With key frame 120 and target 123 this decodes 120 to 122 and leaves 123 current but
    // undecoded, for the next play step to show.
    for (uint32_t f = key; f < target; ++f) {
        DecodeFrame(m);
        GotoFrame(m, f + 1);
    }
    if (m->PlayingTrackCount) {
        // A stop empties the rings and primes them with silence; the start
        // restarts the devices and the timing window from here.
        SetSoundRunning(m, 1);
        SetSoundRunning(m, 0);
        SetSoundRunning(m, 1);
    }
    PauseMovie(m, paused ? 1 : 0);
}

void Controls::ToggleMute(Movie *m) {
    Muted = !Muted;
    if (!m) return;
    for (uint32_t i = 0; i < m->PlayingTrackCount; ++i) {
        AudioTrack *t = &m->Tracks[i];
        // Above each back end's full level, which both take as full.
        if (t->SoundSetVolume) t->SoundSetVolume(t, Muted ? 0 : 0x7FFFFFFF);
    }
}

bool WritePng(const std::string &path, const uint8_t *rgb, uint32_t width, uint32_t height,
              uint32_t pitch, std::string *error) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        *error = std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to this setjmp, so any failure below ends in this
    // branch, which also removes the partial file.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        std::fclose(f);
        std::remove(path.c_str());
        *error = "PNG encoder failed";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<uint8_t *>(rgb + size_t(y) * pitch));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only now, so a full disk can first show up here.
    if (std::fclose(f) != 0) {
        *error = std::strerror(errno);
        std::remove(path.c_str());
        return false;
    }
    return true;
}

std::string Controls::Screenshot(Movie *m) {
    if (!m || !m->FramesDecoded) return {};
    // Rows are padded to a multiple of 4 bytes: a width of 101 needs 303 bytes and gets 304.
    const uint32_t w = m->Width, h = m->Height, pitch = (w * 3 + 3) & ~3u;
    std::vector<uint8_t> rgb(size_t(pitch) * h);
    CopyToBuffer(m, rgb.data(), int32_t(pitch), h, 0, 0, 0, 0, w, h,
                 SurfaceRgb24 | CopyAll | NeverSkip);
    const uint32_t frame = m->LastDecodedFrame;
    std::string base = MovieName.empty() ? std::string("velkplay") : MovieName;
    const size_t slash = base.rfind('/'), dot = base.rfind('.');
    // Strips the extension only when the dot is in the last path component, so "a.b/clip" stays
    // whole.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "-%u.png", frame);
    std::string path = base + suffix, error;
    const std::string dir =
        slash == std::string::npos ? std::string(".") : base.substr(0, slash + 1);
    // If the movie's directory is not writable, the picture goes to the current directory under
    // the same name.
    if (access(dir.c_str(), W_OK) != 0)
        path = base.substr(slash == std::string::npos ? 0 : slash + 1) + suffix;
    ++ScreenshotCount;
    if (!WritePng(path, rgb.data(), w, h, pitch, &error)) {
        std::fprintf(stderr, "velkplay: screenshot %s: %s\n", path.c_str(), error.c_str());
        return {};
    }
    std::fprintf(stderr, "velkplay: screenshot %s\n", path.c_str());
    return path;
}

} // namespace velk

/* Inputs for the tool tests: movies made by velkenc from its test pattern,
 * Y4M and WAV files, and byte-level edits of files. */
#ifndef VELK_TESTS_TOOLS_FIXTURES_H
#define VELK_TESTS_TOOLS_FIXTURES_H

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace velk::testtools {

/* A movie of the test pattern, made once per name in this process. */
inline std::string PatternMovie(const std::string &name, const std::string &options) {
    const std::string path = TempPath(name + ".vlk");
    if (!Exists(path)) {
        const ToolRun r =
            Invoke("velkenc", "--test-pattern=" + options + " --threads 1 -q -o " + Quote(path));
        EXPECT_EQ(r.Status, 0) << r.Err;
    }
    return path;
}

/* A 64x48 movie of 20 frames with a tone track. */
inline std::string SmallMovie() {
    return PatternMovie("small", "64x48,20");
}

/* Y4M of w x h frames in the given chroma layout ("420jpeg", "422",
 * "444", "mono"); sample values from f(plane, x, y, frame). */
inline std::string Y4m(uint32_t w, uint32_t h, uint32_t frames, const std::string &chroma,
                       const std::function<uint8_t(int, uint32_t, uint32_t, uint32_t)> &f) {
    uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (chroma == "422") ch = h;
    if (chroma == "444") cw = w, ch = h;
    std::string s = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) +
                    " F25:1 Ip A1:1 C" + chroma + "\n";
    for (uint32_t n = 0; n < frames; ++n) {
        s += "FRAME\n";
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) s += char(f(0, x, y, n));
        if (chroma == "mono") continue;
        for (int p = 1; p <= 2; ++p)
            for (uint32_t y = 0; y < ch; ++y)
                for (uint32_t x = 0; x < cw; ++x) s += char(f(p, x, y, n));
    }
    return s;
}

/* 16-bit PCM WAV. */
inline std::string Wav(uint32_t rate, uint32_t channels, const std::vector<int16_t> &samples) {
    std::string b = "RIFF";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b += char(v >> (8 * i));
    };
    auto u16 = [&](uint32_t v) {
        b += char(v);
        b += char(v >> 8);
    };
    u32(36 + uint32_t(samples.size()) * 2);
    b += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16(channels * 2);
    u16(16);
    b += "data";
    u32(uint32_t(samples.size()) * 2);
    for (int16_t s : samples) u16(uint16_t(s));
    return b;
}

/* Stereo music-like signal: decaying harmonic chords, a bass line and
 * noise bursts, seconds long. */
inline std::vector<int16_t> MusicLike(uint32_t rate, double seconds) {
    const size_t n = size_t(rate * seconds);
    std::vector<double> l(n), r(n);
    const double notes[] = {261.63, 329.63, 392.0, 440.0, 523.25, 293.66, 349.23, 196.0};
    uint32_t seed = 1;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (size_t k = 0; k * rate / 2 < n; ++k)
        for (int j = 0; j < 3; ++j) {
            const double f = notes[next() % 8], pan = (j + 0.5) / 3;
            for (size_t i = k * rate / 2; i < n; ++i) {
                const double t = double(i - k * rate / 2) / rate;
                const double env = std::exp(-3 * t) * (1 - std::exp(-200 * t));
                if (env < 1e-4) break;
                double tone = 0, a = 1;
                for (int h = 0; h < 8; ++h, a *= 0.6)
                    tone += a * std::sin(2 * M_PI * f * (h + 1) * t + h);
                l[i] += 0.12 * env * tone * (1 - pan);
                r[i] += 0.12 * env * tone * pan;
            }
        }
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double bass = 0.15 * std::sin(2 * M_PI * 65.4 * t);
        const double burst = std::fmod(t, 0.25) < 0.05 ? 0.05 * std::exp(-80 * std::fmod(t, 0.25)) *
                                                             (double(next() % 2001) / 1000 - 1)
                                                       : 0;
        l[i] += bass + burst;
        r[i] += bass + 0.8 * burst;
    }
    std::vector<int16_t> pcm(2 * n);
    for (size_t i = 0; i < n; ++i) {
        pcm[2 * i] = int16_t(std::lround(std::clamp(l[i], -1.0, 1.0) * 20000));
        pcm[2 * i + 1] = int16_t(std::lround(std::clamp(r[i], -1.0, 1.0) * 20000));
    }
    return pcm;
}

inline uint32_t Le32(const std::string &s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

/* Files whose name starts with prefix in folder (temporary files left
 * behind show up here). */
inline std::vector<std::string> FilesStartingWith(const std::string &folder,
                                                  const std::string &prefix) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

} // namespace velk::testtools

#endif

/* Small movie streams (at most 4 KB) whose headers claim far more than they
 * hold: each counted field at its maximum, tables or an index beyond the
 * file, and streams cut short. Shared by the open tests and the open
 * benchmark. Message is what open must report, or null when the stream
 * opens (it is only cut short) and must play without reading or
 * allocating beyond what it holds. */
#ifndef VELK_TESTS_ENGINE_HOSTILE_MOVIES_H
#define VELK_TESTS_ENGINE_HOSTILE_MOVIES_H

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "velk/movie.h"

namespace velk::test {

struct HostileMovie {
    const char *Name;
    std::vector<uint8_t> Bytes;
    const char *Message;
};

struct HostileHeader {
    uint32_t DataSize = 0xFFFFFFF7, FrameCount = 1, LargestFrameSize = 0, IndexEntryCount = 1;
    uint32_t Width = 16, Height = 16, RateNumerator = 30, RateDenominator = 1, HeaderFlags = 0;
    uint32_t AudioTrackCount = 0;
};

inline void PutLe32(std::vector<uint8_t> &b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

/* The header, then the given words, then zeros up to size bytes. */
inline std::vector<uint8_t> HostileStream(const HostileHeader &h,
                                          std::initializer_list<uint32_t> words, uint32_t size) {
    std::vector<uint8_t> b = {'V', 'L', 'K', 'i'};
    for (uint32_t v :
         {h.DataSize, h.FrameCount, h.LargestFrameSize, h.IndexEntryCount, h.Width, h.Height,
          h.RateNumerator, h.RateDenominator, h.HeaderFlags, h.AudioTrackCount})
        PutLe32(b, v);
    for (uint32_t w : words) PutLe32(b, w);
    if (b.size() < size) b.resize(size, 0);
    return b;
}

inline std::vector<HostileMovie> HostileMovies() {
    std::vector<HostileMovie> cases;
    auto add = [&](const char *name, HostileHeader h, std::initializer_list<uint32_t> words,
                   uint32_t size, const char *message) {
        cases.push_back({name, HostileStream(h, words, size), message});
    };
    HostileHeader h;
    /* The file that stalled open: a 3.2 GB index in 84 bytes. */
    h.DataSize = 0xFF800000;
    h.IndexEntryCount = 0x30000000;
    h.Width = h.Height = 0;
    add("index beyond the file", h, {}, 84, ErrorNotVelk);
    h = {};
    h.IndexEntryCount = 0xFFFFFFFF;
    add("index entry count at its maximum", h, {}, 4096, ErrorNotVelk);
    h = {};
    h.FrameCount = h.IndexEntryCount = 0xFFFFFFFF;
    add("frame count at its maximum", h, {}, 4096, ErrorNotVelk);
    h = {};
    h.AudioTrackCount = 0xFFFFFFFF;
    add("track count at its maximum", h, {}, 4096, ErrorNotVelk);
    h = {};
    h.AudioTrackCount = 0x10000000; /* 3 GB of tables, inside the claimed stream */
    add("tables beyond the file", h, {}, 4096, ErrorNotVelk);
    h = {};
    h.FrameCount = h.IndexEntryCount = 1000; /* 4 KB of index, but 4004 bytes needed */
    add("index one entry beyond the file", h, {}, 4040, ErrorNotVelk);
    /* Damaged indexes behind headers whose record would be huge. */
    h = {};
    h.Width = h.Height = 40000;
    add("huge frames, decreasing index", h, {200, 100}, 4096, ErrorNotVelk);
    h = {};
    h.RateNumerator = 0x00FFFFFF; /* seven histories of 64 MB */
    add("huge rate, decreasing index", h, {200, 100}, 4096, ErrorNotVelk);
    h = {};
    h.Width = h.Height = 0x7FFFFFFF;
    add("frames beyond 32-bit sizes", h, {52, 60}, 4096, ErrorOutOfMemory);
    h = {};
    h.FrameCount = 0;
    add("no frames", h, {}, 4096, ErrorNoFrames);
    /* Streams that only end early: they open, sized by what they hold. */
    h = {};
    add("data size at its maximum", h, {52, 0xFFFFFFFE}, 4096, nullptr);
    h = {};
    h.FrameCount = h.IndexEntryCount = 40; /* 100 MB frames: a 3 GB ring is asked for */
    {
        std::vector<uint8_t> b = HostileStream(h, {}, 0);
        for (uint32_t i = 0; i <= 40; i++) PutLe32(b, i == 40 ? 0xFFFFFFFE : 208 + i * 0x06000000);
        b.resize(4096, 0x55);
        cases.push_back({"frames of 100 MB in 4 KB", b, nullptr});
    }
    return cases;
}

} // namespace velk::test

#endif

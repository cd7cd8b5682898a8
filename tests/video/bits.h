/* A tiny LSB-first bit writer for hand-built video bit streams, plus a
 * reader over the result with zero padding after it. */
#ifndef VELK_TESTS_VIDEO_BITS_H
#define VELK_TESTS_VIDEO_BITS_H

#include <cstdint>
#include <string>
#include <vector>

#include "video/bitreader.h"
#include "video/tables.h"

namespace velk::test {

struct Bits {
    std::vector<uint8_t> Bytes;
    uint64_t Count = 0;

    Bits &Put(uint32_t value, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i, ++Count) {
            if (Count % 8 == 0) Bytes.push_back(0);
            if ((value >> i) & 1) Bytes.back() |= uint8_t(1u << (Count % 8));
        }
        return *this;
    }
    Bits &Bit(uint32_t b) { return Put(b, 1); }
    // Bits as written in the tables: first bit first, e.g. "1101".
    Bits &Code(const std::string &s) {
        for (char c : s) Bit(c == '1');
        return *this;
    }
    Bits &ShapeCode(uint32_t shape, uint32_t index) {
        return Put(ShapeCodes[shape][index].Bits, ShapeCodes[shape][index].Length);
    }
    // Pads to whole 32-bit words.
    std::vector<uint8_t> Words() const {
        std::vector<uint8_t> out = Bytes;
        while (out.size() % 4) out.push_back(0);
        return out;
    }
};

inline BitReader ReaderOver(const std::vector<uint8_t> &&) = delete;
inline BitReader ReaderOver(const std::vector<uint8_t> &bytes) {
    BitReader r;
    r.Init(bytes.data(), bytes.size(), 0);
    return r;
}

} // namespace velk::test

#endif

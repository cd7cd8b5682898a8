/* BitReader: reads a plane's bit stream as 32-bit little-endian words, bits
 * taken from the least significant end. Reads are bounded by the packet:
 * bytes at or after its end read as zero, so a damaged stream only ever
 * sees zero bits. The end position (start + 4 * words consumed) is derived
 * from the bits consumed, which equals the word count a one-word-at-a-time
 * reader would have fetched. */
#ifndef VELK_VIDEO_BITREADER_H
#define VELK_VIDEO_BITREADER_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "video/tables.h"

namespace velk {

struct BitReader {
    const uint8_t *Data = nullptr; // the packet
    size_t Size = 0;               // bytes of the packet
    size_t Start = 0;              // plane start, offset into the packet
    size_t Next = 0;               // offset of the next word to load
    uint64_t Cache = 0;            // loaded, unread bits; next bit in bit 0
    uint32_t Count = 0;            // bits in Cache

    void Init(const uint8_t *data, size_t size, size_t start) {
        Data = data;
        Size = size;
        Start = start;
        Next = start;
        Cache = 0;
        Count = 0;
    }

    uint32_t LoadWord(size_t at) const {
        uint32_t w = 0;
        if (at < Size && Size - at >= 4) {
            std::memcpy(&w, Data + at, 4);
            if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
        } else {
            for (size_t i = 0; i < 4; ++i)
                if (at + i < Size) w |= uint32_t(Data[at + i]) << (8 * i);
        }
        return w;
    }

    // Afterwards at least 32 bits are buffered.
    void Refill() {
        if (Count < 32) {
            Cache |= uint64_t(LoadWord(Next)) << Count;
            Next += 4;
            Count += 32;
        }
    }

    // n is 0 to 32.
    uint32_t Read(uint32_t n) {
        Refill();
        const uint32_t v = uint32_t(Cache & ((uint64_t(1) << n) - 1));
        Cache >>= n;
        Count -= n;
        return v;
    }

    uint32_t ReadBit() {
        Refill();
        const uint32_t v = uint32_t(Cache & 1);
        Cache >>= 1;
        Count -= 1;
        return v;
    }

    // One lookup: the table entry is length * 16 + code index.
    uint32_t ReadCode(uint32_t shape) {
        Refill();
        const uint32_t e = ShapeLookup[shape][Cache & ((1u << ShapeLongest[shape]) - 1)];
        const uint32_t len = e >> 4;
        Cache >>= len;
        Count -= len;
        return e & 15;
    }

    // Drops n (at most Count) buffered bits.
    void Skip(uint32_t n) {
        Cache >>= n;
        Count -= n;
    }

    // Leading zero bits among the buffered ones (Count if all are zero),
    // after a refill.
    uint32_t BufferedZeros() {
        Refill();
        return uint32_t(__builtin_ctzll(Cache | (uint64_t(1) << Count)));
    }

    uint64_t BitsConsumed() const { return uint64_t(Next - Start) * 8 - Count; }

    // Offset into the packet of the word after the last one consumed.
    size_t EndPosition() const { return Start + size_t((BitsConsumed() + 31) / 32) * 4; }
};

} // namespace velk

#endif

/* Bit reader of audio blocks: 32-bit little-endian words taken from the
 * block's first byte, bits from the least significant end, a word fetched
 * only when a read needs more bits than remain. Bytes at or past the end
 * bound read as zero, so a damaged block never reads outside its packet. */
#ifndef VELK_AUDIO_BLOCK_READER_H
#define VELK_AUDIO_BLOCK_READER_H

#include <cstdint>
#include <cstring>

namespace velk {

class BlockReader {
  public:
    BlockReader(const uint8_t *start, const uint8_t *end)
        : next_(start), left_(reinterpret_cast<uintptr_t>(end) > reinterpret_cast<uintptr_t>(start)
                                  ? static_cast<size_t>(reinterpret_cast<uintptr_t>(end) -
                                                        reinterpret_cast<uintptr_t>(start))
                                  : 0) {}

    /* count: 1 to 32 bits. */
    uint32_t Read(uint32_t count) {
        if (bits_ < count) {
            bits_buffer_ |= static_cast<uint64_t>(FetchWord()) << bits_;
            bits_ += 32;
        }
        uint32_t value = static_cast<uint32_t>(bits_buffer_ & ((uint64_t{1} << count) - 1));
        bits_buffer_ >>= count;
        bits_ -= count;
        return value;
    }

    /* Words fetched so far. */
    uint32_t Words() const { return words_; }
    /* Whether a word was fetched that did not lie wholly before the end. */
    bool PastEnd() const { return pastEnd_; }

  private:
    uint32_t FetchWord() {
        ++words_;
        uint8_t bytes[4] = {0, 0, 0, 0};
        if (left_ >= 4) {
            std::memcpy(bytes, next_, 4);
            next_ += 4;
            left_ -= 4;
        } else {
            pastEnd_ = true;
            if (left_ > 0) std::memcpy(bytes, next_, left_);
            left_ = 0;
        }
        return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
               static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    }

    const uint8_t *next_;
    size_t left_;
    uint64_t bits_buffer_ = 0;
    uint32_t bits_ = 0;
    uint32_t words_ = 0;
    bool pastEnd_ = false;
};

} // namespace velk

#endif

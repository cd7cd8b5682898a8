// Hand-built audio blocks for the decoder tests: fields appended LSB first
// into 32-bit little-endian words, as the block format stores them.
#ifndef VELK_TESTS_AUDIO_BLOCK_BUILDER_H
#define VELK_TESTS_AUDIO_BLOCK_BUILDER_H

#include <cstdint>
#include <vector>

namespace velk::test {

class BlockBuilder {
  public:
    BlockBuilder &Bits(uint32_t value, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i, ++bits_) {
            if (bits_ % 8 == 0) bytes_.push_back(0);
            bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1u) << (bits_ % 8));
        }
        return *this;
    }
    // A PackedFloat29 of m x 2^(e-23), negative when sign is set.
    BlockBuilder &Float(uint32_t mantissa, uint32_t exponent, bool sign = false) {
        return Bits(exponent | mantissa << 5 | (sign ? 1u << 28 : 0u), 29);
    }
    // A run of 8 coefficients (code < 0) or of 8 x RunLengthTable[code].
    BlockBuilder &Run(int code, uint32_t width) {
        if (code < 0)
            Bits(0, 1);
        else
            Bits(1, 1).Bits(static_cast<uint32_t>(code), 4);
        return Bits(width, 4);
    }
    uint32_t BitCount() const { return bits_; }
    // Padded to whole words.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out = bytes_;
        out.resize((bits_ + 31) / 32 * 4, 0);
        return out;
    }

  private:
    std::vector<uint8_t> bytes_;
    uint32_t bits_ = 0;
};

} // namespace velk::test

#endif

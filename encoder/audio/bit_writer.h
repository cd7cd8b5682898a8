// Bit packer for audio blocks: fields go into 32-bit little-endian words,
// first bit of a field in the word's least significant free bit; a block is
// padded to whole words.
#ifndef VELK_ENCODER_AUDIO_BIT_WRITER_H
#define VELK_ENCODER_AUDIO_BIT_WRITER_H

#include <cstdint>
#include <vector>

namespace velk {

class AudioBitWriter {
  public:
    explicit AudioBitWriter(std::vector<uint8_t> &out) : out_(out) {}

    // value must fit in count bits, count <= 32.
    void Put(uint32_t value, unsigned count) {
        acc_ |= uint64_t(value) << fill_;
        fill_ += count;
        bits_ += count;
        if (fill_ >= 32) {
            EmitWord(uint32_t(acc_));
            acc_ >>= 32;
            fill_ -= 32;
        }
    }

    // Pads the open word with zero bits.
    void Flush() {
        if (fill_ > 0) EmitWord(uint32_t(acc_));
        acc_ = 0;
        fill_ = 0;
    }

    uint64_t BitCount() const { return bits_; }

  private:
    void EmitWord(uint32_t w) {
        uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
        out_.insert(out_.end(), b, b + 4);
    }

    std::vector<uint8_t> &out_;
    uint64_t acc_ = 0;
    unsigned fill_ = 0;
    uint64_t bits_ = 0;
};

} // namespace velk

#endif

/*
 * Joins one bit stream onto another at any bit position and turns the collected words into bytes,
 * lowest byte first on every host.
 */
#include "encoder/bitstream/bit_writer.h"

namespace velk::bitstream {

// Between calls pending_ holds fewer than 32 bits, so the narrowing cast drops none.
void BitWriter::Append(const BitWriter &other) {
    for (uint32_t w : other.words_) Put(w, 32);
    Put(static_cast<uint32_t>(other.pending_), other.pendingBits_);
}

std::vector<uint8_t> BitWriter::Finish() {
    std::vector<uint8_t> out;
    FinishInto(out);
    return out;
}

void BitWriter::FinishInto(std::vector<uint8_t> &out) {
    PadToWord();
    size_t base = out.size();
    out.resize(base + words_.size() * 4);
    for (size_t i = 0; i < words_.size(); ++i) {
        uint32_t w = words_[i];
        out[base + 4 * i] = uint8_t(w);
        out[base + 4 * i + 1] = uint8_t(w >> 8);
        out[base + 4 * i + 2] = uint8_t(w >> 16);
        out[base + 4 * i + 3] = uint8_t(w >> 24);
    }
}

} // namespace velk::bitstream

#include "encoder/bitstream/bit_writer.h"

namespace velk::bitstream {

void BitWriter::Append(const BitWriter &other) {
    // Whole words move at once: as they are when this writer is at a word
    // boundary, else each split across two words by the pending bits.
    if (pendingBits_ == 0) {
        words_.insert(words_.end(), other.words_.begin(), other.words_.end());
    } else {
        words_.reserve(words_.size() + other.words_.size());
        for (uint32_t w : other.words_) {
            pending_ |= uint64_t(w) << pendingBits_;
            words_.push_back(static_cast<uint32_t>(pending_));
            pending_ >>= 32;
        }
    }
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

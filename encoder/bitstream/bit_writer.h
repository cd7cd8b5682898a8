/* BitWriter: appends bit fields into 32-bit little-endian words, first bit
 * in bit 0 of the first byte. It is the exact inverse of the decoder's
 * BitReader; a plane's stream is padded to whole words from its own start. */
#ifndef VELK_ENCODER_BITSTREAM_BIT_WRITER_H
#define VELK_ENCODER_BITSTREAM_BIT_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk::bitstream {

class BitWriter {
  public:
    /* Appends the low `bits` bits of value (0 to 32), bit 0 first. */
    void Put(uint32_t value, uint32_t bits) {
        if (bits == 0) return;
        pending_ |= uint64_t(value & (0xffffffffu >> (32 - bits))) << pendingBits_;
        pendingBits_ += bits;
        if (pendingBits_ >= 32) Spill();
    }
    /* Appends n zero bits (any n): the pending bits above are zero already. */
    void PutZeros(uint32_t n) {
        pendingBits_ += n;
        while (pendingBits_ >= 32) Spill();
    }
    void PutBit(uint32_t bit) {
        pending_ |= uint64_t(bit & 1u) << pendingBits_;
        if (++pendingBits_ >= 32) Spill();
    }

    /* Appends every bit written to other, in order. */
    void Append(const BitWriter &other);

    uint64_t BitCount() const { return uint64_t(words_.size()) * 32 + pendingBits_; }

    /* Zero filler up to the next whole 32-bit word (none if already whole). */
    void PadToWord() {
        if (pendingBits_) Put(0, 32 - pendingBits_);
    }

    /* Pads to a whole word and returns the bytes, little-endian words. */
    std::vector<uint8_t> Finish();

    /* Pads and appends the bytes to out. */
    void FinishInto(std::vector<uint8_t> &out);

    void Clear() {
        words_.clear();
        pending_ = 0;
        pendingBits_ = 0;
    }

    /* The same puts on a copy of the pending bits, for a hot loop: a local
     * copy stays in registers, where the writer's own would be stored and
     * reloaded at every put. The writer takes the bits back when the cursor
     * goes; nothing else may write to it meanwhile. */
    class Cursor {
      public:
        explicit Cursor(BitWriter &writer)
            : writer_(writer), pending_(writer.pending_), pendingBits_(writer.pendingBits_) {}
        ~Cursor() {
            Flush();
            writer_.pending_ = pending_;
            writer_.pendingBits_ = pendingBits_;
        }
        Cursor(const Cursor &) = delete;
        Cursor &operator=(const Cursor &) = delete;

        void Put(uint32_t value, uint32_t bits) {
            if (bits == 0) return;
            PutFitted(value & (0xffffffffu >> (32 - bits)), bits);
        }
        /* As Put, for a value that fits its 1 to 32 bits: no test, no mask.
         * A whole word goes to the cursor's own words without a branch on
         * the data: its store is always made, and counted when full. */
        void PutFitted(uint32_t value, uint32_t bits) {
            pending_ |= uint64_t(value) << pendingBits_;
            pendingBits_ += bits;
            words_[count_] = static_cast<uint32_t>(pending_);
            const uint32_t full = pendingBits_ >> 5;
            count_ += full;
            pending_ >>= full << 5;
            pendingBits_ &= 31;
            if (count_ == Capacity) Flush();
        }
        void PutZeros(uint32_t n) {
            pendingBits_ += n;
            while (pendingBits_ >= 32) {
                words_[count_++] = static_cast<uint32_t>(pending_);
                pending_ >>= 32;
                pendingBits_ -= 32;
                if (count_ == Capacity) Flush();
            }
        }
        void PutBit(uint32_t bit) { PutFitted(bit & 1u, 1); }

      private:
        static constexpr uint32_t Capacity = 64;
        [[gnu::noinline]] void Flush() {
            writer_.words_.insert(writer_.words_.end(), words_, words_ + count_);
            count_ = 0;
        }
        BitWriter &writer_;
        uint64_t pending_;
        uint32_t pendingBits_;
        uint32_t count_ = 0;
        uint32_t words_[Capacity + 1];
    };

  private:
    // Out of line: the bit paths stay small enough to inline into the
    // coefficient walks.
    [[gnu::noinline]] void Spill() {
        PushWord(static_cast<uint32_t>(pending_));
        pending_ >>= 32;
        pendingBits_ -= 32;
    }
    [[gnu::noinline]] void PushWord(uint32_t word) { words_.push_back(word); }

    std::vector<uint32_t> words_;
    uint64_t pending_ = 0;
    uint32_t pendingBits_ = 0;
};

} // namespace velk::bitstream

#endif

#include "video/coefficients.h"

#include <cstring>
#include <initializer_list>

#include "video/tables.h"

namespace velk {

namespace {

// The working list: bytes 4 * position + mode, 0 = empty. Every group of
// four positions is coded at most once and each coded position prepends at
// most one entry, so at most 64 prepends and 9 appends happen whatever the
// stream holds; the array is sized for that.
struct WorkList {
    static constexpr uint32_t Head = 64;
    uint8_t Entries[Head + 6 + 9 + 1];
    uint32_t Front = Head, Back = Head;

    void Append(uint8_t e) { Entries[Back++] = e; }
    void Prepend(uint8_t e) { Entries[--Front] = e; }
    // Drops the entries emptied so far, keeping the order; only the front
    // moves. Empty entries read no bit, so this changes nothing decoded.
    void Compact() {
        uint32_t w = Back;
        for (uint32_t i = Back; i-- > Front;)
            if (Entries[i]) Entries[--w] = Entries[i];
        Front = w;
    }
};

// Runs of 0 bits: one bit per entry (or position), each 0 passing it by.
// Returns how many were passed; stops before a 1 bit or at `limit`.
inline uint32_t PassZeros(BitReader &bits, uint32_t limit) {
    uint32_t passed = 0;
    for (;;) {
        const uint32_t zeros = bits.BufferedZeros();
        const uint32_t buffered = bits.Count;
        if (zeros >= limit - passed) {
            bits.Skip(limit - passed);
            return limit;
        }
        bits.Skip(zeros);
        passed += zeros;
        if (zeros < buffered) return passed; // a 1 bit is next
    }
}

enum : uint32_t { ModeGroupOpen = 0, ModeGroups = 1, ModeGroup = 2, ModeSingle = 3 };

// Walks the list once for one bit-plane. ReadValue(position) codes a value
// and returns false when the block must end at once (residue budget).
template <typename ReadValue>
bool WalkList(BitReader &bits, WorkList &list, ReadValue &&readValue) {
    auto codeGroup = [&](uint32_t p) {
        for (uint32_t q = p; q < p + 4; ++q) {
            if (bits.ReadBit()) {
                list.Prepend(uint8_t(4 * q + ModeSingle));
            } else if (!readValue(q)) {
                return false;
            }
        }
        return true;
    };
    // Entries prepended during the walk lie before `i` and are not visited;
    // appended ones are. The list is compact, so every entry from `i` on
    // takes one bit and a run of 0 bits passes that many entries.
    list.Compact();
    for (uint32_t i = list.Front; i < list.Back;) {
        i += PassZeros(bits, list.Back - i);
        if (i >= list.Back) break;
        bits.Skip(1); // the 1 bit
        const uint8_t e = list.Entries[i];
        const uint32_t p = e >> 2;
        switch (e & 3) {
        case ModeGroupOpen:
            list.Entries[i] = uint8_t(4 * (p + 4) + ModeGroups);
            if (!codeGroup(p)) return false;
            break;
        case ModeGroups:
            list.Entries[i] = uint8_t(4 * p + ModeGroup);
            list.Append(uint8_t(4 * (p + 4) + ModeGroup));
            list.Append(uint8_t(4 * (p + 8) + ModeGroup));
            list.Append(uint8_t(4 * (p + 12) + ModeGroup));
            break;
        case ModeGroup:
            list.Entries[i++] = 0;
            if (!codeGroup(p)) return false;
            break;
        default:
            list.Entries[i++] = 0;
            if (!readValue(p)) return false;
            break;
        }
    }
    return true;
}

} // namespace

void ReadCoefficients(BitReader &reader, int16_t coefficients[64]) {
    std::memset(coefficients + 1, 0, 63 * sizeof(int16_t));
    // A local reader stays in registers: byte stores to the list could
    // otherwise alias it.
    BitReader bits = reader;
    const uint32_t planes = bits.Read(4);
    if (planes == 0) {
        reader = bits;
        return;
    }
    WorkList list;
    for (uint8_t e : {uint8_t(4 * 4), uint8_t(4 * 24), uint8_t(4 * 44), uint8_t(4 * 1 + 3),
                      uint8_t(4 * 2 + 3), uint8_t(4 * 3 + 3)})
        list.Append(e);
    for (uint32_t t = planes; t-- > 0;) {
        WalkList(bits, list, [&](uint32_t p) {
            // t magnitude bits and then the sign, read as one field; for
            // t = 0 that is the sign alone.
            const uint32_t field = bits.Read(t + 1);
            const int32_t magnitude = int32_t((field & ((1u << t) - 1)) + (1u << t));
            coefficients[CoefficientScan[p & 63]] = int16_t(field >> t ? -magnitude : magnitude);
            return true;
        });
    }
    reader = bits;
}

void ReadResidue(BitReader &reader, uint32_t budget, uint8_t corrections[64]) {
    BitReader bits = reader;
    uint8_t byScan[64] = {};
    uint8_t nonzero[64];
    uint32_t nonzeroCount = 0;
    uint32_t changes = 0;
    const uint32_t top = bits.Read(3);
    WorkList list;
    for (uint8_t e : {uint8_t(4 * 4), uint8_t(4 * 24), uint8_t(4 * 44), uint8_t(4 * 0 + 2)})
        list.Append(e);
    bool more = true;
    for (uint32_t b = top + 1; more && b-- > 0;) {
        const uint32_t m = 1u << b;
        for (uint32_t k = 0; k < nonzeroCount; ++k) {
            k += PassZeros(bits, nonzeroCount - k);
            if (k >= nonzeroCount) break;
            bits.Skip(1);
            uint8_t &c = byScan[nonzero[k]];
            c = uint8_t(c & 0x80 ? c - m : c + m);
            if (++changes > budget) {
                more = false;
                break;
            }
        }
        if (!more) break;
        more = WalkList(bits, list, [&](uint32_t q) {
            q &= 63;
            if (nonzeroCount < 64) nonzero[nonzeroCount++] = uint8_t(q);
            byScan[q] = uint8_t(bits.ReadBit() ? 0u - m : m);
            return ++changes <= budget;
        });
    }
    reader = bits;
    for (uint32_t s = 0; s < 64; ++s) corrections[CoefficientScan[s]] = byScan[s];
}

} // namespace velk

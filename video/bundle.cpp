/*
 * Turns the bit stream into batches of plain bytes, or 16-bit words for the DC kinds, that the
 * Take methods then hand out. InitBundle sizes and empties a bundle for one plane; after that
 * RefillBundle reads a count, runs the reader for the kind and points the read window at the new
 * values. The readers rely on RefillBundle having checked that the count is at least 1 and fits
 * the buffer. Bit position and, for colours, the last high nibble carry over between batches.
 */
#include "video/bundle.h"

namespace velk {

// The added 511 keeps the field at 9 bits or more even for tiny planes. Width 320 gives b = 40, so
// block types use 551, which is 10 bits, and colours 3071, which is 12.
uint32_t BundleCountWidth(BundleKind kind, uint32_t planeWidth) {
    const uint32_t rounded = (planeWidth + 7) & ~7u;
    const uint32_t b = rounded / 8;
    switch (kind) {
    case BundleSubBlockTypes:
        return CountWidthOf(rounded / 16 + 511);
    case BundleColours:
        return CountWidthOf(64 * b + 511);
    case BundlePatterns:
        return CountWidthOf(8 * b + 511);
    case BundleRunLengths:
        return CountWidthOf(48 * b + 511);
    default:
        return CountWidthOf(b + 511);
    }
}

// Sized from the luma pitch whatever the plane, while the count width follows the plane. The field
// can express more than fits: at pitch 320 block types get 552 bytes, yet 10 bits reach 1023.
uint32_t BundleBufferBytes(BundleKind kind, uint32_t lumaPitch) {
    const uint32_t b = lumaPitch / 8;
    switch (kind) {
    case BundleBlockTypes:
    case BundleXOffsets:
    case BundleYOffsets:
        return (b + 515) & ~3u;
    case BundleSubBlockTypes:
        return (lumaPitch / 16 + 515) & ~3u;
    case BundleColours:
        return 64 * b + 512;
    case BundlePatterns:
        return 8 * b + 512;
    case BundleIntraBlockDCs:
    case BundleInterBlockDCs:
        return (2 * b + 1027) & ~3u;
    case BundleRunLengths:
        return 48 * b + 512;
    default:
        return 0;
    }
}

// Leaves Tree untouched. A null buffer gets capacity 0, so any nonzero count then fails in
// RefillBundle.
void InitBundle(Bundle &bundle, BundleKind kind, uint8_t *buffer, uint32_t lumaPitch,
                uint32_t planeWidth) {
    bundle.Buffer = buffer;
    bundle.ElementSize = (kind == BundleIntraBlockDCs || kind == BundleInterBlockDCs) ? 2 : 1;
    bundle.Capacity = buffer ? BundleBufferBytes(kind, lumaPitch) / bundle.ElementSize : 0;
    bundle.CountWidth = BundleCountWidth(kind, planeWidth);
    bundle.ReadPosition = bundle.EndPosition = buffer;
    bundle.Finished = false;
    bundle.Damaged = false;
}

namespace {

constexpr uint8_t RepeatCounts[4] = {4, 8, 12, 32};

void ReadTypes(Bundle &bundle, BitReader &bits, uint32_t n) {
    uint8_t *out = bundle.Buffer;
    if (bits.ReadBit()) {
        std::memset(out, int(bits.Read(4)), n);
        return;
    }
    uint32_t stored = 0;
    // A repeat code before any literal repeats 0.
    uint8_t last = 0;
    while (stored < n) {
        const uint32_t v = DecodeValue(bits, bundle.Tree);
        if (v < 12) {
            out[stored++] = uint8_t(v);
            last = uint8_t(v);
        } else {
            // A repeat past the batch end is cut at it; the values beyond
            // could never be taken anyway.
            uint32_t r = RepeatCounts[v - 12];
            if (r > n - stored) {
                r = n - stored;
                bundle.Damaged = true;
            }
            std::memset(out + stored, last, r);
            stored += r;
        }
    }
}

// With preI, bit 7 is a sign over a 7-bit magnitude, and the result is centred on 128: 5 becomes
// 133 and 133 becomes 123.
inline uint8_t StoredColour(uint32_t c, bool preI) {
    if (!preI) return uint8_t(c);
    const uint32_t m = c & 127;
    return uint8_t(((c < 128 ? m : 0u - m) + 128) & 255);
}

void ReadColours(Bundle &bundle, BitReader &bits, uint32_t n, ColourState &cs) {
    uint8_t *out = bundle.Buffer;
    const bool fill = bits.ReadBit();
    const uint32_t coded = fill ? 1 : n;
    uint32_t h = cs.LastHighNibble;
    const CodeTree low = bundle.Tree;
    const bool preI = cs.RevisionPreI;
    for (uint32_t i = 0; i < coded; ++i) {
        // The previous high nibble selects the tree for the next one, so colours must be decoded
        // strictly in order.
        h = DecodeValue(bits, cs.HighTrees[h]);
        const uint32_t l = DecodeValue(bits, low);
        out[i] = StoredColour(16 * h + l, preI);
    }
    cs.LastHighNibble = h;
    if (fill) std::memset(out + 1, out[0], n - 1);
}

void ReadPatterns(Bundle &bundle, BitReader &bits, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t a = DecodeValue(bits, bundle.Tree);
        const uint32_t b = DecodeValue(bits, bundle.Tree);
        // The low nibble comes first in the stream: 3 then 10 gives 0xA3.
        bundle.Buffer[i] = uint8_t(a + 16 * b);
    }
}

inline uint8_t SignedMagnitude(BitReader &bits, uint32_t v) {
    // Zero has no sign bit in the stream; reading one here would shift everything after it.
    if (v == 0) return 0;
    return bits.ReadBit() ? uint8_t(0u - v) : uint8_t(v);
}

void ReadOffsets(Bundle &bundle, BitReader &bits, uint32_t n) {
    if (bits.ReadBit()) {
        const uint8_t v = SignedMagnitude(bits, bits.Read(4));
        std::memset(bundle.Buffer, v, n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i)
        bundle.Buffer[i] = SignedMagnitude(bits, DecodeValue(bits, bundle.Tree));
}

void ReadDCs(Bundle &bundle, BitReader &bits, uint32_t n, bool intra) {
    uint16_t current;
    if (intra) {
        current = uint16_t(bits.Read(11));
    } else {
        const uint32_t v = bits.Read(10);
        current = uint16_t(v && bits.ReadBit() ? 0u - v : v);
    }
    uint8_t *out = bundle.Buffer;
    std::memcpy(out, &current, 2);
    for (uint32_t i = 1; i < n;) {
        // The first value stands outside the groups: n = 10 is one start value, a group of 8 and a
        // group of 1.
        const uint32_t group = n - i < 8 ? n - i : 8;
        const uint32_t len = bits.Read(4);
        for (uint32_t g = 0; g < group; ++g, ++i) {
            // Length 0 repeats the current value for the whole group without reading more bits.
            if (len) {
                const uint32_t d = bits.Read(len);
                if (d) current = uint16_t(bits.ReadBit() ? current - d : current + d);
            }
            std::memcpy(out + 2 * i, &current, 2);
        }
    }
}

void ReadRunLengths(Bundle &bundle, BitReader &bits, uint32_t n) {
    if (bits.ReadBit()) {
        std::memset(bundle.Buffer, int(bits.Read(4)), n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) bundle.Buffer[i] = uint8_t(DecodeValue(bits, bundle.Tree));
}

} // namespace

bool RefillBundle(BundleKind kind, Bundle &bundle, BitReader &reader, ColourState &colours) {
    if (bundle.Finished || bundle.Loaded()) return true;
    // A local reader stays in registers: the byte stores into the buffer
    // could otherwise alias it.
    BitReader bits = reader;
    // Copies the position back on every return, including the failing ones.
    struct WriteBack {
        BitReader &to, &from;
        ~WriteBack() { to = from; }
    } writeBack{reader, bits};
    const uint32_t n = bits.Read(bundle.CountWidth);
    if (n == 0) {
        // A zero count ends the list until InitBundle runs again; later refills read no bits for
        // it.
        bundle.Finished = true;
        return true;
    }
    if (n > bundle.Capacity) return false;
    switch (kind) {
    case BundleBlockTypes:
    case BundleSubBlockTypes:
        ReadTypes(bundle, bits, n);
        break;
    case BundleColours:
        ReadColours(bundle, bits, n, colours);
        break;
    case BundlePatterns:
        ReadPatterns(bundle, bits, n);
        break;
    case BundleXOffsets:
    case BundleYOffsets:
        ReadOffsets(bundle, bits, n);
        break;
    case BundleIntraBlockDCs:
        ReadDCs(bundle, bits, n, true);
        break;
    case BundleInterBlockDCs:
        ReadDCs(bundle, bits, n, false);
        break;
    case BundleRunLengths:
        ReadRunLengths(bundle, bits, n);
        break;
    default:
        return false;
    }
    bundle.ReadPosition = bundle.Buffer;
    bundle.EndPosition = bundle.Buffer + size_t(n) * bundle.ElementSize;
    return true;
}

} // namespace velk

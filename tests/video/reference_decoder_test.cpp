// An independent, literal reference of the
// plane bit stream (reader with word fetches, prefix-code matching against
// the written-out code tables, tree descriptions, the nine bundle readers,
// the working-list coefficient and residue coding, the integer transform
// and the block walk) compared with the decoder's routines on random bit
// streams and on writer-built frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame_harness.h"
#include "video/bitreader.h"
#include "video/bundle.h"
#include "video/code_tree.h"
#include "video/coefficients.h"
#include "video/decode_frame.h"
#include "video/idct.h"
#include "video/idct_simd.h"
#include "video/tables.h"

namespace velk {
namespace {

namespace bs = velk::bitstream;

// ---------------------------------------------------------------- reference

// The sixteen code shapes, each code written first bit first.
const char *const kShapes[16] = {
    "0000 1000 0100 1100 0010 1010 0110 1110 0001 1001 0101 1101 0011 1011 0111 1111",
    "0 1000 11000 10100 11100 10010 11010 10110 11110 11001 10101 11101 10011 11011 10111 11111",
    "00 01 1000 1001 10100 10101 10110 10111 11000 11001 11010 11011 11100 11101 11110 11111",
    "00 010 011 1000 1001 1010 10110 10111 11000 11001 11010 11011 11100 11101 11110 11111",
    "000 001 010 011 1000 1001 1010 1011 11000 11001 11010 11011 11100 11101 11110 11111",
    "000 001 0100 0101 0110 0111 1000 1001 1010 1011 1100 1101 11100 11101 11110 11111",
    "00 0100 0101 0110 0111 1000 1001 1010 1011 1100 11010 11011 11100 11101 11110 11111",
    "0 100 101 11000 11001 11010 110110 110111 111000 111001 111010 111011 111100 111101 111110 "
    "111111",
    "0 10 11000 11001 110100 110101 110110 110111 111000 111001 111010 111011 111100 111101 111110 "
    "111111",
    "0 100 1010 1011 11000 11001 11010 11011 111000 111001 111010 111011 111100 111101 111110 "
    "111111",
    "00 01 100 1010 1011 11000 11001 11010 11011 11100 111010 111011 111100 111101 111110 111111",
    "0 1000 1001 1010 1011 11000 11001 11010 11011 11100 111010 111011 111100 111101 111110 111111",
    "00 01 10 11000 11001 11010 110110 110111 111000 111001 111010 111011 111100 111101 111110 "
    "111111",
    "0 100 101 110 111000 111001 111010 111011 1111000 1111001 1111010 1111011 1111100 1111101 "
    "1111110 1111111",
    "0 100 101 110 11100 111010 1110110 1110111 1111000 1111001 1111010 1111011 1111100 1111101 "
    "1111110 1111111",
    "00 01 100 101 110 111000 111001 111010 111011 111100 1111010 1111011 1111100 1111101 1111110 "
    "1111111",
};

// Splits the text at each space. The closing zero ends the last code in the same branch, so no
// trailing space is needed. Shapes written as several literals depend on the space at the end of
// the first literal, because adjacent literals join without a gap.
std::vector<std::string> ShapeStrings(int shape) {
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = kShapes[shape];; ++p) {
        if (*p == ' ' || *p == 0) {
            out.push_back(cur);
            cur.clear();
            if (!*p) break;
        } else {
            cur += *p;
        }
    }
    return out;
}

// WordPointer / BitBuffer / BitsLeft exactly as described; bytes past the
// buffer read as zero.
struct RefReader {
    // Word is the byte offset of the next fetch and Start stays fixed for counting. The low Left
    // bits of Buffer are the unread ones and the bits above them are zero. Read relies on that
    // when it ORs a new word in at position Left.
    const uint8_t *Data = nullptr;
    size_t Size = 0, Start = 0, Word = 0;
    uint32_t Buffer = 0, Left = 0;
    RefReader(const uint8_t *d, size_t size, size_t start)
        : Data(d), Size(size), Start(start), Word(start) {}
    // Builds the word from its lowest byte up and moves on by four even beyond Size, so End and
    // the consumed-bit count keep growing in whole words however short the data is.
    uint32_t Fetch() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            if (Word + i < Size) w |= uint32_t(Data[Word + i]) << (8 * i);
        Word += 4;
        return w;
    }
    // Takes n bits, 0 to 32, with the first bit of the stream as the lowest bit of the result. A
    // word is fetched only when the buffer holds fewer than n bits, which keeps End from running
    // ahead.
    uint32_t Read(uint32_t n) {
        if (n == 0) return 0;
        const uint64_t mask = (uint64_t(1) << n) - 1;
        if (Left >= n) {
            const uint32_t v = uint32_t(Buffer & mask);
            // Shifting a 32-bit value by 32 is undefined in C++, hence the separate case for n =
            // 32.
            Buffer = n == 32 ? 0 : Buffer >> n;
            Left -= n;
            return v;
        }
        const uint32_t w = Fetch();
        // The unread bits form the low part and the new word supplies the rest. With Left = 3 and
        // n = 5, three bits come from Buffer and two from w; then Buffer is w >> 2 and Left is 3 +
        // 32 - 5 = 30. The 64-bit steps keep shifts of up to 32 defined.
        const uint32_t v = uint32_t((uint64_t(Buffer) | (uint64_t(w) << Left)) & mask);
        Buffer = uint32_t(uint64_t(w) >> (n - Left));
        Left = Left + 32 - n;
        return v;
    }
    uint32_t Bit() { return Read(1); }
    // The end is that of the last fetched word, not of the last bit read. Starting at 5 and
    // reading 33 bits fetches two words, so End gives 13 and the 31 unread bits are skipped. The
    // next plane in RefDecodeFrame may start exactly there.
    size_t End() const { return Word; }
};

// Map[i] is the value that the i-th code of the shape stands for. The codes themselves stay in
// kShapes.
struct RefTree {
    int Shape = 0;
    int Map[16];
};

// Finds the value by comparing the coming bits, as text, with the sixteen codes of the tree's
// shape. The code strings are split once, on the first call, and kept for later calls.
uint32_t RefDecode(RefReader &r, const RefTree &t) {
    static std::vector<std::string> shapes[16];
    if (shapes[0].empty())
        for (int s = 0; s < 16; ++s) shapes[s] = ShapeStrings(s);
    // Looks ahead on a copy, seven bits because the longest code has seven digits. The copy may
    // fetch a word that the matched code doesn't need; r must not, or its End would come out four
    // bytes too far.
    RefReader peek = r;
    std::string next;
    for (int i = 0; i < 7; ++i) next += peek.Bit() ? '1' : '0';
    for (int i = 0; i < 16; ++i) {
        const std::string &c = shapes[t.Shape][i];
        if (next.compare(0, c.size(), c) == 0) {
            // Consumes just the matched length. In shape 1, bits starting 1000 match code 1, so
            // four bits go and Map[1] is returned.
            r.Read(uint32_t(c.size()));
            return uint32_t(t.Map[i]);
        }
    }
    ADD_FAILURE() << "no code matched";
    return 0;
}

// Returns false for an explicit list that names a value twice.
bool RefReadTree(RefReader &r, RefTree &t) {
    // A description starts with four bits of shape. Shape 0 ends there with the identity map; the
    // others have one more bit that selects an explicit list of values or a series of merges.
    t.Shape = int(r.Read(4));
    for (int i = 0; i < 16; ++i) t.Map[i] = i;
    if (t.Shape == 0) return true;
    if (r.Bit()) {
        // The list holds n + 1 values, one to eight of them, and the values not named follow in
        // rising order. With n = 1 and the values 5, 2 the map becomes 5, 2, 0, 1, 3, 4, 6 and so
        // on.
        const int n = int(r.Read(3));
        bool seen[16] = {};
        for (int i = 0; i <= n; ++i) {
            t.Map[i] = int(r.Read(4));
            // Leaves the reader in the middle of the description, so a caller can't go on
            // comparing positions after a false result.
            if (seen[t.Map[i]]) return false;
            seen[t.Map[i]] = true;
        }
        int at = n + 1;
        for (int v = 0; v < 16; ++v)
            if (!seen[v]) t.Map[at++] = v;
        return true;
    }
    // Runs d + 1 passes, one to four, over groups of 2, 4, 8 and 16 entries. Each pass merges the
    // two halves of every group, which keeps the order inside a half. With d = 0 there are eight
    // pairs and eight bits, and a set bit swaps its pair.
    const int d = int(r.Read(2));
    std::vector<int> list(16);
    for (int i = 0; i < 16; ++i) list[i] = i;
    for (int k = 0; k <= d; ++k) {
        const int group = 2 << k, half = group / 2;
        std::vector<int> out;
        for (int g = 0; g < 16; g += group) {
            std::vector<int> a(list.begin() + g, list.begin() + g + half);
            std::vector<int> b(list.begin() + g + half, list.begin() + g + group);
            // A bit is read only while both halves still have entries, and 1 takes from the second
            // half. Once one half is used up the rest of the other follows without bits, so the
            // description's length depends on its own content.
            size_t ia = 0, ib = 0;
            while (ia < a.size() && ib < b.size()) out.push_back(r.Bit() ? b[ib++] : a[ia++]);
            while (ia < a.size()) out.push_back(a[ia++]);
            while (ib < b.size()) out.push_back(b[ib++]);
        }
        list = out;
    }
    for (int i = 0; i < 16; ++i) t.Map[i] = list[i];
    return true;
}

// Number of bits needed to hold x, at most 15. For instance 551 gives 10, since it is at least 512
// and below 1024, and 32831 would need 16 but gives 15.
int BitLength15(uint32_t x) {
    int n = 0;
    while (x >> n) ++n;
    return n > 15 ? 15 : n;
}

// The order is shared with BundleKind, to which the tests cast these numbers, and with the arrays
// of count limits indexed by kind. Moving an entry means moving it in all of them.
enum { KTypes, KSub, KColours, KPatterns, KX, KY, KIntraDC, KInterDC, KRuns };

// One queue of decoded values. RefRefill loads a batch, Take hands the values out in order, and a
// new batch is read only after the last one has gone.
struct RefBundle {
    std::vector<int> Values;
    size_t Pos = 0;
    // Set by a batch count of zero. From then on a refill reads no bits at all, so the stream
    // position depends on this flag.
    bool Finished = false;
    int Width = 0;
    RefTree Tree;
    bool *Malformed = nullptr;
    // Taking from an empty queue yields 0 and raises the flag, so the walk of a bad stream still
    // runs to its end. The pointer stays null when a bundle is used outside a plane.
    int Take() {
        if (Pos < Values.size()) return Values[Pos++];
        if (Malformed) *Malformed = true;
        return 0;
    }
};

// The tree for a colour's high four bits is picked by the high four bits of the colour before it.
// Last carries that context from one batch to the next, across block rows, and is reset for each
// plane.
struct RefColourState {
    RefTree High[16];
    int Last = 0;
    bool PreI = false;
};

// Zero carries no sign bit. The order of the && matters: testing the bit first would consume one
// for zero as well and shift everything that follows.
int SignMag(RefReader &r, int v) {
    return v != 0 && r.Bit() ? -v : v;
}

// Returns false on a repeat that overruns the batch (malformed).
bool RefRefill(int kind, RefBundle &b, RefReader &r, RefColourState &cs) {
    // A bundle with values left reads nothing, not even a count. How many values the blocks took
    // therefore decides where the next batch lies in the stream.
    if (b.Finished || b.Pos < b.Values.size()) return true;
    // The count has a fixed width per bundle, derived from the plane width in RefPlane::Decode.
    const int n = int(r.Read(uint32_t(b.Width)));
    if (n == 0) {
        b.Finished = true;
        return true;
    }
    b.Values.clear();
    b.Pos = 0;
    switch (kind) {
    case KTypes:
    case KSub:
        // The short form repeats one raw four-bit value n times. Here 12 to 15 are plain values;
        // they stand for repeats only in the tree-coded form below.
        if (r.Bit()) {
            b.Values.assign(size_t(n), int(r.Read(4)));
        } else {
            int last = 0;
            while (int(b.Values.size()) < n) {
                // Values below 12 stand for themselves; 12, 13, 14 and 15 repeat the last one 4,
                // 8, 12 or 32 times. With n = 10, a 5 followed by 13 fills nine places and one
                // more code is read. A repeat before any value gives zeros.
                const int v = int(RefDecode(r, b.Tree));
                if (v < 12) {
                    b.Values.push_back(v);
                    last = v;
                } else {
                    const int rep = v == 12 ? 4 : v == 13 ? 8 : v == 14 ? 12 : 32;
                    // The repeat must fit the count exactly or with room to spare; it isn't cut
                    // short. On failure the values gathered so far stay in the bundle.
                    if (int(b.Values.size()) + rep > n) return false;
                    for (int i = 0; i < rep; ++i) b.Values.push_back(last);
                }
            }
        }
        break;
    case KColours: {
        const bool fill = r.Bit();
        for (int i = 0; i < (fill ? 1 : n); ++i) {
            // The high half comes first and updates Last before the low half is read. The low half
            // uses the bundle's single tree whatever the high half was.
            const int h = int(RefDecode(r, cs.High[cs.Last]));
            cs.Last = h;
            const int l = int(RefDecode(r, b.Tree));
            int c = 16 * h + l;
            // Before revision 'i' the code is a sign and a distance from 128. High 1 and low 2
            // make 18, giving 128 + 18 = 146; high 9 and low 2 make 146, so m is 18 and the result
            // is 110. The results span 1 to 255.
            if (cs.PreI) {
                const int m = c % 128;
                c = ((h < 8 ? m : -m) + 128 + 256) % 256;
            }
            b.Values.push_back(c);
        }
        if (fill) b.Values.assign(size_t(n), b.Values[0]);
        break;
    }
    case KPatterns:
        for (int i = 0; i < n; ++i) {
            // Low half first. The two reads are separate statements because the order of
            // evaluation of operands in one sum is not fixed, and the stream order is.
            const int a = int(RefDecode(r, b.Tree));
            const int c = int(RefDecode(r, b.Tree));
            b.Values.push_back(a + 16 * c);
        }
        break;
    case KX:
    case KY:
        if (r.Bit()) {
            // The short form reads one magnitude and, unless it is zero, one sign, then uses the
            // result for all n offsets. Either form yields -15 to 15.
            b.Values.assign(size_t(n), SignMag(r, int(r.Read(4))));
        } else {
            for (int i = 0; i < n; ++i) b.Values.push_back(SignMag(r, int(RefDecode(r, b.Tree))));
        }
        break;
    case KIntraDC:
    case KInterDC: {
        // The first value is coded whole: eleven unsigned bits for intra blocks, ten bits and a
        // sign for inter blocks. The others are differences from the value before.
        int cur = kind == KIntraDC ? int(r.Read(11)) : SignMag(r, int(r.Read(10)));
        b.Values.push_back(int16_t(cur));
        int left = n - 1;
        while (left > 0) {
            // Differences come in groups of up to eight that share a four-bit length. A batch of
            // ten values is the first value, a group of eight and a group of one.
            const int g = left < 8 ? left : 8;
            const int L = int(r.Read(4));
            for (int i = 0; i < g; ++i) {
                // A length of zero means that the whole group repeats the current value and costs
                // no further bits. Sums wrap to 16 bits, the width at which the value is stored
                // and carried on.
                if (L) cur = int16_t(uint16_t(cur + SignMag(r, int(r.Read(uint32_t(L))))));
                b.Values.push_back(int16_t(cur));
            }
            left -= g;
        }
        break;
    }
    case KRuns:
        if (r.Bit()) {
            b.Values.assign(size_t(n), int(r.Read(4)));
        } else {
            for (int i = 0; i < n; ++i) b.Values.push_back(int(RefDecode(r, b.Tree)));
        }
        break;
    }
    return true;
}

// The coefficient scan walks the block in 2x2 squares, each read left to
// right, top row first; the squares in order as (row, column) of 2x2 units.
const int kScanSquares[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {1, 0}, {2, 0},
                                 {2, 1}, {3, 0}, {3, 1}, {1, 1}, {2, 2}, {2, 3}, {3, 2}, {3, 3}};
// Maps a scan position to a pixel number. Positions 4 to 7 belong to square (0, 1) and give 2, 3,
// 10, 11; position 24 starts square (1, 0) and gives 16.
const std::array<int, 64> kCoefScan = [] {
    std::array<int, 64> scan{};
    for (int q = 0; q < 16; ++q)
        for (int j = 0; j < 4; ++j)
            scan[4 * q + j] =
                16 * kScanSquares[q][0] + 2 * kScanSquares[q][1] + 8 * (j / 2) + j % 2;
    return scan;
}();

// Mode tells what an entry covers from Pos on. Mode 3 is one position, 2 is four, 1 is sixteen,
// and 0 is twenty: four at once plus a mode 1 area behind them. The starting areas 4, 24 and 44
// thus reach up to 63 without overlap.
struct Entry {
    int Pos, Mode; // Mode -1: empty
};

// One walk of the working list. value(q) returns false to end at once.
template <typename Value>
bool RefWalk(RefReader &r, std::vector<Entry> &list, Value &&value) {
    // Visits the entries by index, since inserting into the vector would invalidate references and
    // iterators. Entries appended at the end are reached in this same walk; those put at the front
    // lie behind i and wait for the next one.
    size_t i = 0;
    auto group = [&](int p) {
        for (int q = p; q < p + 4; ++q) {
            // A set bit postpones the position: it becomes a single entry at the front for later
            // walks. A clear bit means that its value is coded right here. As each insertion goes
            // to the very front, postponed positions end up in reverse order.
            if (r.Bit()) {
                list.insert(list.begin(), Entry{q, 3});
                ++i; // the current entry moved one place back
            } else if (!value(q)) {
                return false;
            }
        }
        return true;
    };
    while (i < list.size()) {
        Entry e = list[i];
        // An empty entry must not cost a bit, so the mode is tested first. A clear bit leaves an
        // entry as it is until the next walk.
        if (e.Mode < 0 || !r.Bit()) {
            ++i;
            continue;
        }
        switch (e.Mode) {
        case 0:
            // The entry is rewritten for the remaining sixteen positions and i isn't advanced past
            // it, so after the first four positions it is read again as mode 1 in the same walk.
            list[i] = Entry{e.Pos + 4, 1};
            if (!group(e.Pos)) return false;
            break;
        case 1:
            // Splits sixteen positions into four groups of four. The first takes this place and is
            // tested next; the other three go to the end and are tested later in the same walk.
            list[i] = Entry{e.Pos, 2};
            list.push_back(Entry{e.Pos + 4, 2});
            list.push_back(Entry{e.Pos + 8, 2});
            list.push_back(Entry{e.Pos + 12, 2});
            break;
        case 2:
            list[i].Mode = -1;
            if (!group(e.Pos)) return false; // prepends move i along
            ++i;
            break;
        case 3:
            // The position is marked as used up before its value is read, so it can't get a second
            // value in a later walk.
            list[i].Mode = -1;
            ++i;
            if (!value(e.Pos)) return false;
            break;
        }
    }
    return true;
}

// Fills indexes 1 to 63 and leaves c[0] to the caller, which has it from a DC bundle. The starting
// list covers positions 1 to 63 for the same reason.
void RefCoefficients(RefReader &r, int16_t c[64]) {
    for (int i = 1; i < 64; ++i) c[i] = 0;
    // P is the number of bit planes. Zero ends the block after these four bits, with all
    // coefficients but the first at zero.
    const int P = int(r.Read(4));
    if (P == 0) return;
    std::vector<Entry> list = {{4, 0}, {24, 0}, {44, 0}, {1, 3}, {2, 3}, {3, 3}};
    for (int t = P - 1; t >= 0; --t)
        RefWalk(r, list, [&](int p) {
            int v;
            if (t == 0) {
                v = r.Bit() ? -1 : 1;
            } else {
                // At plane t the leading one is implied and t bits follow, so magnitudes run from
                // 2^t to 2^(t+1) - 1. With t = 3 and bits worth 5 the value is 13. The largest
                // plane, t = 14, tops out at 32767, which still fits. Plane 0 needs only the sign.
                v = int(r.Read(uint32_t(t))) + (1 << t);
                if (r.Bit()) v = -v;
            }
            c[kCoefScan[p]] = int16_t(v);
            return true;
        });
}

// Builds corrections plane by plane: first the ones already found may grow by the current step,
// then a walk finds new ones. Unlike the coefficients this includes position 0, so the list starts
// with the group 0 to 3 instead of three single entries.
void RefResidue(RefReader &r, int budget, uint8_t out[64]) {
    uint8_t corr[64] = {};
    std::vector<int> nonzero;
    int changes = 0;
    const int b = int(r.Read(3));
    std::vector<Entry> list = {{4, 0}, {24, 0}, {44, 0}, {0, 2}};
    bool ended = false;
    for (int e = b; e >= 0 && !ended; --e) {
        const int m = 1 << e;
        // New positions are added only in the walk below, so one found at this step size is first
        // refined at the next smaller one.
        for (size_t k = 0; k < nonzero.size() && !ended; ++k)
            if (r.Bit()) {
                uint8_t &v = corr[nonzero[k]];
                // Moves away from zero: 8 becomes 10 at m = 2, and -8, stored as 248, becomes 246.
                // The sign is the top bit of the byte as it stands, so at m = 128 both signs start
                // out as the same byte, 0x80.
                v = uint8_t(v & 0x80 ? v - m : v + m);
                // The change is made before it is counted against the budget. A budget of n
                // therefore lets change n + 1 through and stops right after it, so a budget of 0
                // still allows one.
                if (++changes > budget) ended = true;
            }
        if (ended) break;
        ended = !RefWalk(r, list, [&](int q) {
            nonzero.push_back(q);
            corr[q] = uint8_t(r.Bit() ? -m : m);
            return ++changes <= budget;
        });
    }
    // Corrections are kept by scan position while they are decoded and are put into pixel order
    // only here.
    for (int s = 0; s < 64; ++s) out[kCoefScan[s]] = corr[s];
}

// The quantiser tables from their formula and the listed bumps.
struct RefQuant {
    // Multipliers with 16 fraction bits, by level and pixel index. The bumps add one to the listed
    // entries, and the result must equal the decoder's tables exactly.
    uint32_t Intra[16][64], Inter[16][64];
    RefQuant() {
        static const int intraB[64] = {
            16, 16, 16, 19, 16, 19, 22, 22, 22, 22, 26, 24, 26, 22, 22, 27, 27, 27, 26, 26, 26, 29,
            29, 29, 27, 27, 27, 26, 34, 34, 34, 29, 29, 29, 27, 27, 37, 34, 34, 32, 32, 29, 29, 38,
            37, 35, 35, 34, 35, 40, 40, 40, 38, 38, 48, 48, 46, 46, 58, 56, 56, 69, 69, 83};
        static const int interB[64] = {
            16, 17, 17, 18, 18, 18, 19, 19, 19, 19, 20, 20, 20, 20, 20, 21, 21, 21, 21, 21, 21, 22,
            22, 22, 22, 22, 22, 22, 23, 23, 23, 23, 23, 23, 23, 23, 24, 24, 24, 25, 24, 24, 24, 25,
            26, 26, 26, 26, 25, 27, 27, 27, 27, 27, 28, 28, 28, 28, 30, 30, 30, 31, 31, 33};
        // Row k lists the indexes to raise at level k: row 5, for example, raises entry 33 alone.
        static const std::vector<std::vector<int>> intraBumps = {
            {},
            {},
            {},
            {},
            {},
            {33},
            {48, 53},
            {10, 21, 42},
            {},
            {8, 24, 35},
            {25, 48},
            {2, 6, 20, 24, 28, 33, 35},
            {37, 40, 51, 59},
            {2, 11, 12, 20, 29, 31, 48, 60},
            {1, 10, 11, 17, 18, 19, 21, 25, 26, 29, 42},
            {21, 42, 44, 46, 48}};
        static const std::vector<std::vector<int>> interBumps = {{18},
                                                                 {27},
                                                                 {},
                                                                 {33},
                                                                 {34},
                                                                 {},
                                                                 {},
                                                                 {18},
                                                                 {33},
                                                                 {34, 61},
                                                                 {3, 37, 40},
                                                                 {13, 16, 18, 20, 25, 43},
                                                                 {14, 19, 26, 30, 33},
                                                                 {43, 48, 49},
                                                                 {10, 19, 22, 26, 33, 54},
                                                                 {12, 17, 22, 25, 27, 41, 55}};
        // One scale per level. The first base entry is 16 and the formula divides by 16, so the
        // first multiplier of a level is 65536 * S[k], rounded: 87381 for level 1 and 229376 for
        // level 5.
        const double S[16] = {1, 4.0 / 3, 5.0 / 3, 2,  8.0 / 3, 3.5, 4,  5,
                              6, 8,       12,      17, 22,      28,  34, 44};
        double A[8] = {1};
        for (int j = 1; j < 8; ++j) A[j] = std::sqrt(2.0) * std::cos(j * M_PI / 16);
        for (int k = 0; k < 16; ++k)
            for (int i = 0; i < 64; ++i) {
                // Row and column factors times the level's scale. At level 0 and index 1 this
                // gives 1.38704 * 65536 * 16 / 16, which rounds to 90901.
                const double a = A[i / 8] * A[i % 8] * 65536 * S[k] / 16;
                Intra[k][i] = uint32_t(std::floor(a * intraB[i] + 0.5));
                Inter[k][i] = uint32_t(std::floor(a * interB[i] + 0.5));
            }
        for (int k = 0; k < 16; ++k) {
            for (int i : intraBumps[k]) Intra[k][i] += 1;
            for (int i : interBumps[k]) Inter[k][i] += 1;
        }
    }
};
const RefQuant &Quant() {
    static const RefQuant q;
    return q;
}

// Keeps the low 32 bits. Passing through unsigned types gives wrapping a defined meaning, where
// overflow in signed arithmetic has none.
int32_t W(int64_t v) {
    return int32_t(uint32_t(uint64_t(v)));
}
// The product is wrapped to 32 bits before the shift. Shifting the 64-bit product first would give
// other results once it overflows. Factors are in units of 1/2048, so 2896 multiplies by about
// 1.414.
int32_t Mul(int32_t k, int32_t x) {
    return W(int64_t(k) * x) >> 11;
}

// One pass over eight values. Even inputs make a0 to a3, odd inputs make b0 to b4, and each pair
// y[i], y[7 - i] adds and subtracts the same odd part. Every sum goes through W, because large
// inputs have to wrap just as they do in the decoder's variants.
void Ref8(const int32_t x[8], int32_t y[8]) {
    const int32_t a0 = W(int64_t(x[0]) + x[4]), a1 = W(int64_t(x[0]) - x[4]);
    const int32_t a2 = W(int64_t(x[2]) + x[6]), a3 = Mul(2896, W(int64_t(x[2]) - x[6]));
    const int32_t a4 = W(int64_t(x[5]) + x[3]), a5 = W(int64_t(x[5]) - x[3]);
    const int32_t a6 = W(int64_t(x[1]) + x[7]), a7 = W(int64_t(x[1]) - x[7]);
    const int32_t b0 = W(int64_t(a4) + a6);
    const int32_t b1 = Mul(3784, W(int64_t(a5) + a7));
    const int32_t b2 = W(int64_t(Mul(-5352, a5)) - b0 + b1);
    const int32_t b3 = W(int64_t(Mul(2896, W(int64_t(a6) - a4))) - b2);
    const int32_t b4 = W(int64_t(Mul(2217, a7)) + b3 - b1);
    y[0] = W(int64_t(a0) + a2 + b0);
    y[1] = W(int64_t(a1) + a3 - a2 + b2);
    y[2] = W(int64_t(a1) - a3 + a2 + b3);
    y[3] = W(int64_t(a0) - a2 - b4);
    y[4] = W(int64_t(a0) - a2 + b4);
    y[5] = W(int64_t(a1) - a3 + a2 - b3);
    y[6] = W(int64_t(a1) + a3 - a2 - b2);
    y[7] = W(int64_t(a0) + a2 - b0);
}

// Scales the coefficients and transforms columns into tmp, then transforms the rows of tmp. The
// rounding shifts lie between the passes, so their order can't be swapped.
void RefIdct(const int16_t c[64], const uint32_t f[64], uint8_t out[64]) {
    int32_t tmp[64];
    for (int j = 0; j < 8; ++j) {
        // With only the top coefficient set, Ref8 would return x[0] eight times, as all its other
        // terms are zero. The shortcut thus changes no result.
        bool acZero = true;
        for (int r = 1; r < 8; ++r) acZero &= c[8 * r + j] == 0;
        int32_t x[8], y[8];
        for (int r = 0; r < 8; ++r) x[r] = W(int64_t(c[8 * r + j]) * int64_t(f[8 * r + j])) >> 11;
        if (acZero) {
            for (int r = 0; r < 8; ++r) tmp[8 * r + j] = x[0];
            continue;
        }
        Ref8(x, y);
        for (int r = 0; r < 8; ++r) tmp[8 * r + j] = y[r];
    }
    for (int r = 0; r < 8; ++r) {
        int32_t y[8];
        Ref8(tmp + 8 * r, y);
        // Rounds with 127, drops eight bits and keeps the low byte; there is no clamping. A result
        // of 256 becomes 0 and -1 becomes 255.
        for (int q = 0; q < 8; ++q) out[8 * r + q] = uint8_t(W(int64_t(y[q]) + 127) >> 8);
    }
}

// The run scans as paths over the block: the first pixel, then one step per
// pixel visited: U D L R (up, down, left, right), u r (up-left, up-right),
// l d (down-left, down-right), or [n], a jump to pixel n.
const char *const kRunScanPaths[16] = {
    "0 DDDDDDDRUUUUUUURDDDDDDDRUUUUUUURDDDDDDDRUUUUUUURDDDDDDDRUUUUUUU",
    "59 LLLURRRULLLURRRULLLURRRULLLURRRRRRRDLLLDRRRDLLLDRRRDLLLDRRRDLLL",
    "25 URDRUUULDLULDDDDDDDRUURDDRUUULL[29]URDRUUULDLULDDDDDDDRUURDDRUUULL",
    "3 DuDuDuDDDrDrDrDDDuDuDuDDDrDrDrDRUdUdUdUUUlUlUlUUUdUdUdUUUlUlUlU",
    "24 RuRuRuRRRlRlRlRRRuRuRuRRRlRlRlRDLdLdLdLLLrLrLrLLLdLdLdLLLrLrLrL",
    "0 "
    "RRR[8]RRR[16]RRR[24]RRR[32]RRR[40]RRR[48]RRR[56]RRR[4]RRR[12]RRR[20]RRR[28]RRR[36]RRR[44]RRR["
    "52]RRR[60]RRR",
    "6 RDLLUlULDuDLULDDDrDrDrDrDrDrDrDDDuDuDuDuDuDuDuDdLDRRUdUdUdURRDL",
    "0 RRRRRRRDLLLLLLLDRRRRRRRDLLLLLLLDRRRRRRRDLLLLLLLDRRRRRRRDLLLLLLL",
    "0 DRURRDLDRDLLULDDDRURRDLDLLDRRRURDRRRULLULURRDRUUULDLLURULURRDRU",
    "24 RuRuRuRRRlRlRlRRRuRuRuRRRlRlRlRlRlRlRlR[60]RuRuRuR[34]RlRlRlR[56]RuRuRuR",
    "0 DrDrDrDDDuDuDuDDDrDrDrDDDuDuDuD[60]UdUdUdUUUlUlUlU[31]UlUlUlUUUdUdUdU",
    "0 DDDRRRUUULLDDRU[4]DDDRRRUUULLDDRU[36]DDDRRRUUULLDDRU[32]DDDRRRUUULLDDRU",
    "0 DRURRDLdDLULLDRDLDRRURDDDLULDLU[52]DRURDRUUULDLLURULURRDRUuRULLDLU",
    "24 UUURRRDDDLLUrLd[28]UUURRRDDDLLUrLd[60]UUURRRDDDLLUrLd[56]UUURRRDDDLLUrLd",
    "0 DRURDDLLDRRRUUU[7]LDRDLLUULDDDRRR[63]LURULLDDLUUURRR[56]URDRUULLURRRDDD",
    "0 RlRlRlRlRlRlRlRRRuRuRuRuRuRuRuRRRlRlRlRlRlRlRlRRRuRuRuRuRuRuRuR",
};

using Scan = std::array<uint8_t, 64>;

// Pixel numbers of a path; a path that leaves the block or misses its
// count gives an empty scan, which no comparison accepts.
Scan ScanOfPath(const char *path) {
    // Walks the path from its first pixel and records each pixel visited. Any fault in the text
    // ends the walk at once.
    Scan scan{};
    char *rest = nullptr;
    int pixel = int(std::strtol(path, &rest, 10)), count = 0;
    auto visit = [&](int p) {
        // The count is checked before storing, so a path that is too long can't write past the 64
        // entries.
        if (p < 0 || p > 63 || count == 64) return false;
        scan[count++] = uint8_t(p);
        return true;
    };
    if (!visit(pixel) || *rest++ != ' ') return Scan{};
    for (const char *c = rest; *c; ++c) {
        int row = pixel / 8, column = pixel % 8;
        switch (*c) {
        case 'U':
            --row;
            break;
        case 'D':
            ++row;
            break;
        case 'L':
            --column;
            break;
        case 'R':
            ++column;
            break;
        case 'u':
            --row, --column;
            break;
        case 'r':
            --row, ++column;
            break;
        case 'l':
            ++row, --column;
            break;
        case 'd':
            ++row, ++column;
            break;
        case '[': {
            char *end = nullptr;
            const long to = std::strtol(c + 1, &end, 10);
            if (*end != ']') return Scan{};
            // A jump visits its target like any other step. Setting c to the bracket lets the
            // loop's own increment move past it.
            row = int(to) / 8, column = int(to) % 8;
            c = end;
            break;
        }
        default:
            return Scan{};
        }
        // Row and column are tested separately, since the pixel number alone would hide a step
        // over the side: going right from pixel 7 gives 8, which is a valid number in the next
        // row.
        if (row < 0 || row > 7 || column < 0 || column > 7) return Scan{};
        pixel = 8 * row + column;
        if (!visit(pixel)) return Scan{};
    }
    return count == 64 ? scan : Scan{};
}

const std::array<Scan, 16> &RefRunScans() {
    static const std::array<Scan, 16> scans = [] {
        std::array<Scan, 16> s{};
        for (int k = 0; k < 16; ++k) s[k] = ScanOfPath(kRunScanPaths[k]);
        return s;
    }();
    return scans;
}

// One plane, literally. Returns the end offset; sets *malformed when a
// bundle is taken from while empty or a repeat overruns.
struct RefPlane {
    // RefDecodeFrame fills these members by position, so their order is part of the interface.
    // Malformed keeps its default there.
    const uint8_t *Packet;
    size_t Size;
    uint8_t *Dst;
    const uint8_t *Prev;
    // B is 1 for a plane at luma size and 2 for a chroma plane; Mark uses it to find the map cell.
    uint32_t Pitch, Width, Height, B;
    uint8_t *Map;
    // Taken from the luma pitch for every plane, as they all mark the same map.
    uint32_t MapStride;
    bool PreI;
    bool Malformed = false;

    // Reads the trees, then for each row of blocks refills the bundles and decodes the blocks from
    // left to right. Bundles and block data share one reader, so the position after a block
    // decides where the next row's batches start.
    size_t Decode(size_t start) {
        RefReader r(Packet, Size, start);
        RefBundle bd[9];
        RefColourState cs;
        cs.PreI = PreI;
        // Block columns of the plane. At width 320 this is 40, so the type count can reach 551 and
        // takes 10 bits, while the colour count can reach 3071 and takes 12.
        const uint32_t Bc = ((Width + 7) / 8 * 8) / 8;
        const uint32_t widths[9] = {Bc + 511,      ((Width + 7) / 8 * 8) / 16 + 511,
                                    64 * Bc + 511, 8 * Bc + 511,
                                    Bc + 511,      Bc + 511,
                                    Bc + 511,      Bc + 511,
                                    48 * Bc + 511};
        for (int k = 0; k < 9; ++k) {
            bd[k].Width = BitLength15(widths[k]);
            bd[k].Malformed = &Malformed;
        }
        // The order of the descriptions is fixed: types, subtypes, sixteen high colour trees, the
        // low colour tree, then patterns, offsets and runs. The two DC bundles have none, since
        // their values are raw bits.
        bool okTrees = RefReadTree(r, bd[KTypes].Tree) && RefReadTree(r, bd[KSub].Tree);
        for (auto &t : cs.High) okTrees &= RefReadTree(r, t);
        okTrees &= RefReadTree(r, bd[KColours].Tree);
        cs.Last = 0;
        for (int k : {KPatterns, KX, KY, KRuns}) okTrees &= RefReadTree(r, bd[k].Tree);
        if (!okTrees) Malformed = true;
        for (uint32_t j = 0; 8 * j < Height; ++j) {
            // The nine refills come before the row's first block, in order of kind, and an
            // exhausted bundle can't be topped up in mid-row.
            for (int k = 0; k < 9; ++k)
                if (!RefRefill(k, bd[k], r, cs)) Malformed = true;
            for (uint32_t x = 0; x < Width;) {
                const int t = bd[KTypes].Take();
                const uint32_t y = 8 * j;
                // Copies the same place of the previous plane and leaves the map unmarked. When
                // both planes are one buffer the pixels simply stay.
                if (t == 0) {
                    for (int rr = 0; rr < 8; ++rr)
                        for (int q = 0; q < 8; ++q)
                            Dst[(y + rr) * Pitch + x + q] = Prev[(y + rr) * Pitch + x + q];
                    x += 8;
                } else if (t == 1) {
                    // A scaled block covers two rows of blocks and is drawn in the even one. In
                    // the odd row its type is still taken from the bundle, but no subtype and no
                    // data follow; the row only marks its cells and steps over 16 pixels.
                    if (j % 2 == 0) Scaled(r, bd, bd[KSub].Take(), x, y);
                    Mark(x / 8, j);
                    Mark(x / 8 + 1, j);
                    x += 16;
                } else if (t <= 9) {
                    Block(r, bd, t, x, y);
                    Mark(x / 8, j);
                    x += 8;
                } else {
                    // Types 10 and above draw nothing and mark nothing, but still use up one
                    // block's width.
                    x += 8;
                }
            }
        }
        return r.End();
    }

    // A map cell stands for 16x16 luma pixels. Four luma blocks share it, while one chroma block
    // covers it alone: luma block (5, 3) and chroma block (2, 1) both mark column 2 of row 1.
    void Mark(uint32_t k, uint32_t j) {
        if (B == 1)
            Map[(j / 2) * MapStride + k / 2] = 1;
        else
            Map[j * MapStride + k] = 1;
    }

    // Fills the block along one of the sixteen scans. The scan number and the repeat flags come
    // from the stream, lengths and colours from their bundles.
    void Run(RefReader &r, RefBundle *bd, uint8_t blk[64]) {
        const uint8_t *scan = RefRunScans()[r.Read(4)].data();
        int i = 0;
        while (i < 63) {
            const bool same = r.Bit();
            const int L = bd[KRuns].Take();
            if (same) {
                // A repeated run takes a single colour for L + 1 pixels; the other kind takes one
                // colour per pixel.
                const int v = bd[KColours].Take();
                for (int k = 0; k <= L; ++k)
                    if (i + k < 64) blk[scan[i + k]] = uint8_t(v);
            } else {
                for (int k = 0; k <= L; ++k) {
                    // The colour is taken even when the run has passed the end of the block and
                    // the pixel is dropped. Otherwise the later blocks of the row would get the
                    // wrong colours.
                    const int v = bd[KColours].Take();
                    if (i + k < 64) blk[scan[i + k]] = uint8_t(v);
                }
            }
            i += L + 1;
        }
        // A single pixel left over has neither flag nor length, just its colour. If a run ended at
        // or beyond 64, nothing more is taken.
        if (i == 63) blk[scan[63]] = uint8_t(bd[KColours].Take());
    }
    void Pattern(RefBundle *bd, uint8_t blk[64]) {
        const int c0 = bd[KColours].Take(), c1 = bd[KColours].Take();
        for (int rr = 0; rr < 8; ++rr) {
            // One mask per row, lowest bit leftmost: a mask of 1 paints the first pixel with the
            // second colour and the other seven with the first.
            const int m = bd[KPatterns].Take();
            for (int q = 0; q < 8; ++q) blk[8 * rr + q] = uint8_t((m >> q) & 1 ? c1 : c0);
        }
    }
    void Intra(RefReader &r, RefBundle *bd, uint8_t blk[64]) {
        int16_t c[64];
        c[0] = int16_t(bd[KIntraDC].Take());
        RefCoefficients(r, c);
        // The quantiser level follows the coefficients in the stream, so it can't be read before
        // RefCoefficients has run.
        RefIdct(c, Quant().Intra[r.Read(4)], blk);
    }
    // Offsets are taken before anything else of the block, x first.
    void Predict(RefBundle *bd, uint32_t x, uint32_t y, uint8_t blk[64]) {
        const int dx = bd[KX].Take(), dy = bd[KY].Take();
        // Signed 64-bit arithmetic allows offsets below zero. The address is linear in the buffer:
        // with a pitch of 320, block (0, 8) and dx = -1 start at byte 2559, the last pixel of the
        // row above.
        const uint8_t *src = Prev + (int64_t(y) + dy) * Pitch + int64_t(x) + dx;
        for (int rr = 0; rr < 8; ++rr)
            for (int q = 0; q < 8; ++q) blk[8 * rr + q] = src[rr * Pitch + q];
    }

    // Each type builds all 64 pixels in blk before Dst is touched, and takes its values in exactly
    // the order in which they are written here.
    void Block(RefReader &r, RefBundle *bd, int t, uint32_t x, uint32_t y) {
        uint8_t blk[64];
        switch (t) {
        case 2:
            Predict(bd, x, y, blk);
            break;
        case 3:
            Run(r, bd, blk);
            break;
        case 4: {
            Predict(bd, x, y, blk);
            // The seven-bit budget stands ahead of the residue data. The corrections are bytes
            // added modulo 256, so 246 works as -10.
            const int n = int(r.Read(7));
            uint8_t corr[64];
            RefResidue(r, n, corr);
            for (int i = 0; i < 64; ++i) blk[i] = uint8_t(blk[i] + corr[i]);
            break;
        }
        case 5:
            Intra(r, bd, blk);
            break;
        case 6:
            std::memset(blk, bd[KColours].Take(), 64);
            break;
        case 7: {
            uint8_t pred[64], res[64];
            Predict(bd, x, y, pred);
            int16_t c[64];
            c[0] = int16_t(bd[KInterDC].Take());
            RefCoefficients(r, c);
            RefIdct(c, Quant().Inter[r.Read(4)], res);
            // Prediction and transform output add modulo 256, without clamping.
            for (int i = 0; i < 64; ++i) blk[i] = uint8_t(pred[i] + res[i]);
            break;
        }
        case 8:
            Pattern(bd, blk);
            break;
        case 9:
            for (int i = 0; i < 64; ++i) blk[i] = uint8_t(bd[KColours].Take());
            break;
        }
        for (int rr = 0; rr < 8; ++rr)
            for (int q = 0; q < 8; ++q) Dst[(y + rr) * Pitch + x + q] = blk[8 * rr + q];
    }

    // Draws an 8x8 block at double size. Other subtypes return without taking values or writing,
    // so the 16x16 area keeps what the buffer held; the marks are still set by Decode.
    void Scaled(RefReader &r, RefBundle *bd, int s, uint32_t x, uint32_t y) {
        uint8_t blk[64];
        switch (s) {
        case 3:
            Run(r, bd, blk);
            break;
        case 5:
            Intra(r, bd, blk);
            break;
        case 6:
            std::memset(blk, bd[KColours].Take(), 64);
            break;
        case 8:
            Pattern(bd, blk);
            break;
        case 9:
            for (int i = 0; i < 64; ++i) blk[i] = uint8_t(bd[KColours].Take());
            break;
        default:
            return;
        }
        for (int rr = 0; rr < 16; ++rr)
            for (int q = 0; q < 16; ++q) Dst[(y + rr) * Pitch + x + q] = blk[8 * (rr / 2) + q / 2];
    }
};

struct RefFrameResult {
    bool Malformed = false;
};

// Finds where each plane starts and decodes them in packet order: alpha if present, luma, then the
// two chroma planes. Everything is written to the caller's buffers, and one bad plane marks the
// whole result.
RefFrameResult RefDecodeFrame(uint32_t pitch, uint32_t width, uint32_t height, uint32_t rows,
                              uint8_t *planes, const uint8_t *prev, uint8_t *alpha,
                              const uint8_t *prevAlpha, uint8_t *map,
                              const std::vector<uint8_t> &pk, uint32_t openFlags,
                              uint32_t headerFlags) {
    RefFrameResult res;
    const bool preI = openFlags & RevisionPreI;
    auto plane = [&](uint8_t *d, const uint8_t *p, uint32_t pp, uint32_t w, uint32_t h, uint32_t b,
                     size_t start) {
        // The map and its stride are the same for all planes; d, p and pp are those of the plane.
        RefPlane rp{pk.data(), pk.size(), d, p, pp, w, h, b, map, pitch / 16, preI};
        const size_t end = rp.Decode(start);
        res.Malformed |= rp.Malformed;
        return end;
    };
    // Reads four bytes, lowest first. They must lie inside the packet, as this indexes the vector
    // directly instead of reading zeros the way RefReader does.
    auto word = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(pk[at + i]) << (8 * i);
        return v;
    };
    const uint32_t lw = (width + 7) / 8 * 8, lh = (height + 7) / 8 * 8;
    // Chroma is half the size, rounded up, then raised to a multiple of 8. Width 72 gives 36 and
    // then 40.
    const uint32_t cw = ((width + 1) / 2 + 7) / 8 * 8, ch = ((height + 1) / 2 + 7) / 8 * 8;
    size_t pos = 0;
    if (headerFlags & HeaderFlagAlpha) {
        // The alpha data starts behind the first word, and that word says where luma begins. Alpha
        // that isn't wanted is skipped through it, with the alpha buffer and the map left
        // untouched.
        if (openFlags & WantAlpha) plane(alpha, prevAlpha, pitch, lw, lh, 1, 4);
        pos = word(0);
    }
    size_t sizeWord = pos;
    // From revision 'i' on, a size word stands before the luma data.
    if (!preI) pos += 4;
    const size_t lumaEnd = plane(planes, prev, pitch, lw, lh, 1, pos);
    if (openFlags & Grayscale) return res;
    // The planes lie one after the other in a single buffer. Each chroma plane has half the pitch
    // and half the rows, hence a quarter of the luma bytes.
    const size_t lumaBytes = size_t(pitch) * rows, chromaBytes = lumaBytes / 4;
    // With a size word chroma starts at that word's own offset plus its value: a word at 100
    // holding 60 means 160. Without one it starts where luma ended. The second chroma plane starts
    // at the end of the first in both cases.
    const size_t c1 = preI ? lumaEnd : sizeWord + word(sizeWord);
    const size_t e1 = plane(planes + lumaBytes, prev + lumaBytes, pitch / 2, cw, ch, 2, c1);
    plane(planes + lumaBytes + chromaBytes, prev + lumaBytes + chromaBytes, pitch / 2, cw, ch, 2,
          e1);
    return res;
}

std::vector<uint8_t> RandomBytes(std::mt19937 &rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = uint8_t(rng());
    return v;
}

// Bits consumed by the decoder's reader, from the plane start.
uint64_t Consumed(const BitReader &b) {
    return b.BitsConsumed();
}
uint64_t Consumed(const RefReader &r) {
    // Fetched bits less the unread ones: two words with 31 bits left make 33.
    return uint64_t(r.Word - r.Start) * 8 - r.Left;
}

// ---------------------------------------------------------------- tests

TEST(ReferenceTables, QuantiserTablesEqualFormulaPlusBumpsAndTellingRows) {
    const QuantTables &t = GetQuantTables();
    for (int k = 0; k < 16; ++k)
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(t.Intra[k][i], Quant().Intra[k][i]) << "intra level " << k << " index " << i;
            ASSERT_EQ(t.Inter[k][i], Quant().Inter[k][i]) << "inter level " << k << " index " << i;
        }
    // Literal values for some rows, so that an error made alike in the formula and in the
    // decoder's tables would still show.
    const uint32_t intra0[8] = {65536, 90901, 85627, 91511, 65536, 61146, 48768, 24862};
    const uint32_t inter0[8] = {65536, 96582, 90979, 86695, 73728, 57928, 42118, 21472};
    const uint32_t intra15[4] = {2883584, 3999646, 3767584, 4026499};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(t.Intra[0][i], intra0[i]);
        EXPECT_EQ(t.Inter[0][i], inter0[i]);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.Intra[15][i], intra15[i]);
    const uint32_t dc[16] = {65536,  87381,  109227, 131072,  174763,  229376,  262144,  327680,
                             393216, 524288, 786432, 1114112, 1441792, 1835008, 2228224, 2883584};
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(t.Intra[k][0], dc[k]);
        EXPECT_EQ(t.Inter[k][0], dc[k]);
    }
}

TEST(ReferenceTables, ShapeCodesAndScansAsWritten) {
    for (int s = 0; s < 16; ++s) {
        const auto codes = ShapeStrings(s);
        ASSERT_EQ(codes.size(), 16u);
        size_t longest = 0;
        for (int i = 0; i < 16; ++i) {
            uint32_t bits = 0;
            // The first digit becomes bit 0, as the stream is read from the low end: "1000" is 1
            // and "0001" is 8, both of length 4.
            for (size_t k = 0; k < codes[i].size(); ++k) bits |= uint32_t(codes[i][k] == '1') << k;
            EXPECT_EQ(ShapeCodes[s][i].Bits, bits) << "shape " << s << " index " << i;
            EXPECT_EQ(ShapeCodes[s][i].Length, codes[i].size()) << "shape " << s << " index " << i;
            longest = std::max(longest, codes[i].size());
        }
        EXPECT_EQ(ShapeLongest[s], longest);
    }
    for (int s = 0; s < 64; ++s) EXPECT_EQ(CoefficientScan[s], kCoefScan[s]);
    for (int k = 0; k < 16; ++k)
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(RunScans[k][i], RefRunScans()[k][i]) << k << "," << i;
}

// Tree descriptions, then values decoded with the tree, on random bits.
TEST(ReferenceBitstream, TreeDescriptionsAndDecodingMatchReference) {
    std::mt19937 rng(11);
    int compared = 0, forms[3] = {};
    for (int iter = 0; iter < 20000; ++iter) {
        auto bytes = RandomBytes(rng, 96);
        const size_t start = rng() % 5; // unaligned starts
        RefReader ref(bytes.data(), bytes.size(), start);
        RefTree rt;
        // A list naming a value twice is dropped before the decoder sees it.
        if (!RefReadTree(ref, rt)) continue;
        BitReader bits;
        bits.Init(bytes.data(), bytes.size(), start);
        CodeTree tree;
        ReadCodeTree(bits, tree);
        ++compared;
        // Counts which form was drawn, from the bits above the shape's four: no description,
        // explicit list or merges. The minimum counts at the end make sure that both longer forms
        // were really tested.
        forms[rt.Shape == 0 ? 0 : (bytes[start] >> 4) & 1 ? 1 : 2]++;
        ASSERT_EQ(tree.Shape, uint32_t(rt.Shape));
        for (int i = 0; i < 16; ++i) ASSERT_EQ(tree.SymbolMap[i], rt.Map[i]) << "iter " << iter;
        ASSERT_EQ(Consumed(bits), Consumed(ref));
        // Forty values of at most 7 bits plus a description of at most 56 make 336 bits, so these
        // reads stay within the 96 bytes from any of the starts.
        for (int v = 0; v < 40; ++v) ASSERT_EQ(DecodeValue(bits, tree), RefDecode(ref, rt)) << iter;
        ASSERT_EQ(Consumed(bits), Consumed(ref));
        ASSERT_EQ(bits.EndPosition(), ref.End())
            << "end position after " << Consumed(ref) << " bits";
    }
    EXPECT_GT(compared, 10000);
    EXPECT_GT(forms[1], 1000);
    EXPECT_GT(forms[2], 1000);
}

// Every bundle reader with random trees and random data, batch after batch.
TEST(ReferenceBitstream, BundleRefillsMatchReference) {
    std::mt19937 rng(12);
    const uint32_t widths[] = {8, 40, 168, 320, 2000};
    int compared[9] = {};
    for (int iter = 0; iter < 9000; ++iter) {
        const int kind = iter % 9;
        const uint32_t planeWidth = widths[rng() % 5];
        const uint32_t lumaPitch = (planeWidth + 15) & ~15u;
        // DC values take two bytes each, so their buffer holds half as many values as bytes.
        const uint32_t cap = BundleBufferBytes(BundleKind(kind), lumaPitch) /
                             (kind == KIntraDC || kind == KInterDC ? 2 : 1);
        // A stream: count fields chosen small, the rest random.
        // Random data; a batch whose random count does not fit the buffer
        // ends the case (such a stream is malformed).
        auto bytes = RandomBytes(rng, 8192);
        std::vector<uint8_t> buffer(BundleBufferBytes(BundleKind(kind), lumaPitch) + 64, 0xEE);
        Bundle bundle;
        InitBundle(bundle, BundleKind(kind), buffer.data(), lumaPitch, planeWidth);
        const uint32_t bcols = ((planeWidth + 7) & ~7u) / 8;
        const uint32_t countOf[9] = {bcols + 511,      ((planeWidth + 7) & ~7u) / 16 + 511,
                                     64 * bcols + 511, 8 * bcols + 511,
                                     bcols + 511,      bcols + 511,
                                     bcols + 511,      bcols + 511,
                                     48 * bcols + 511};
        ASSERT_EQ(int(bundle.CountWidth), BitLength15(countOf[kind]));
        BitReader bits;
        bits.Init(bytes.data(), bytes.size(), 0);
        RefReader ref(bytes.data(), bytes.size(), 0);
        ColourState cs;
        RefColourState rcs;
        cs.RevisionPreI = rcs.PreI = rng() % 2;
        RefBundle rb;
        rb.Width = int(bundle.CountWidth);
        // Trees: the colour high trees and the bundle's own tree.
        bool ok = true;
        if (kind == KColours)
            for (int i = 0; i < 16; ++i) {
                ok &= RefReadTree(ref, rcs.High[i]);
                // Both readers must go through the same descriptions in the same order, or their
                // positions part before the first batch.
                ReadCodeTree(bits, cs.HighTrees[i]);
            }
        ok &= RefReadTree(ref, rb.Tree);
        ReadCodeTree(bits, bundle.Tree);
        if (!ok) {
            // The kind depends on iter, so stepping back redraws for the same kind and each kind
            // keeps its share of the cases.
            --iter; // draw again: a tree naming a value twice is malformed
            continue;
        }
        // Both sides start from the same random context, so the first colour can use any of the
        // sixteen high trees.
        const uint32_t last = rng() % 16;
        cs.LastHighNibble = last;
        rcs.Last = int(last);
        for (int batch = 0; batch < 3; ++batch) {
            // Peek the count; skip streams whose count does not fit.
            RefReader peek = ref;
            // The count is read from a copy, leaving ref in place for RefRefill.
            const uint32_t n = peek.Read(uint32_t(rb.Width));
            if (n > cap) break;
            // The reference goes first, so a batch with an overrunning repeat ends the case before
            // the decoder is asked to read it.
            if (!RefRefill(kind, rb, ref, rcs)) break; // repeat overrun: malformed
            ASSERT_TRUE(RefillBundle(BundleKind(kind), bundle, bits, cs));
            ASSERT_EQ(Consumed(bits), Consumed(ref)) << "kind " << kind << " batch " << batch;
            ASSERT_EQ(bundle.Finished, rb.Finished);
            if (rb.Finished) break;
            ASSERT_EQ(bundle.Remaining(), rb.Values.size());
            for (size_t i = 0; i < rb.Values.size(); ++i) {
                // The three ways to take a value must fit the kind: 16-bit for DC, signed for
                // offsets, unsigned for the others. The loop also empties both bundles, without
                // which the next refill would read nothing.
                const int got = kind == KIntraDC || kind == KInterDC ? int(bundle.TakeDC())
                                : kind == KX || kind == KY           ? int(bundle.TakeSigned())
                                                                     : int(bundle.Take());
                ASSERT_EQ(got, rb.Take()) << "kind " << kind << " value " << i;
            }
            rb.Pos = rb.Values.size();
            if (kind == KColours) {
                ASSERT_EQ(cs.LastHighNibble, uint32_t(rcs.Last));
            }
            ++compared[kind];
        }
    }
    for (int k = 0; k < 9; ++k) EXPECT_GT(compared[k], 50) << "kind " << k;
}

// Coefficients and residues on random bits: every stream is valid for them.
TEST(ReferenceCoefficients, CoefficientsAndResiduesMatchReference) {
    std::mt19937 rng(13);
    for (int iter = 0; iter < 40000; ++iter) {
        auto bytes = RandomBytes(rng, 1024);
        // Bias towards sparse data so that lists grow in several planes.
        const int density = int(rng() % 4);
        for (auto &b : bytes)
            for (int d = 0; d < density; ++d) b &= uint8_t(rng());
        // Redraws the low four bits after the thinning, since they hold the number of planes, or
        // the residue's starting plane in the lower three. Thinned, they would mostly give very
        // few planes.
        bytes[0] = uint8_t((bytes[0] & 0xF0) | (rng() & 15));
        BitReader bits;
        bits.Init(bytes.data(), bytes.size(), 0);
        RefReader ref(bytes.data(), bytes.size(), 0);
        if (iter % 2 == 0) {
            int16_t got[64], want[64];
            // A marker in place of the DC value. It shows that neither reader writes index 0.
            got[0] = want[0] = 1234;
            ReadCoefficients(bits, got);
            RefCoefficients(ref, want);
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(got[i], want[i]) << "iter " << iter << " index " << i;
        } else {
            const uint32_t budget = rng() % 128;
            uint8_t got[64], want[64];
            ReadResidue(bits, budget, got);
            RefResidue(ref, int(budget), want);
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(got[i], want[i]) << "iter " << iter << " pixel " << i;
        }
        ASSERT_EQ(Consumed(bits), Consumed(ref)) << "iter " << iter;
    }
}

// Every transform variant against the literal transform, including
// coefficients whose products wrap and outputs that wrap.
TEST(ReferenceTransform, VariantsMatchLiteralTransform) {
    std::mt19937 rng(14);
    std::vector<InverseTransformFn> variants = {&InverseTransformScalar, &InverseTransform};
    for (uint32_t level = 1; level <= CpuLevel(CpuProbedFeatures()); ++level) {
        const InverseTransformFn v = VideoKernelsFor(CpuMaskOfLevel(level)).InverseTransform;
        // Levels may share a function; each is listed once.
        if (std::find(variants.begin(), variants.end(), v) == variants.end()) variants.push_back(v);
    }
    const QuantTables &q = GetQuantTables();
    for (int iter = 0; iter < 30000; ++iter) {
        int16_t c[64] = {};
        // Four kinds of block: DC alone, the first column only, small values spread about, and
        // full-range values. As the table below is picked by iter % 2, kinds 1 and 3 run with
        // intra multipliers and kinds 0 and 2 with inter ones.
        const int style = iter % 4;
        const int count = style == 0 ? 0 : int(rng() % 64);
        c[0] = int16_t(rng());
        for (int n = 0; n < count; ++n) {
            const int at = style == 1 ? 8 * int(rng() % 8) : int(rng() % 64); // one column
            c[at] = style == 3 ? int16_t(rng()) : int16_t(int(rng() % 129) - 64);
        }
        const int level = int(rng() % 16);
        const uint32_t *f = iter % 2 ? q.Intra[level] : q.Inter[level];
        uint8_t want[64];
        RefIdct(c, f, want);
        for (auto v : variants) {
            uint8_t got[64];
            v(c, f, got);
            ASSERT_EQ(0, std::memcmp(got, want, 64)) << "iter " << iter;
        }
        uint8_t pred[64], dst[16 * 16 + 16], dbl[32 * 16];
        for (auto &p : pred) p = uint8_t(rng());
        // The prediction is a packed 8x8 block while the output has a pitch of 16.
        InverseTransformAdd(c, f, pred, dst, 16, nullptr);
        InverseTransformPutDoubled(c, f, dbl, 32, nullptr);
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(dst[16 * r + x], uint8_t(pred[8 * r + x] + want[8 * r + x]));
                // Each transformed pixel must show up in all four places of its 2x2 square.
                for (int d = 0; d < 4; ++d)
                    ASSERT_EQ(dbl[32 * (2 * r + d / 2) + 2 * x + d % 2], want[8 * r + x]);
            }
    }
    // The written-out edge values.
    struct Case {
        int16_t Dc;
        uint8_t Value;
    } cases[] = {{1024, 128}, {2040, 255}, {2044, 255}, {2045, 0}, {2047, 0}, {-4, 255}, {0, 0}};
    // At level 0 a DC value is multiplied by 65536 and shifted by 11, that is, times 32. So 1024
    // gives (32768 + 127) >> 8 = 128 and 2044 gives 65535 >> 8 = 255, while 2045 gives 65567 >> 8
    // = 256, which wraps to 0. For -4 it is -1 >> 8 = -1, stored as 255.
    for (const Case &k : cases) {
        int16_t c[64] = {k.Dc};
        uint8_t out[64];
        InverseTransformScalar(c, q.Intra[0], out);
        for (uint8_t b : out) EXPECT_EQ(b, k.Value) << "DC " << k.Dc;
    }
}

bs::VideoFormat Format(uint32_t w, uint32_t h, char revision, bool alpha, bool grayscale) {
    bs::VideoFormat f;
    f.Width = w;
    f.Height = h;
    f.Revision = revision;
    f.Alpha = alpha;
    f.Grayscale = grayscale;
    return f;
}

// Redraws the offsets of predicted blocks over the whole range, keeping
// only that the source lies inside the previous plane's buffer: sources
// that leave the plane sideways read the neighbouring rows linearly.
void WrapOffsets(const bs::VideoFormat &f, bs::FrameDesc &frame, std::mt19937 &rng) {
    for (int p = 0; p < 4; ++p) {
        if ((p == bs::PlaneAlpha && !f.Alpha) || (p >= bs::PlaneChroma1 && f.Grayscale)) continue;
        bs::PlaneDesc &plane = frame.Planes[p];
        const bs::PlaneContext ctx = bs::PlaneContextFor(f, p);
        const int64_t pitch = ctx.Pitch, bytes = pitch * ctx.AllocatedRows;
        for (uint32_t j = 0; j < plane.Rows(); ++j)
            for (uint32_t k = 0; k < plane.Columns(); ++k) {
                bs::BlockDesc &b = plane.At(k, j);
                if (b.Type != bs::BlockMotion && b.Type != bs::BlockResidue &&
                    b.Type != bs::BlockInter)
                    continue;
                // Draws until the source fits. This ends because the offsets (0, 0) fit any block
                // that lies in the buffer itself.
                for (;;) {
                    const int dx = int(rng() % 31) - 15, dy = int(rng() % 31) - 15;
                    const int64_t first = (int64_t(8 * j) + dy) * pitch + 8 * k + dx;
                    // First and last byte of the 8x8 source. For block (0, 0) with a pitch of 320,
                    // dx = -1 is refused at dy = 0 but accepted at dy = 1, where the source starts
                    // at byte 319.
                    if (first < 0 || first + 7 * pitch + 7 >= bytes) continue;
                    b.Dx = int8_t(dx);
                    b.Dy = int8_t(dy);
                    break;
                }
            }
    }
}

// Whole frames built by the writer, decoded by the decoder and by the
// literal reference: planes, alpha and block map must agree exactly.
TEST(ReferenceFrame, WriterFramesDecodeAsReference) {
    struct Config {
        uint32_t W, H;
        char Rev;
        bool Alpha, Gray, WantAlpha;
    } configs[] = {
        {320, 240, 'i', false, false, false}, {328, 232, 'h', true, false, true},
        {200, 136, 'f', false, true, false},  {72, 40, 'g', true, false, false},
        {1000, 24, 'i', true, false, true},   {24, 72, 'h', false, false, false},
    };
    std::mt19937 rng(15);
    int frames = 0;
    for (const Config &c : configs) {
        const bs::VideoFormat f = Format(c.W, c.H, c.Rev, c.Alpha, c.Gray);
        test::DecoderBuffers dec(f);
        std::vector<uint8_t> refPlanes[2], refAlpha[2];
        for (int i = 0; i < 2; ++i) {
            // Both sides start from the same noise, so a pixel that only one of them writes shows
            // up as a difference.
            test::FillRandom(dec.Planes[i], rng);
            test::FillRandom(dec.Alpha[i], rng);
            refPlanes[i] = dec.Planes[i];
            refAlpha[i] = dec.Alpha[i];
        }
        const uint32_t flags = test::OpenFlagsFor(f, c.WantAlpha);
        const uint32_t hflags = test::HeaderFlagsFor(f);
        for (int n = 0; n < 8; ++n) {
            // The two buffers take turns, so each frame predicts from the one decoded just before
            // it.
            const int to = n % 2;
            bs::FrameDesc frame = test::RandomFrame(f, rng, [&](std::mt19937 &g, bool scaledFits) {
                uint8_t t = uint8_t(g() % 10);
                while (t == 1 && !scaledFits) t = uint8_t(g() % 10);
                return t;
            });
            test::NormaliseScaled(frame);
            // Every second frame gets the wider offsets; the others keep those of RandomBlock.
            if (n % 2) WrapOffsets(f, frame, rng);
            std::vector<uint8_t> packet;
            const char *error = nullptr;
            ASSERT_TRUE(bs::BuildVideoPacket(f, frame, packet, &error)) << error;
            std::vector<uint8_t> padded = packet;
            // The reference works on a copy with eight zero bytes added; the decoder gets the
            // packet at its exact size.
            padded.resize(packet.size() + 8, 0);
            // Marks are only ever set, so the map has to be cleared for each frame.
            std::fill(dec.Map.begin(), dec.Map.end(), 0);
            std::vector<uint8_t> refMap(dec.Map.size(), 0);
            dec.Decode(packet, to, flags);
            const RefFrameResult rr =
                RefDecodeFrame(f.LumaPitch(), f.Width, f.Height, f.LumaRows(), refPlanes[to].data(),
                               refPlanes[1 - to].data(), refAlpha[to].data(),
                               refAlpha[1 - to].data(), refMap.data(), padded, flags, hflags);
            ASSERT_FALSE(rr.Malformed) << "writer output the reference calls malformed";
            ASSERT_EQ(dec.Planes[to], refPlanes[to])
                << c.W << "x" << c.H << " " << c.Rev << " frame " << n;
            // Also compared when alpha isn't wanted: the buffers must then still hold their old
            // content.
            ASSERT_EQ(dec.Alpha[to], refAlpha[to]) << c.W << "x" << c.H << " frame " << n;
            ASSERT_EQ(dec.Map, refMap) << c.W << "x" << c.H << " frame " << n;
            ++frames;
        }
        // Key frames only: one buffer is new and previous at once.
        bs::FrameDesc frame = test::RandomFrame(f, rng, [&](std::mt19937 &g, bool scaledFits) {
            static const uint8_t intra[] = {0, 3, 5, 6, 8, 9, 1};
            // The scaled type stands last in the list. The redraw leaves it out by using 6 in
            // place of 7, so one redraw is enough.
            uint8_t t = intra[g() % 7];
            while (t == 1 && !scaledFits) t = intra[g() % 6];
            return t;
        });
        test::NormaliseScaled(frame);
        std::vector<uint8_t> packet;
        ASSERT_TRUE(bs::BuildVideoPacket(f, frame, packet, nullptr));
        std::vector<uint8_t> padded = packet;
        padded.resize(packet.size() + 8, 0);
        std::vector<uint8_t> refMap(dec.Map.size(), 0);
        std::fill(dec.Map.begin(), dec.Map.end(), 0);
        DecodeVideoFrame({.LumaPitch = f.LumaPitch(),
                          .LumaRows = f.LumaRows(),
                          .Width = f.Width,
                          .Height = f.Height,
                          .NewPlanes = dec.Planes[0].data(),
                          .PreviousPlanes = dec.Planes[0].data(),
                          .NewAlpha = dec.Alpha[0].data(),
                          .PreviousAlpha = dec.Alpha[0].data(),
                          .BlockMap = dec.Map.data(),
                          .Packet = packet.data(),
                          .PacketSize = uint32_t(packet.size()),
                          .KeyFrame = 1,
                          .BundleBuffers = dec.BundlePointers,
                          .OpenFlags = flags,
                          .HeaderFlags = hflags});
        // The same pointers for new and previous as in the decoder's call. None of the types drawn
        // here reads pixels from another place, so the order in which blocks overwrite the buffer
        // has no effect.
        ASSERT_FALSE(RefDecodeFrame(f.LumaPitch(), f.Width, f.Height, f.LumaRows(),
                                    refPlanes[0].data(), refPlanes[0].data(), refAlpha[0].data(),
                                    refAlpha[0].data(), refMap.data(), padded, flags, hflags)
                         .Malformed);
        ASSERT_EQ(dec.Planes[0], refPlanes[0]) << c.W << "x" << c.H << " key frame in one buffer";
        ASSERT_EQ(dec.Alpha[0], refAlpha[0]);
        ASSERT_EQ(dec.Map, refMap);
        ++frames;
    }
    // Six configurations with eight frames and one key frame each.
    EXPECT_EQ(frames, 54);
}

} // namespace
} // namespace velk

#include "velkplay/stored_line.h"

#include <algorithm>
#include <cstring>

extern "C" const char velk_stored_line_block[];

namespace velk {

namespace {

/* The block is laid down in assembly: as a C++ object its value would also
 * appear in the debug information, a second copy for the finder to trip on.
 * The marker is kept only once in plain form (in the block): the finder
 * holds it masked, so it never finds itself. */
#define VELK_STORED_LINE_MARKER "VELK:STORED-LINE:7c19e2a4b05d3f68"
constexpr size_t kMarkerSize = sizeof VELK_STORED_LINE_MARKER - 1;
constexpr size_t kMarkerField = 40;
constexpr uint8_t kMask = 0xA5;
static_assert(kMarkerField - kMarkerSize == 7); /* the .zero below */

asm(".pushsection .rodata.velk_stored_line,\"a\"\n"
    ".balign 8\n"
    ".hidden velk_stored_line_block\n"
    ".globl velk_stored_line_block\n"
    "velk_stored_line_block:\n"
    ".ascii \"" VELK_STORED_LINE_MARKER "\"\n"
    ".zero 7\n"
    ".fill 512, 1, 0x7e\n"
    ".popsection\n");

struct MaskedMarker {
    uint8_t Bytes[kMarkerSize];
};
/* Evaluated while compiling: only the masked bytes reach the program. */
constexpr MaskedMarker MakeMasked() {
    MaskedMarker m{};
    for (size_t i = 0; i < kMarkerSize; i++)
        m.Bytes[i] = uint8_t(VELK_STORED_LINE_MARKER[i]) ^ kMask;
    return m;
}
constexpr MaskedMarker kMaskedMarker = MakeMasked();

} // namespace

std::string StoredLineFromBlock(const uint8_t *block) {
    size_t n = 0;
    while (n < StoredLineMaxChars && block[n] != '~' && block[n] != 0) n++;
    return std::string(reinterpret_cast<const char *>(block), n);
}

std::string LoadStoredLine() {
    const char *line = velk_stored_line_block + kMarkerField;
    /* The block is rewritten in the file after linking: never let the
     * compiler read it at build time. */
    asm volatile("" : "+r"(line));
    return StoredLineFromBlock(reinterpret_cast<const uint8_t *>(line));
}

BlockSearch FindStoredLineBlock(std::span<const uint8_t> image, size_t *offset) {
    volatile uint8_t mask = kMask;
    uint8_t marker[kMarkerField] = {};
    for (size_t i = 0; i < kMarkerSize; i++) marker[i] = kMaskedMarker.Bytes[i] ^ mask;
    const size_t whole = kMarkerField + StoredLineBlockSize;
    size_t found = 0, count = 0;
    for (auto it = image.begin();;) {
        it = std::search(it, image.end(), marker, marker + kMarkerField);
        if (it == image.end()) break;
        const size_t at = size_t(it - image.begin());
        /* The block itself is text: a copy of the marker elsewhere (debug
         * information, say) is not followed by 512 non-NUL bytes. */
        if (image.size() - at >= whole &&
            std::find(it + kMarkerField, it + whole, uint8_t(0)) == it + whole) {
            found = at + kMarkerField;
            count++;
        }
        ++it;
    }
    if (count == 0) return BlockSearch::Missing;
    if (count > 1) return BlockSearch::Ambiguous;
    *offset = found;
    return BlockSearch::Found;
}

bool StoredLineBlockUnused(const uint8_t *block) {
    return std::all_of(block, block + StoredLineBlockSize, [](uint8_t c) { return c == '~'; });
}

bool WriteStoredLine(uint8_t *block, std::string_view line) {
    if (line.size() > StoredLineMaxChars ||
        line.find_first_of(std::string_view("~\0\r\n", 4)) != std::string_view::npos)
        return false;
    std::memcpy(block, line.data(), line.size());
    std::memset(block + line.size(), '~', StoredLineBlockSize - line.size());
    return true;
}

} // namespace velk

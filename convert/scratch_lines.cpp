/* The two scratch lines of the duplicating row-doubling strategy: one block,
 * grown on demand, released by CloseMovie through the close hook. */
#include "convert/conversion.h"
#include "engine/close_hooks.h"
#include "velk/movie.h"

namespace velk {

namespace {
uint8_t *block = nullptr;
uint32_t blockLine = 0;
bool hookRegistered = false;
} // namespace

void ReleaseScratchLines() {
    AlignedFree(block);
    block = nullptr;
    blockLine = 0;
}

uint8_t *ScratchLines(uint32_t lineBytes, uint8_t **second) {
    uint32_t line = lineBytes ? (lineBytes + 31) & ~31u : 32u;
    if (line > blockLine || !block) {
        AlignedFree(block);
        block = static_cast<uint8_t *>(AlignedAlloc(size_t(line) * 2));
        blockLine = block ? line : 0;
        if (!hookRegistered) {
            SetConversionScratchRelease(&ReleaseScratchLines);
            hookRegistered = true;
        }
        if (!block) return nullptr;
    }
    *second = block + blockLine;
    return block;
}

} // namespace velk

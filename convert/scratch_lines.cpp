/* The two scratch lines of the duplicating row-doubling strategy: one block,
 * grown on demand, released by CloseMovie through the close hook. */
#include "convert/conversion.h"
#include "engine/close_hooks.h"
#include "velk/movie.h"

namespace velk {

namespace {
uint8_t *ScratchBlock = nullptr;
uint32_t BlockLine = 0;
bool HookRegistered = false;
} // namespace

void ReleaseScratchLines() {
    AlignedFree(ScratchBlock);
    ScratchBlock = nullptr;
    BlockLine = 0;
}

uint8_t *ScratchLines(uint32_t lineBytes, uint8_t **second) {
    uint32_t line = lineBytes ? (lineBytes + 31) & ~31u : 32u;
    if (line > BlockLine || !ScratchBlock) {
        AlignedFree(ScratchBlock);
        ScratchBlock = static_cast<uint8_t *>(AlignedAlloc(size_t(line) * 2));
        BlockLine = ScratchBlock ? line : 0;
        if (!HookRegistered) {
            SetConversionScratchRelease(&ReleaseScratchLines);
            HookRegistered = true;
        }
        if (!ScratchBlock) return nullptr;
    }
    *second = ScratchBlock + BlockLine;
    return ScratchBlock;
}

} // namespace velk

/* CopyToBuffer and ComputeDirtyRects on fuzzed frame sizes, layouts, modes,
 * options, rectangles, placements and block maps, with every buffer sized
 * exactly so that a stray read or write is caught. */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "velk/convert.h"

// Builds a Movie by hand, with no stream opened, then runs one CopyToBuffer and one
// ComputeDirtyRects on it. Seven leading bytes choose size, mode, layout, options and placement;
// the rest fills the planes, alpha and block map and also picks the source rectangle. No result is
// compared, so only a crash or a memory checker's report counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 12) return 0;
    const uint32_t w = 1 + data[0] % 96, h = 1 + data[1] % 96, mode = data[2] % 8;
    const uint32_t type = data[3] % 17, options = data[4];
    const uint32_t dstX = data[5] % 40, dstY = data[6] % 40;
    // At least five bytes remain, so the modulo by size below never divides by zero.
    data += 7, size -= 7;

    // Chroma sides round up to 8, which keeps luma pitch and rows multiples of 16 and the block
    // grid whole: w = 17 gives 9, then 16, so a pitch of 32 and 2 block columns.
    const uint32_t chromaW = ((w + 1) / 2 + 7) & ~7u, chromaH = ((h + 1) / 2 + 7) & ~7u;
    const uint32_t pitch = 2 * chromaW, rows = 2 * chromaH;
    const uint32_t blocks = (pitch / 16) * (rows / 16);
    std::vector<uint8_t> planes(size_t(pitch) * rows * 3 / 2), alpha, map(blocks + 16, 0);
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = data[i % size];
    if (options & 16) {
        alpha.resize(size_t(pitch) * rows);
        for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = data[(i * 7) % size];
    }
    for (uint32_t i = 0; i < blocks; ++i) map[i] = (data[(i * 3) % size] >> (i % 8)) & 1;

    auto movie = std::make_unique<Movie>();
    Movie &m = *movie;
    const bool wide = mode == 3 || mode == 4 || mode == 5,
               tall = mode == 1 || mode == 2 || mode == 4 || mode == 5;
    m.FileWidth = w, m.FileHeight = h;
    m.Width = w * (wide ? 2 : 1), m.Height = h * (tall ? 2 : 1);
    m.LumaPitch = pitch, m.LumaRows = rows, m.ChromaWidth = chromaW, m.ChromaHeight = chromaH;
    m.FrameBuffers[0] = m.FrameBuffers[1] = planes.data();
    if (!alpha.empty()) m.AlphaBuffers[0] = m.AlphaBuffers[1] = alpha.data();
    m.BlockMap = map.data(), m.BlockColumns = pitch / 16, m.BlockCount = blocks;
    // Mode 7 goes into the copy flags instead, so the movie itself keeps mode bits of 0.
    m.Flags = (mode == 7 ? 0 : mode << 28) | (options & 1 ? uint32_t(Grayscale) : 0u) |
              (options & 2 ? uint32_t(RevisionPreH) : 0u);
    m.DirtyRectCount = -1;

    // Each value reaches up to 7 past the movie's size, so empty, oversized and outlying
    // rectangles occur.
    const uint32_t x = data[0 % size] % (m.Width + 8), y = data[1 % size] % (m.Height + 8);
    const uint32_t rw = data[2 % size] % (m.Width + 8), rh = data[3 % size] % (m.Height + 8);
    /* Room for the whole movie picture beyond the placement, in any layout;
     * the first 12 bytes let the address alignment step back. */
    const uint32_t outPitch = (m.Width + dstX + 2) * 4, outRows = m.Height + dstY + 2;
    std::vector<uint8_t> out(12 + size_t(outPitch) * outRows * 3 / 2);
    const uint32_t flags = type | (options & 4 ? uint32_t(NoMmx) : 0u) |
                           (options & 8 ? CopyAll : 0u) | (mode == 7 ? ScaleModeMask : 0u);
    const bool bottomUp = (options & 32) != 0;
    // A bottom-up copy only negates the pitch; the pointer stays near the buffer's start.
    CopyToBuffer(&m, out.data() + 12, bottomUp ? -int32_t(outPitch) : int32_t(outPitch), outRows,
                 dstX, dstY, x, y, rw, rh, flags);
    ComputeDirtyRects(options & 64 ? DisplayStretched : 0u, &m);
    return 0;
}

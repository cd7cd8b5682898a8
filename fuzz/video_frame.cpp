// Fuzzes one video frame decode: the first 4 bytes choose the frame size and
// flags, the rest is the packet. Buffers are exact-size heap blocks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "velk/movie.h"
#include "video/bundle.h"
#include "video/decode_frame.h"

// Turns the input into one self-contained decode call: the leading bytes become geometry and
// flags, every buffer is sized from that geometry, and the result is ignored. Nothing is kept
// between runs, so an input replays alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    // The added 1 keeps both sides above zero: width is 1 to 160, height 1 to 120.
    const uint32_t width = 1 + data[0] % 160, height = 1 + data[1] % 120;
    const uint32_t flagsByte = data[2];
    uint32_t flags = 0, headerFlags = 0;
    if (flagsByte & 1) flags |= RevisionPreI;
    if (flagsByte & 2) flags |= RevisionPreH;
    if (flagsByte & 4) flags |= WantAlpha;
    if (flagsByte & 8) headerFlags |= HeaderFlagAlpha;
    if (flagsByte & 16) flags |= Grayscale;
    const bool shared = flagsByte & 32;
    // Rounds up to whole 16x16 blocks: width 17 gives pitch 32, width 16 stays 16.
    const uint32_t pitch = (width + 15) & ~15u, rows = (height + 15) & ~15u;
    std::vector<uint8_t> planes[2], alpha[2];
    for (int i = 0; i < 2; ++i) {
        // Luma plus two quarter-size chroma planes: 32 x 16 takes 768 bytes. The fill differs per
        // set, 0 for previous and 1 for new.
        planes[i].assign(size_t(pitch) * rows * 3 / 2, uint8_t(i));
        alpha[i].assign(size_t(pitch) * rows, uint8_t(i));
    }
    std::vector<uint8_t> map(size_t(pitch / 16) * (rows / 16));
    std::vector<uint8_t> bundles[9];
    uint8_t *pointers[9];
    for (uint32_t k = 0; k < 9; ++k) {
        bundles[k].resize(velk::BundleBufferBytes(velk::BundleKind(k), pitch));
        pointers[k] = bundles[k].data();
    }
    std::vector<uint8_t> packet(data + 4, data + size);
    // With shared set, prediction reads the very planes being written; alpha keeps two separate
    // planes. A four-byte input gives PacketSize 0.
    velk::DecodeVideoFrame({.LumaPitch = pitch,
                            .LumaRows = rows,
                            .Width = width,
                            .Height = height,
                            .NewPlanes = planes[1].data(),
                            .PreviousPlanes = shared ? planes[1].data() : planes[0].data(),
                            .NewAlpha = alpha[1].data(),
                            .PreviousAlpha = alpha[0].data(),
                            .BlockMap = map.data(),
                            .Packet = packet.data(),
                            .PacketSize = uint32_t(packet.size()),
                            .BundleBuffers = pointers,
                            .OpenFlags = flags,
                            .HeaderFlags = headerFlags});
    return 0;
}

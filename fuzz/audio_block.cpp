// Audio packets of any content: the first byte picks the track format, the
// rest is one AudioPacket's coded data (DecodedBytes word first), decoded as
// the engine does. The reader must stay inside the packet.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "audio/audio_decoder.h"
#include "velk/movie.h"

namespace {

constexpr uint32_t Rates[8] = {8000, 11025, 22049, 22050, 32000, 44100, 48000, 65535};

struct Freed {
    void operator()(velk::AudioDecoder *d) const { AlignedFree(d); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    const uint8_t pick = data[0];
    std::unique_ptr<velk::AudioDecoder, Freed> d(
        velk::CreateAudioDecoder(Rates[pick & 7], (pick >> 3 & 1) + 1, pick >> 4 & 1));
    if (!d) return 0;
    // A heap copy of exactly the packet, so any read past it is caught.
    const size_t packetSize = size - 1;
    std::unique_ptr<uint8_t[]> packet(new uint8_t[packetSize]);
    std::memcpy(packet.get(), data + 1, packetSize);
    uint32_t missing;
    std::memcpy(&missing, packet.get(), 4);
    missing %= 1u << 17; // bounds the work on a damaged word
    const uint8_t *block = packet.get() + 4, *end = packet.get() + packetSize;
    while (missing > 0) {
        const int16_t *samples = nullptr;
        uint32_t bytes = 0;
        velk::DecodeAudioBlock(d.get(), block, end, &samples, &bytes, &block);
        if (bytes == 0 || samples != d->BlockSamples) __builtin_trap();
        missing -= bytes < missing ? bytes : missing;
    }
    return 0;
}

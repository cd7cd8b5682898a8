/* Fuzzes the playback cycle on damaged frame packets: the input becomes the
 * frame packets of a well-formed two-track movie in memory (first bytes pick
 * the track formats, ring sizes and packet lengths), played once through
 * with ShouldWait, DecodeFrame, ShouldSkipCopy and NextFrame on a sound
 * back end that takes everything. */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sink_sound.h"
#include "velk/movie.h"
#include "velk/playback.h"
#include "velk/stats.h"

namespace {

// Wraps the input in a movie image whose header and index are consistent, so the damage sits in
// the packets, then plays it from memory. Packet lengths are fixed first, the bytes appended, the
// tables filled in, and only then is the image opened, because the engine gets a pointer into the
// vector. Put32 overwrites four existing bytes, low byte first, so the image must already reach at
// + 4.
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool selected = SetSoundSystem(velk::fuzz::SinkSound<1024>, nullptr);
    if (!selected || size < 8) return 0;
    constexpr uint32_t Tracks = 2, Frames = 4;
    static const uint32_t formats[4] = {TrackFormatMode0 | TrackFormat16Bit | TrackFormatStereo,
                                        TrackFormatMode1 | TrackFormat16Bit,
                                        TrackFormatMode0 | TrackFormatStereo,
                                        TrackFormatMode1 | TrackFormatStereo};
    const uint8_t pick = data[0];
    const uint32_t rings[2] = {256u + 256u * data[1], 256u + 64u * data[2]};
    const uint32_t fps = 1 + data[3] % 60;
    const uint8_t *payload = data + 4;
    size_t payloadSize = size - 4;

    /* Four frame packets, cut at fractions picked by the first bytes. */
    size_t cuts[Frames + 1] = {0};
    // A byte scales to a position in the payload: 128 with 100 bytes gives 12800 / 255 = 50. A cut
    // below its predecessor is raised to it, which makes an empty packet instead of a wrapped
    // length.
    for (uint32_t f = 1; f < Frames; ++f) {
        size_t c = payloadSize ? payload[f - 1] * payloadSize / 255 : 0;
        cuts[f] = c < cuts[f - 1] ? cuts[f - 1] : c;
    }
    cuts[Frames] = payloadSize;
    const uint32_t first = 44 + 12 * Tracks + 4 * (Frames + 1);
    std::vector<uint8_t> image(first, 0);
    size_t largest = 0;
    for (uint32_t f = 0; f < Frames; ++f) {
        size_t len = cuts[f + 1] - cuts[f];
        image.insert(image.end(), payload + cuts[f], payload + cuts[f] + len);
        if (len & 1) image.push_back(0); /* offsets stay even */
        if (len + 1 > largest) largest = len + 1;
    }
    // Taken before the four trailing zero bytes are added, so those lie outside the declared size
    // and the index.
    const uint32_t end = uint32_t(image.size());
    std::memcpy(image.data(), "VLKi", 4);
    Put32(image, 4, end - 8);
    Put32(image, 8, Frames);
    Put32(image, 12, uint32_t(largest));
    Put32(image, 16, Frames);
    Put32(image, 20, 16);
    Put32(image, 24, 16);
    Put32(image, 28, fps);
    Put32(image, 32, 1);
    Put32(image, 40, Tracks);
    for (uint32_t k = 0; k < Tracks; ++k) {
        Put32(image, 44 + 4 * k, rings[k]);
        // Two bits of pick per track: 0x13 gives track 0 format 3 at 8000 and track 1 format 0 at
        // 12000.
        Put32(image, 44 + 4 * Tracks + 4 * k, formats[(pick >> (2 * k)) & 3] | (8000 + 4000 * k));
        Put32(image, 44 + 8 * Tracks + 4 * k, k);
    }
    uint32_t offset = first;
    for (uint32_t f = 0; f < Frames; ++f) {
        Put32(image, 44 + 12 * Tracks + 4 * f, offset | (f == 0 ? KeyFrameBit : 0));
        // Must round as the padding above did: a 5-byte packet occupies 6, or later offsets would
        // miss their packets.
        offset += uint32_t((cuts[f + 1] - cuts[f] + 1) & ~size_t(1));
    }
    Put32(image, 44 + 12 * Tracks + 4 * Frames, end);
    image.resize(image.size() + 4, 0);

    const uint32_t ids[2] = {0, 1};
    SetSoundTracks(pick & 0x10 ? 2 : 1, ids);
    Movie *m = OpenMovie(image.data(), FromMemory | UseTracks | (pick & 0x20 ? NeverSkip : 0));
    if (!m) return 0;
    // ShouldWait's answer is ignored, so the loop never holds back for the clock, and the second
    // DecodeFrame meets a frame already attempted.
    for (uint32_t f = 0; f < Frames; ++f) {
        ShouldWait(m);
        DecodeFrame(m);
        DecodeFrame(m);
        ShouldSkipCopy(m, 0);
        NextFrame(m);
    }
    // Both reports are read while the movie is still open.
    PlaybackSummary s;
    GetSummary(m, &s);
    RealtimeStats r;
    GetRealtimeStats(m, 0, &r);
    CloseMovie(m);
    return 0;
}

/* Test fixtures for the engine: builds movie streams byte by byte (header,
 * track tables, index, packets), writes them to temporary files, and offers
 * a fake sound back end that records what the engine asks of it.
 *
 *   MovieFixture f;                     // 16x16, 30/1 fps, revision 'i'
 *   f.Tracks.push_back({4096, 22050 | TrackFormatMode0 | TrackFormat16Bit, 0});
 *   f.AddFrame(FramePacket({AudioPacket(800, {1,2,3,4})}, {9,9,9,9}), true);
 *   std::vector<uint8_t> bytes = f.Build();
 *   TempFile file(bytes);               // removed when it goes out of scope
 *
 * Override* fields replace the value Build would compute, to make damaged
 * headers; Index, when not empty, replaces the computed index entries.
 * For sound, use the scripted back end of "engine/fake_sound.h". */
#ifndef VELK_TESTS_ENGINE_MOVIE_FIXTURE_H
#define VELK_TESTS_ENGINE_MOVIE_FIXTURE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velk/movie.h"

namespace velk::test {

using Bytes = std::vector<uint8_t>;

struct FixtureTrack {
    uint32_t MaxDecodedBytes;
    uint32_t Format; /* TrackFormat word: rate | mode/stereo/16-bit bits */
    uint32_t Id;
};

struct MovieFixture {
    char Revision = 'i';
    uint32_t Width = 16, Height = 16;
    uint32_t RateNumerator = 30, RateDenominator = 1;
    uint32_t HeaderFlags = 0;
    std::vector<FixtureTrack> Tracks;
    std::vector<Bytes> Packets; /* whole frame packets, frame 1 first */
    std::vector<bool> KeyFrames;

    std::optional<uint32_t> OverrideDataSize, OverrideFrameCount, OverrideLargestFrameSize,
        OverrideIndexEntryCount;
    std::vector<uint32_t> Index; /* raw entries incl. the closing one; empty = computed */
    std::string Magic;           /* empty = "VLK" + Revision */

    void AddFrame(Bytes packet, bool key = false);
    /* frames packets of `size` bytes each (byte i of frame f = f*7 + i),
     * frame 1 a key frame. */
    void AddFrames(uint32_t frames, uint32_t size);
    /* Offset of the first frame packet (header + tables + index). */
    uint32_t FirstPacketOffset() const;
    Bytes Build() const;
};

/* One track's AudioPacket: PacketSize, DecodedBytes, coded bytes. */
Bytes AudioPacket(uint32_t decodedBytes, const Bytes &coded);
/* A track with no audio in this frame: PacketSize 0. */
Bytes NoAudio();
/* A frame packet: the audio packets of every track, then the video packet. */
Bytes FramePacket(const std::vector<Bytes> &audio, const Bytes &video);

/* Expected content of frame f from AddFrames. */
Bytes PatternPacket(uint32_t frame, uint32_t size);

/* A file in the temporary directory, removed on destruction. */
class TempFile {
  public:
    explicit TempFile(const Bytes &content, const Bytes &prefix = {}, const Bytes &suffix = {});
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const char *Path() const { return path_.c_str(); }

  private:
    std::string path_;
};

} // namespace velk::test

#endif

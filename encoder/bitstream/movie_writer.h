/* Movie writer: header, the three track tables, the frame index with its
 * key-frame bits, and one packet per frame (each track's audio packet, then
 * the video packet), to memory or to a file. Packets are opaque bytes here:
 * audio packets are the DecodedBytes word plus coded blocks (as the audio
 * writer produces them), video packets come from the frame builder. */
#ifndef VELK_ENCODER_BITSTREAM_MOVIE_WRITER_H
#define VELK_ENCODER_BITSTREAM_MOVIE_WRITER_H

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace velk::bitstream {

struct MovieTrackInfo {
    uint32_t MaxDecodedBytes = 0; /* 0: computed from the track's packets */
    uint32_t Format = 0;          /* TrackFormat bits and rate */
    uint32_t Id = 0;
};

struct MovieInfo {
    char Revision = 'i';
    uint32_t Width = 0, Height = 0;
    uint32_t FrameRateNumerator = 30, FrameRateDenominator = 1;
    uint32_t HeaderFlags = 0;
    std::vector<MovieTrackInfo> Tracks;
};

/* Collects frames in memory and lays out the movie at the end. */
class MovieWriter {
  public:
    explicit MovieWriter(MovieInfo info) : info_(std::move(info)) {}

    /* Adds the next frame. audio has one entry per track in track order (an
     * empty span: no audio for that track in this frame; missing trailing
     * entries likewise); each non-empty entry is the audio packet's
     * payload, DecodedBytes word first. Frame packets are padded to an even
     * length so that index offsets stay even. False (nothing added) when the
     * movie would outgrow the format's 32-bit offsets. */
    bool AddFrame(bool keyFrame, std::span<const std::span<const uint8_t>> audio,
                  std::span<const uint8_t> video);
    bool AddFrame(bool keyFrame, std::span<const uint8_t> video) {
        return AddFrame(keyFrame, {}, video);
    }

    uint32_t FrameCount() const { return uint32_t(keys_.size()); }

    /* The size of everything before the packets, for a movie of that many
     * tracks and frames. */
    static uint64_t HeadBytes(uint32_t tracks, uint32_t frames);
    /* The packets' bytes so far, and where they are from byte `from` on
     * (appended to out; valid while this writer is, as chunks never move). */
    size_t PacketBytes() const { return packetBytes_; }
    void PacketSpans(size_t from, std::vector<std::span<const uint8_t>> &out) const;

    /* The complete movie stream. */
    std::vector<uint8_t> Finish() const;
    /* The same without copying it: head receives everything before the
     * packets, and the pieces, in order, are head and the packets where they
     * are (valid while this writer and head are). */
    std::vector<std::span<const uint8_t>> Pieces(std::vector<uint8_t> &head) const;
    /* Writes the stream to path; false on an I/O error. */
    bool WriteFile(const char *path) const;

  private:
    /* Header, track tables and index: everything before the first packet. */
    std::vector<uint8_t> Head() const;

    /* Appends to the packets, in chunks that are never moved (a movie of
     * hundreds of megabytes was copied at each growth). */
    void Append(std::span<const uint8_t> bytes);
    void AppendWord(uint32_t v);

    MovieInfo info_;
    std::vector<std::vector<uint8_t>> chunks_;
    size_t packetBytes_ = 0;
    std::vector<uint32_t> packetEnds_;
    std::vector<uint8_t> keys_;
    std::vector<uint32_t> maxDecoded_;
};

/* Offsets of the fixed header fields, for tests that damage a movie. */
enum MovieHeaderOffset : uint32_t {
    OffsetMagic = 0,
    OffsetDataSize = 4,
    OffsetFrameCount = 8,
    OffsetLargestFrameSize = 12,
    OffsetIndexEntryCount = 16,
    OffsetWidth = 20,
    OffsetHeight = 24,
    OffsetFrameRateNumerator = 28,
    OffsetFrameRateDenominator = 32,
    OffsetHeaderFlags = 36,
    OffsetAudioTrackCount = 40
};

} // namespace velk::bitstream

#endif

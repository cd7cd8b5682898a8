/*
 * Collects frame packets in one growing buffer and derives the header, track tables and index from
 * what was collected once the movie is wanted. AddFrame appends a frame's audio and video and
 * records its end, its key flag and the largest decoded size per track. Head turns those records
 * into offsets and sizes, so Finish and WriteFile can run at any point and again after more
 * frames.
 */
#include "encoder/bitstream/movie_writer.h"

#include "velk/movie.h"

#include <cstdio>

namespace velk::bitstream {

namespace {

void PutWord(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void PutBytes(std::vector<uint8_t> &out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

} // namespace

bool MovieWriter::AddFrame(bool keyFrame, std::span<const std::span<const uint8_t>> audio,
                           std::span<const uint8_t> video) {
    const size_t tracks = info_.Tracks.size();
    /* Offsets are 32-bit: the whole stream, with the index entry this frame
     * adds, must stay below 4 GiB. */
    uint64_t bytes = 4 * tracks + video.size() + 1;
    for (size_t t = 0; t < tracks && t < audio.size(); ++t) bytes += audio[t].size();
    // The + 2 stands for this frame's index entry and the closing one: with 3 frames stored, a
    // fourth makes 5 entries. bytes likewise allows for a padding byte whether or not one is
    // needed.
    const uint64_t head = MovieHeaderSize + 12ull * tracks + 4ull * (keys_.size() + 2);
    if (head + packets_.size() + bytes > 0xFFFFFFFEull) return false;
    if (maxDecoded_.size() < tracks) maxDecoded_.resize(tracks, 0);
    const size_t start = packets_.size();
    for (size_t t = 0; t < tracks; ++t) {
        std::span<const uint8_t> payload = t < audio.size() ? audio[t] : std::span<const uint8_t>{};
        PutWord(packets_, uint32_t(payload.size()));
        PutBytes(packets_, payload);
        // A payload under four bytes has no whole DecodedBytes word; it is stored but leaves the
        // maximum alone.
        if (payload.size() >= 4) {
            uint32_t decoded = uint32_t(payload[0]) | uint32_t(payload[1]) << 8 |
                               uint32_t(payload[2]) << 16 | uint32_t(payload[3]) << 24;
            if (decoded > maxDecoded_[t]) maxDecoded_[t] = decoded;
        }
    }
    PutBytes(packets_, video);
    if ((packets_.size() - start) & 1) packets_.push_back(0);
    packetEnds_.push_back(uint32_t(packets_.size()));
    keys_.push_back(keyFrame);
    return true;
}

std::vector<uint8_t> MovieWriter::Finish() const {
    std::vector<uint8_t> out = Head();
    out.reserve(out.size() + packets_.size());
    PutBytes(out, packets_);
    return out;
}

std::vector<uint8_t> MovieWriter::Head() const {
    const uint32_t tracks = uint32_t(info_.Tracks.size());
    const uint32_t frames = FrameCount();
    const uint32_t first = MovieHeaderSize + 12 * tracks + 4 * (frames + 1);
    const uint32_t total = first + uint32_t(packets_.size());
    uint32_t largest = 0, previous = 0;
    for (uint32_t end : packetEnds_) {
        if (end - previous > largest) largest = end - previous;
        previous = end;
    }
    std::vector<uint8_t> out;
    out.reserve(first);
    out.push_back('V');
    out.push_back('L');
    out.push_back('K');
    out.push_back(uint8_t(info_.Revision));
    // The size field leaves out the magic and itself, 8 bytes together.
    PutWord(out, total - 8);
    PutWord(out, frames);
    PutWord(out, largest);
    PutWord(out, frames);
    PutWord(out, info_.Width);
    PutWord(out, info_.Height);
    PutWord(out, info_.FrameRateNumerator);
    PutWord(out, info_.FrameRateDenominator);
    PutWord(out, info_.HeaderFlags);
    PutWord(out, tracks);
    // The tables are stored one field at a time over all tracks, hence three loops. maxDecoded_
    // stays empty until a frame is added, so its size is tested.
    for (uint32_t t = 0; t < tracks; ++t) {
        uint32_t given = info_.Tracks[t].MaxDecodedBytes;
        PutWord(out, given ? given : (t < maxDecoded_.size() ? maxDecoded_[t] : 0));
    }
    for (const MovieTrackInfo &track : info_.Tracks) PutWord(out, track.Format);
    for (const MovieTrackInfo &track : info_.Tracks) PutWord(out, track.Id);
    // A packet starts where the one before ends: padded packets of 10 and 6 bytes give first,
    // first + 10 and the closing first + 16, which has no key bit.
    uint32_t offset = first;
    for (uint32_t f = 0; f < frames; ++f) {
        PutWord(out, offset | (keys_[f] ? KeyFrameBit : 0u));
        offset = first + packetEnds_[f];
    }
    PutWord(out, offset);
    return out;
}

bool MovieWriter::WriteFile(const char *path) const {
    const std::vector<uint8_t> head = Head(); // the packets are written from where they are
    FILE *file = fopen(path, "wb");
    if (!file) return false;
    bool ok = fwrite(head.data(), 1, head.size(), file) == head.size() &&
              fwrite(packets_.data(), 1, packets_.size(), file) == packets_.size();
    // fclose stands first so that the file is closed even after a failed write; its result counts
    // because buffered bytes may reach the disk only then.
    ok = fclose(file) == 0 && ok;
    return ok;
}

} // namespace velk::bitstream

/*
 * Gathers frame packets in memory and lays out the movie around them on request. Adding a frame
 * appends its bytes to the chunks and records where the packet ends and whether it is a key frame.
 * The header and index depend on the final frame count, so Head computes them afresh from those
 * records whenever the stream is asked for. Finish copies the packets behind that head, while
 * Pieces and WriteFile use the chunks in place.
 */
#include "encoder/bitstream/movie_writer.h"

#include "velk/movie.h"

#include <algorithm>
#include <cstdio>

namespace velk::bitstream {

namespace {

void PutWord(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void PutBytes(std::vector<uint8_t> &out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

constexpr uint8_t Padding = 0;
constexpr size_t ChunkBytes = size_t(8) << 20;

} // namespace

// A new chunk is opened when the bytes would pass the last one's reserved capacity, so an insert
// does not reallocate and spans handed out earlier stay valid. A piece above 8 MiB gets a chunk
// reserved to its own size.
void MovieWriter::Append(std::span<const uint8_t> bytes) {
    if (chunks_.empty() || chunks_.back().size() + bytes.size() > chunks_.back().capacity()) {
        chunks_.emplace_back();
        chunks_.back().reserve(std::max(ChunkBytes, bytes.size()));
    }
    PutBytes(chunks_.back(), bytes);
    packetBytes_ += bytes.size();
}

void MovieWriter::AppendWord(uint32_t v) {
    const uint8_t word[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    Append(word);
}

bool MovieWriter::AddFrame(bool keyFrame, std::span<const std::span<const uint8_t>> audio,
                           std::span<const uint8_t> video) {
    const size_t tracks = info_.Tracks.size();
    /* Offsets are 32-bit: the whole stream, with the index entry this frame
     * adds, must stay below 4 GiB. */
    uint64_t bytes = 4 * tracks + video.size() + 1;
    for (size_t t = 0; t < tracks && t < audio.size(); ++t) bytes += audio[t].size();
    // The index counts the frames so far, this one and the closing entry: for the first frame 4 *
    // (0 + 2) bytes. The 1 added to bytes above covers the padding.
    const uint64_t head = MovieHeaderSize + 12ull * tracks + 4ull * (keys_.size() + 2);
    if (head + packetBytes_ + bytes > 0xFFFFFFFEull) return false;
    if (maxDecoded_.size() < tracks) maxDecoded_.resize(tracks, 0);
    const size_t start = packetBytes_;
    for (size_t t = 0; t < tracks; ++t) {
        std::span<const uint8_t> payload = t < audio.size() ? audio[t] : std::span<const uint8_t>{};
        AppendWord(uint32_t(payload.size()));
        Append(payload);
        if (payload.size() >= 4) {
            uint32_t decoded = uint32_t(payload[0]) | uint32_t(payload[1]) << 8 |
                               uint32_t(payload[2]) << 16 | uint32_t(payload[3]) << 24;
            if (decoded > maxDecoded_[t]) maxDecoded_[t] = decoded;
        }
    }
    Append(video);
    // Parity is taken from the frame's own start: a 4-byte size word, 6 audio bytes and 7 video
    // bytes make 17, so one zero byte is added.
    if ((packetBytes_ - start) & 1) Append(std::span<const uint8_t>(&Padding, 1));
    // Ends are relative to the first packet, as the head's size is not known yet; Head adds it.
    packetEnds_.push_back(uint32_t(packetBytes_));
    keys_.push_back(keyFrame);
    return true;
}

std::vector<uint8_t> MovieWriter::Finish() const {
    std::vector<uint8_t> out = Head();
    out.reserve(out.size() + packetBytes_);
    for (const std::vector<uint8_t> &chunk : chunks_) PutBytes(out, chunk);
    return out;
}

std::vector<std::span<const uint8_t>> MovieWriter::Pieces(std::vector<uint8_t> &head) const {
    head = Head();
    std::vector<std::span<const uint8_t>> pieces = {head};
    for (const std::vector<uint8_t> &chunk : chunks_) pieces.emplace_back(chunk);
    return pieces;
}

uint64_t MovieWriter::HeadBytes(uint32_t tracks, uint32_t frames) {
    return MovieHeaderSize + 12ull * tracks + 4ull * (uint64_t(frames) + 1);
}

void MovieWriter::PacketSpans(size_t from, std::vector<std::span<const uint8_t>> &out) const {
    // The packet offset where the current chunk begins. With chunks of 100 and 50 bytes and from
    // at 120, the first is skipped and the second gives its last 30 bytes.
    size_t at = 0;
    for (const std::vector<uint8_t> &chunk : chunks_) {
        if (from < at + chunk.size())
            out.emplace_back(chunk.data() + (std::max(from, at) - at),
                             chunk.size() - (std::max(from, at) - at));
        at += chunk.size();
    }
}

std::vector<uint8_t> MovieWriter::Head() const {
    const uint32_t tracks = uint32_t(info_.Tracks.size());
    const uint32_t frames = FrameCount();
    const uint32_t first = uint32_t(HeadBytes(tracks, frames));
    const uint32_t total = first + uint32_t(packetBytes_);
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
    for (uint32_t t = 0; t < tracks; ++t) {
        uint32_t given = info_.Tracks[t].MaxDecodedBytes;
        PutWord(out, given ? given : (t < maxDecoded_.size() ? maxDecoded_[t] : 0));
    }
    for (const MovieTrackInfo &track : info_.Tracks) PutWord(out, track.Format);
    for (const MovieTrackInfo &track : info_.Tracks) PutWord(out, track.Id);
    // Frame f starts where frame f - 1 ended, so offset lags one step behind packetEnds_. After
    // the loop it equals total, and that closing entry carries no key bit; with no frames it is
    // the lone entry.
    uint32_t offset = first;
    for (uint32_t f = 0; f < frames; ++f) {
        PutWord(out, offset | (keys_[f] ? KeyFrameBit : 0u));
        offset = first + packetEnds_[f];
    }
    PutWord(out, offset);
    return out;
}

bool MovieWriter::WriteFile(const char *path) const {
    std::vector<uint8_t> head;
    FILE *file = fopen(path, "wb");
    if (!file) return false;
    bool ok = true;
    for (std::span<const uint8_t> piece : Pieces(head))
        ok = ok && fwrite(piece.data(), 1, piece.size(), file) == piece.size();
    // fclose stands first so that the file is closed even after a failed write; its result also
    // reports buffered bytes that could not be flushed.
    ok = fclose(file) == 0 && ok;
    return ok;
}

} // namespace velk::bitstream

/*
 * Builds the streams and files the engine tests run on. Packets are put together from audio and
 * video parts, collected by AddFrame, and laid out by Build as header, track tables, index and
 * packets; TempFile writes the result to disk. Build changes nothing in the fixture, so a test can
 * alter a field and build again.
 */
#include "engine/movie_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "temp_folder.h"

namespace velk::test {
namespace {
// Low byte first: 1001 = 0x3E9 becomes E9 03 00 00.
void Put32(Bytes &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}
} // namespace

// Packets and KeyFrames grow together, because Build reads both with the same frame number.
void MovieFixture::AddFrame(Bytes packet, bool key) {
    Packets.push_back(std::move(packet));
    KeyFrames.push_back(key);
}

Bytes PatternPacket(uint32_t frame, uint32_t size) {
    Bytes p(size);
    for (uint32_t i = 0; i < size; i++) p[i] = uint8_t(frame * 7 + i);
    return p;
}

void MovieFixture::AddFrames(uint32_t frames, uint32_t size) {
    // Only the first packet of the whole fixture becomes a key frame; a second AddFrames call adds
    // none.
    for (uint32_t f = 1; f <= frames; f++) AddFrame(PatternPacket(f, size), Packets.empty());
}

uint32_t MovieFixture::FirstPacketOffset() const {
    // With the entry count overridden, the offset follows the count the header claims.
    const uint32_t entries = OverrideIndexEntryCount.value_or(uint32_t(Packets.size()));
    return MovieHeaderSize + 12 * uint32_t(Tracks.size()) + 4 * (entries + 1);
}

Bytes MovieFixture::Build() const {
    const uint32_t count = uint32_t(Packets.size());
    std::vector<uint32_t> index = Index;
    if (index.empty()) {
        uint32_t offset = MovieHeaderSize + 12 * uint32_t(Tracks.size()) + 4 * (count + 1);
        for (uint32_t f = 0; f < count; f++) {
            // The key bit shares the word with the offset, so the offset itself must have that bit
            // clear.
            index.push_back(offset | (KeyFrames[f] ? KeyFrameBit : 0));
            offset += uint32_t(Packets[f].size());
        }
        // The closing entry marks where the last packet ends and carries no key bit. It also keeps
        // index.size() - 1 below from wrapping when there are no packets.
        index.push_back(offset);
    }
    uint32_t largest = 0, payload = 0;
    for (const Bytes &p : Packets) {
        largest = std::max(largest, uint32_t(p.size()));
        payload += uint32_t(p.size());
    }
    const uint32_t total =
        MovieHeaderSize + 12 * uint32_t(Tracks.size()) + 4 * uint32_t(index.size()) + payload;
    Bytes out;
    const std::string magic = Magic.empty() ? std::string("VLK") + Revision : Magic;
    // A short Magic is padded with zeros and a long one cut to 4 bytes, so the fields after it
    // keep their places.
    for (size_t i = 0; i < 4; i++) out.push_back(i < magic.size() ? uint8_t(magic[i]) : 0);
    Put32(out, OverrideDataSize.value_or(total - 8));
    Put32(out, OverrideFrameCount.value_or(count));
    Put32(out, OverrideLargestFrameSize.value_or(largest));
    Put32(out, OverrideIndexEntryCount.value_or(uint32_t(index.size()) - 1));
    Put32(out, Width);
    Put32(out, Height);
    Put32(out, RateNumerator);
    Put32(out, RateDenominator);
    Put32(out, HeaderFlags);
    Put32(out, uint32_t(Tracks.size()));
    // Three tables, not one record per track: two tracks are stored as max, max, format, format,
    // id, id.
    for (const FixtureTrack &t : Tracks) Put32(out, t.MaxDecodedBytes);
    for (const FixtureTrack &t : Tracks) Put32(out, t.Format);
    for (const FixtureTrack &t : Tracks) Put32(out, t.Id);
    for (uint32_t e : index) Put32(out, e);
    for (const Bytes &p : Packets) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes AudioPacket(uint32_t decodedBytes, const Bytes &coded) {
    Bytes out;
    // The size counts the DecodedBytes word but not itself: 4 coded bytes give 8.
    Put32(out, uint32_t(coded.size()) + 4);
    Put32(out, decodedBytes);
    out.insert(out.end(), coded.begin(), coded.end());
    return out;
}

Bytes NoAudio() {
    return Bytes(4, 0);
}

Bytes FramePacket(const std::vector<Bytes> &audio, const Bytes &video) {
    Bytes out;
    for (const Bytes &a : audio) out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), video.begin(), video.end());
    return out;
}

TempFile::TempFile(const Bytes &content, const Bytes &prefix, const Bytes &suffix) {
    // The serial gives each file of this process its own name, also when threads create them at
    // once.
    static std::atomic<uint32_t> serial{0};
    path_ = TempPath("movie_" + std::to_string(serial++) + ".vlk");
    FILE *f = std::fopen(path_.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path_);
    // The prefix goes first, so the stream starts at offset prefix.size().
    for (const Bytes *part : {&prefix, &content, &suffix})
        if (!part->empty()) std::fwrite(part->data(), 1, part->size(), f);
    std::fclose(f);
}

TempFile::~TempFile() {
    std::remove(path_.c_str());
}

} // namespace velk::test

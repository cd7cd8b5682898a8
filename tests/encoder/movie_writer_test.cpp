// Movie writer: the exact byte layout of header, track tables, index and
// packets, and the engine opening what it writes.
#include "encoder/bitstream/frame_builder.h"
#include "encoder/bitstream/movie_writer.h"
#include "velk/movie.h"
#include "video/bundle.h"
#include "video/decode_frame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace bs = velk::bitstream;

namespace {

// Reads a little-endian word byte by byte, so neither host byte order nor alignment matters. The
// index is unchecked: at + 3 must lie inside b.
uint32_t Word(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// An audio payload opens with its decoded size as a little-endian word, so 3000 gives B8 0B 00 00;
// the coded bytes follow. Nothing here ties that size to the number of coded bytes.
std::vector<uint8_t> Payload(uint32_t decodedBytes, std::initializer_list<uint8_t> coded) {
    std::vector<uint8_t> p;
    for (int i = 0; i < 4; ++i) p.push_back(uint8_t(decodedBytes >> (8 * i)));
    p.insert(p.end(), coded);
    return p;
}

} // namespace

TEST(MovieWriterTest, LaysOutHeaderTablesIndexAndPackets) {
    bs::MovieInfo info;
    info.Revision = 'h';
    info.Width = 320;
    info.Height = 240;
    info.FrameRateNumerator = 60000;
    info.FrameRateDenominator = 1001;
    info.HeaderFlags = HeaderFlagAlpha | 0x30000000u;
    // Track 0 gives 0 as its largest decoded size, so the writer must find it in the payloads'
    // leading words: 3000. Track 1 gives 5000, which must stand although its largest payload says
    // 4400.
    info.Tracks = {{0, TrackFormatMode0 | TrackFormat16Bit | 22050, 0},
                   {5000, TrackFormatMode1 | TrackFormatStereo | 44100, 7}};
    bs::MovieWriter writer(info);
    const std::vector<uint8_t> a0 = Payload(3000, {1, 2, 3, 4, 5, 6, 7, 8}),
                               a1 = Payload(4400, {9, 9, 9, 9});
    const std::vector<uint8_t> b1 = Payload(700, {4, 4, 4, 4});
    const std::vector<uint8_t> v1(20, 0xA1), v2(9, 0xB2), v3(16, 0xC3);
    {
        std::span<const uint8_t> audio[] = {a0, a1};
        writer.AddFrame(true, audio, v1);
    }
    {
        // An empty span still costs a size word of 0, because a packet tells its tracks apart by
        // position alone.
        std::span<const uint8_t> audio[] = {{}, b1};
        writer.AddFrame(false, audio, v2); // odd video length: padded
    }
    writer.AddFrame(true, v3); // no audio entries at all: both tracks empty
    const std::vector<uint8_t> m = writer.Finish();

    // The header's 44 bytes are the tag and ten words. Each track adds three words, and the index
    // has one entry per frame plus a closing one, so the first packet lies at 44 + 24 + 16 = 84.
    const uint32_t first = 44 + 12 * 2 + 4 * 4;
    // The packets take 48, 26 and 24 bytes. The second is an empty track's word, a word with 8
    // bytes of audio, then 9 bytes of video and one of padding.
    const uint32_t p1 = 4 + 12 + 4 + 8 + 20, p2 = 4 + 4 + 8 + 9 + 1, p3 = 8 + 16;
    ASSERT_EQ(m.size(), first + p1 + p2 + p3);
    EXPECT_EQ(0, memcmp(m.data(), "VLKh", 4));
    // The first word leaves out the tag and itself: 182 - 8 = 174. The largest packet, counted
    // with its audio, is p1 = 48, and the frame count stands on both sides of it.
    const uint32_t header[] = {uint32_t(m.size() - 8),        3, p1, 3, 320, 240, 60000, 1001,
                               HeaderFlagAlpha | 0x30000000u, 2};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Word(m, 4 + 4 * i), header[i]) << "header word " << i;
    // Track tables: largest DecodedBytes (computed for track 0, given for 1).
    EXPECT_EQ(Word(m, 44), 3000u);
    EXPECT_EQ(Word(m, 48), 5000u);
    // The tables run field by field, not track by track: both sizes, then both formats, then both
    // values of the third field.
    EXPECT_EQ(Word(m, 52), info.Tracks[0].Format);
    EXPECT_EQ(Word(m, 56), info.Tracks[1].Format);
    EXPECT_EQ(Word(m, 60), 0u);
    EXPECT_EQ(Word(m, 64), 7u);
    // Index: even offsets with key bits, closing entry at the stream end.
    EXPECT_EQ(Word(m, 68), first | KeyFrameBit);
    // An inter frame's entry is the bare offset, 84 + 48 = 132. The pad byte then puts the third
    // packet at 158 instead of the odd 157.
    EXPECT_EQ(Word(m, 72), first + p1);
    EXPECT_EQ(Word(m, 76), (first + p1 + p2) | KeyFrameBit);
    EXPECT_EQ(Word(m, 80), uint32_t(m.size()));
    // Packets: size word, payload, per track; then the video.
    std::vector<uint8_t> expected;
    auto put = [&](const std::vector<uint8_t> &v) {
        expected.insert(expected.end(), v.begin(), v.end());
    };
    auto word = [&](uint32_t v) {
        put({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    };
    word(12), put(a0), word(8), put(a1), put(v1);
    word(0), word(8), put(b1), put(v2), put({0});
    word(0), word(0), put(v3);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), m.begin() + first));
}

TEST(MovieWriterTest, LargeMoviesKeepEveryPacketWhole) {
    // Packets of several megabytes, one larger than the writer's storage
    // chunks, land whole and in order at their index offsets.
    bs::MovieInfo info;
    info.Width = 8;
    info.Height = 8;
    bs::MovieWriter writer(info);
    std::mt19937 rng(5);
    std::vector<std::vector<uint8_t>> videos;
    // The last size is odd on purpose of the length check below: 17 bytes must take up 18.
    for (size_t size :
         {size_t(3) << 20, size_t(7) << 20, size_t(1) << 20, size_t(11) << 20, 17ul}) {
        videos.emplace_back(size);
        for (uint8_t &b : videos.back()) b = uint8_t(rng());
        writer.AddFrame(videos.size() == 1, videos.back());
    }
    const std::vector<uint8_t> m = writer.Finish();
    const uint32_t first = 44 + 4 * 6;
    ASSERT_EQ(Word(m, 44), first | KeyFrameBit);
    for (size_t f = 0; f < videos.size(); ++f) {
        const uint32_t at = Word(m, 44 + 4 * f) & ~KeyFrameBit;
        // A packet ends where the next entry points, which for the last frame is the closing
        // entry. The key bit has to be masked off both entries before subtracting, or a key
        // frame's length comes out wrong.
        const uint32_t end = Word(m, 48 + 4 * f) & ~KeyFrameBit;
        ASSERT_EQ(end - at, (videos[f].size() + 1) & ~size_t(1)) << "frame " << f;
        EXPECT_TRUE(std::equal(videos[f].begin(), videos[f].end(), m.begin() + at))
            << "frame " << f;
    }
    EXPECT_EQ(Word(m, 44 + 4 * videos.size()), uint32_t(m.size()));
    // The file holds the same bytes.
    const std::string path = testing::TempDir() + "large-movie.vlk";
    ASSERT_TRUE(writer.WriteFile(path.c_str()));
    FILE *file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // One byte more than the movie, so that a file with anything behind it gives a count above
    // m.size() instead of passing as equal.
    std::vector<uint8_t> read(m.size() + 1);
    EXPECT_EQ(fread(read.data(), 1, read.size(), file), m.size());
    fclose(file);
    std::remove(path.c_str());
    read.resize(m.size());
    EXPECT_TRUE(read == m);
}

TEST(MovieWriterTest, MovieWithoutTracksHasItsIndexAtTheHeaderEnd) {
    bs::MovieInfo info;
    info.Width = 8;
    info.Height = 8;
    bs::MovieWriter writer(info);
    const std::vector<uint8_t> v(8, 0x11);
    writer.AddFrame(true, v);
    writer.AddFrame(false, v);
    const std::vector<uint8_t> m = writer.Finish();
    // The track count is the last header word. At 0 no tables follow, so the three index entries
    // start at 44, the packets lie at 56 and 64, and the movie ends at 72.
    EXPECT_EQ(Word(m, 40), 0u);
    EXPECT_EQ(Word(m, 44), (44u + 12) | KeyFrameBit);
    EXPECT_EQ(Word(m, 48), 44u + 12 + 8);
    EXPECT_EQ(Word(m, 52), 44u + 12 + 16);
    EXPECT_EQ(m.size(), 44u + 12 + 16);
}

TEST(MovieWriterTest, EngineOpensWriterMoviesAndFindsEveryPacket) {
    // Frames of fills and motion built by the frame builder, with an
    // unplayable track whose packets the packet walk must step over.
    bs::VideoFormat format;
    format.Width = 40;
    format.Height = 24;
    format.Revision = 'g';
    format.Grayscale = true; // no chroma planes in the packets
    bs::MovieInfo info = bs::MovieInfoFor(format);
    EXPECT_EQ(info.HeaderFlags, HeaderFlagGrayscale);
    info.Tracks = {{0, 0, 3}};
    bs::MovieWriter writer(info);
    std::vector<bs::FrameDesc> frames;
    std::vector<std::vector<uint8_t>> packets;
    std::mt19937 rng(12);
    for (int n = 0; n < 4; ++n) {
        bs::FrameDesc frame = bs::MakeFrame(format);
        for (bs::PlaneDesc &plane : frame.Planes)
            for (bs::BlockDesc &b : plane.Blocks) {
                // The first frame is all fills, having no earlier picture to keep. Later ones
                // leave about half their blocks unchanged and so decode correctly only against the
                // right previous planes.
                b.Type = n == 0 || rng() % 2 ? bs::BlockFill : bs::BlockUnchanged;
                // Never 0, the value the planes start with, so a fill missed in the first frame
                // cannot pass for a decoded one.
                b.Colour0 = uint8_t(1 + rng() % 255);
            }
        std::vector<uint8_t> packet;
        ASSERT_TRUE(bs::BuildVideoPacket(format, frame, packet));
        const std::vector<uint8_t> audio = Payload(16, {uint8_t(n), 0, 0, 0});
        // Every other frame has no audio, so the walk below meets both a step of 12 bytes, size
        // word and payload, and one of 4 over a zero size word.
        std::span<const uint8_t> tracks[] = {n % 2 ? std::span<const uint8_t>{}
                                                   : std::span<const uint8_t>(audio)};
        writer.AddFrame(n == 0, tracks, packet);
        frames.push_back(frame);
        packets.push_back(packet);
    }
    std::vector<uint8_t> bytes = writer.Finish();

    std::string name =
        (std::filesystem::temp_directory_path() / "velk_movie_writer_XXXXXX").string();
    // mkstemp fills in the name in place and creates the file, so path can be taken from name only
    // afterwards.
    const int fd = mkstemp(name.data());
    ASSERT_GE(fd, 0);
    close(fd);
    const char *path = name.c_str();
    ASSERT_TRUE(writer.WriteFile(path));
    for (int fromMemory = 0; fromMemory < 2; ++fromMemory) {
        Movie *movie = fromMemory ? OpenMovie(bytes.data(), FromMemory | NoThreads)
                                  : OpenMovie(path, NoThreads);
        ASSERT_NE(movie, nullptr) << LastError();
        EXPECT_EQ(movie->FrameCount, 4u);
        EXPECT_EQ(movie->Width, 40u);
        EXPECT_EQ(movie->Flags & (RevisionPreI | RevisionPreH | Grayscale),
                  uint32_t(RevisionPreI | RevisionPreH | Grayscale));
        std::vector<uint8_t> previous(format.FramePlanesSize(), 0), current = previous;
        std::vector<uint8_t> map(size_t(format.LumaPitch() / 16) * (format.LumaRows() / 16));
        for (uint32_t n = 1; n <= 4; ++n) {
            GotoFrame(movie, n);
            // Step over the track's audio packet as the engine's walk does.
            const uint8_t *data = movie->FrameData;
            uint32_t size = 0;
            memcpy(&size, data, 4);
            data += 4 + size;
            const uint32_t videoSize = movie->FrameDataSize - uint32_t(data - movie->FrameData);
            // What is left of the packet may exceed the video by the writer's pad byte, so the
            // sizes need not be equal.
            ASSERT_GE(videoSize, packets[n - 1].size());
            EXPECT_EQ(0, memcmp(data, packets[n - 1].data(), packets[n - 1].size()))
                << "frame " << n;
            // Taken before decoding, while current still holds the picture from two frames back:
            // prediction and decoder start from the same bytes, so whatever neither of them writes
            // compares equal.
            std::vector<uint8_t> expected = current;
            bs::ExpectedFrame(format, frames[n - 1], previous.data(), expected.data(), nullptr,
                              nullptr);
            velk::DecodeVideoFrame({.LumaPitch = movie->LumaPitch,
                                    .LumaRows = movie->LumaRows,
                                    .Width = movie->Width,
                                    .Height = movie->Height,
                                    .NewPlanes = current.data(),
                                    .PreviousPlanes = previous.data(),
                                    .BlockMap = map.data(),
                                    .Packet = data,
                                    .PacketSize = videoSize,
                                    .KeyFrame = n == 1,
                                    .BundleBuffers = movie->BundleBuffers,
                                    .OpenFlags = movie->Flags,
                                    .HeaderFlags = movie->HeaderFlags});
            EXPECT_TRUE(current == expected) << "frame " << n;
            // Exchanges the buffers, so the picture just decoded is the reference for the next
            // frame.
            std::swap(current, previous);
        }
        CloseMovie(movie);
    }
    unlink(path);
}

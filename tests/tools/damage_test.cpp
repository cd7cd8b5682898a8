// Honest about damage: intact movies give exit 0 and no warning; truncated
// and damaged movies are reported (exit 2) while every frame is still
// written; unreadable files name their real cause (exit 1).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures.h"
#include "tool_runner.h"

namespace velk::testtools {
namespace {

/* Frames of a 4:2:0 Y4M of the small movie's 64x48 size. */
uint32_t FramesIn(const std::string &y4m) {
    // A frame is the six bytes of "FRAME\n" plus a full luma plane and two quarter-size chroma
    // planes: 6 + 4608 = 4614 bytes for 64x48. The header is everything up to and including the
    // first newline, so its length may vary.
    const size_t header = y4m.find('\n') + 1, frame = 6 + 64 * 48 * 3 / 2;
    // The division below rounds down, so this check is what catches a frame that was only partly
    // written. It doesn't stop the function; the caller still gets a count.
    EXPECT_EQ((y4m.size() - header) % frame, 0u);
    return uint32_t((y4m.size() - header) / frame);
}

/* Byte range of frame n (1-based) from the index. */
std::pair<uint32_t, uint32_t> FrameRange(const std::string &movie, uint32_t n) {
    // The frame index follows a 44-byte header and 12 bytes per track. With the one track of the
    // small movie it starts at 44 + 12 = 56.
    const uint32_t tracks = Le32(movie, 40);
    const size_t index = 44 + 12 * size_t(tracks);
    // The index has one entry more than there are frames, so entry n is the end of frame n and
    // also the start of the next one. The low bit of an entry is no part of the offset and is
    // masked off. n must lie between 1 and the frame count, or the read leaves the index.
    return {Le32(movie, index + 4 * (n - 1)) & ~1u, Le32(movie, index + 4 * n) & ~1u};
}

TEST(Damage, IntactMoviesOfEveryKindDecodeWithoutWarnings) {
    const char *options[] = {
        "40x24,12 --revision f",
        "33x17,12 --revision g --test-alpha",
        "48x32,12 --revision h --grayscale",
        "72x40,24 --keyint 6 --test-alpha",
        "64x48,30 --bitrate 100 --preset slow",
    };
    // The number gives every option set a file name of its own. PatternMovie returns an existing
    // file of the same name, so a shared name would test the first movie five times.
    int n = 0;
    for (const char *o : options) {
        const std::string movie = PatternMovie("intact" + std::to_string(n++), o);
        const ToolRun info = Invoke("velkinfo", Quote(movie));
        EXPECT_EQ(info.Status, 0) << o << ": " << info.Err;
        EXPECT_EQ(info.Err, "") << o;
        // The alpha output is requested only for movies whose options contain "alpha", that is,
        // those encoded with --test-alpha.
        const ToolRun dec = Invoke(
            "velkdec",
            Quote(movie) + " -q -o /dev/null --audio /dev/null" +
                (std::string(o).find("alpha") != std::string::npos ? " --alpha /dev/null" : ""));
        EXPECT_EQ(dec.Status, 0) << o << ": " << dec.Err;
        EXPECT_EQ(dec.Err, "") << o;
    }
}

TEST(Damage, TruncatedMoviesAreReportedAndStillDecodeEveryFrame) {
    const std::string movie = ReadFile(SmallMovie());
    const uint32_t frames = Le32(movie, 8);
    // The cuts lie near the start, in the middle and in the very last frame of the 20, so the
    // reported range runs from "2..20" down to "20..20".
    for (uint32_t k : {2u, 11u, 20u}) {
        // Cut in the middle of frame k.
        const auto [start, end] = FrameRange(movie, k);
        // Halfway through frame k the header, the index and all frames before k are complete, and
        // k itself is the first one missing. The same byte count has to appear in the message.
        const uint32_t size = (start + end) / 2;
        const std::string path = TempPath("cut" + std::to_string(k) + ".vlk");
        WriteFile(path, movie.substr(0, size));
        const std::string truncation = "truncated: " + std::to_string(size) + " of " +
                                       std::to_string(movie.size()) + " bytes present, frames " +
                                       std::to_string(k) + ".. missing";
        const ToolRun info = Invoke("velkinfo", Quote(path));
        EXPECT_EQ(info.Status, 2) << k;
        EXPECT_EQ(info.Err, "velkinfo: " + path + ": " + truncation + "\n");
        // The frame count still reads 20 although the data ends early: the cut leaves the header
        // whole.
        EXPECT_NE(info.Out.find("frames:              20"), std::string::npos);

        const std::string out = TempPath("cut.y4m");
        const ToolRun dec = Invoke("velkdec", Quote(path) + " -q -o " + Quote(out));
        EXPECT_EQ(dec.Status, 2) << k;
        EXPECT_NE(dec.Err.find("velkdec: " + path + ": " + truncation + "\n"), std::string::npos)
            << dec.Err;
        EXPECT_NE(dec.Err.find("velkdec: frames " + std::to_string(k) + ".." +
                               std::to_string(frames) + ": missing (the file is truncated)\n"),
                  std::string::npos)
            << dec.Err;
        // Missing frames must still take their place in the output, so that its length in frames
        // matches the header's count.
        EXPECT_EQ(FramesIn(ReadFile(out)), frames) << "every frame is written, cut at frame " << k;
        // The frames before the cut are the intact movie's.
        const std::string whole = TempPath("whole.y4m");
        ASSERT_EQ(Invoke("velkdec", Quote(SmallMovie()) + " -q -o " + Quote(whole)).Status, 0);
        const std::string a = ReadFile(out), b = ReadFile(whole);
        const size_t frameBytes = 6 + 64 * 48 * 3 / 2, header = a.find('\n') + 1;
        // The comparison covers the stream header and k - 1 whole frames: for k = 11 that is the
        // header plus 10 * 4614 = 46140 bytes. What is written for the missing frames is left
        // open.
        EXPECT_EQ(a.substr(0, header + (k - 1) * frameBytes),
                  b.substr(0, header + (k - 1) * frameBytes));
    }
}

TEST(Damage, DamagedPacketsAreNamedPerFrame) {
    const std::string original = ReadFile(SmallMovie());
    const uint32_t frames = Le32(original, 8);
    // Each case edits a copy of the movie in place and keeps its length, so the index stays valid
    // and only the named packet is wrong. The lambdas capture nothing, which lets them convert to
    // plain function pointers.
    const struct {
        const char *What;
        uint32_t Frame;
        void (*Damage)(std::string &movie, uint32_t start, uint32_t end);
        const char *Warning;
    } cases[] = {
        {"video packet zeroed", 5,
         [](std::string &m, uint32_t start, uint32_t end) {
             // A frame of this one-track movie is a 4-byte audio packet size, that many bytes of
             // audio, then the video packet up to the frame's end. The size is read first so that
             // the loop zeroes video alone.
             const uint32_t audio = Le32(m, start);
             for (uint32_t i = start + 4 + audio; i < end; ++i) m[i] = 0;
         },
         "frame 5: damaged video packet ("},
        {"luma size word a word too large", 7,
         [](std::string &m, uint32_t start, uint32_t) {
             const uint32_t at = start + 4 + Le32(m, start);
             // Adding 4 bytes makes the first size in the video packet exactly one 32-bit word too
             // large, a much smaller error than zeroing the packet.
             const uint32_t v = Le32(m, at) + 4;
             std::memcpy(&m[at], &v, 4);
         },
         "frame 7: damaged video packet ("},
        {"audio packet size past the frame", 1,
         [](std::string &m, uint32_t start, uint32_t) {
             // The size is larger than any frame of this movie, so a reader that trusts it would
             // run far past the frame's end.
             const uint32_t v = 0x7FFFFFFF;
             std::memcpy(&m[start], &v, 4);
         },
         "frame 1: damaged audio packet (read past the packet)"},
        {"audio blocks cut short", 1,
         [](std::string &m, uint32_t start, uint32_t) {
             // DecodedBytes asks for more than the blocks hold.
             const uint32_t v = Le32(m, start + 4) * 4;
             // The first word of the audio packet is its decoded size. The packet size before it
             // stays as it was, so the blocks run out before the quadrupled amount is reached.
             std::memcpy(&m[start + 4], &v, 4);
         },
         "frame 1: damaged audio packet (read past the packet)"},
    };
    for (const auto &c : cases) {
        std::string movie = original;
        const auto [start, end] = FrameRange(movie, c.Frame);
        c.Damage(movie, start, end);
        const std::string path = TempPath("damaged.vlk"), out = TempPath("damaged.y4m");
        WriteFile(path, movie);
        const ToolRun r =
            Invoke("velkdec", Quote(path) + " -o " + Quote(out) + " --audio /dev/null");
        EXPECT_EQ(r.Status, 2) << c.What << ": " << r.Err;
        // The video warnings are matched only up to the opening bracket, which leaves the exact
        // reason free. The audio warnings include it.
        EXPECT_NE(r.Err.find(std::string("velkdec: ") + c.Warning), std::string::npos)
            << c.What << ": " << r.Err;
        EXPECT_NE(r.Err.find("damaged\n"), std::string::npos)
            << "the summary counts them: " << r.Err;
        EXPECT_EQ(FramesIn(ReadFile(out)), frames) << c.What;
    }
}

TEST(Damage, UnreadableFilesNameTheirCause) {
    const std::string movie = ReadFile(SmallMovie());
    const std::string dir = TempPath("a_folder"), header = TempPath("header_only.vlk"),
                      empty = TempPath("empty.vlk"), text = TempPath("text.vlk"),
                      tables = TempPath("half_index.vlk"),
                      shortHeader = TempPath("short_header.vlk");
    std::filesystem::create_directories(dir);
    WriteFile(header, movie.substr(0, 44));
    WriteFile(empty, std::string());
    // With 100 bytes the file is longer than the 44-byte header, so the complaint has to be about
    // its content and not its length.
    WriteFile(text, std::string(100, 'x'));
    // 60 bytes hold the header, the 12-byte track table and the first index entry. The full tables
    // end at 44 + 12 + 21 * 4 = 140, the number expected in the message.
    WriteFile(tables, movie.substr(0, 60));
    WriteFile(shortHeader, movie.substr(0, 20));
    const struct {
        std::string Args, Message;
    } cases[] = {
        {Quote(dir), dir + ": is a directory"},
        {Quote(header), header + ": file ends after the header"},
        {Quote(empty), empty + ": file is empty"},
        {Quote(text), text + ": Not a Velk file."},
        {Quote(shortHeader), shortHeader + ": file ends inside the header (20 of 44 bytes)"},
        {Quote(tables),
         tables + ": file ends inside the track tables and frame index (60 of 140 bytes)"},
        {"--offset 999999 " + Quote(SmallMovie()),
         SmallMovie() + ": offset beyond the end of the file"},
        {Quote(TempPath("missing.vlk")),
         TempPath("missing.vlk") + ": Error opening file.: No such file or directory"},
        {"- </dev/null", "standard input: file is empty"},
    };
    for (const char *tool : {"velkinfo", "velkdec"})
        for (const auto &c : cases) {
            // The output is appended after the case's arguments. This also works for "-
            // </dev/null", since the shell accepts a redirection before further arguments.
            const std::string extra = std::string(tool) == "velkdec" ? " -o /dev/null" : "";
            const ToolRun r = Invoke(tool, c.Args + extra);
            EXPECT_EQ(r.Status, 1) << tool << " " << c.Args;
            // The whole error text is compared, so a second message or an added warning fails the
            // test too.
            EXPECT_EQ(r.Err, std::string(tool) + ": " + c.Message + "\n") << tool << " " << c.Args;
        }
}

TEST(Damage, DamagedIndexIsReported) {
    const std::string original = ReadFile(SmallMovie());
    const uint32_t frames = Le32(original, 8);
    // first is the byte just after the index, where frame 1 has to start. For 20 frames and one
    // track it is 56 + 4 * 21 = 140.
    const size_t index = 44 + 12 * size_t(Le32(original, 40)), first = index + 4 * (frames + 1);
    const struct {
        size_t Entry;
        int32_t Move;
        std::string Fault;
    } cases[] = {
        {0, 2,
         "frame 1 starts at " + std::to_string(first + 2) + ", not after the index at " +
             std::to_string(first)},
        {frames, -2,
         "the frames end at " + std::to_string(original.size() - 2) +
             ", not at the end of the stream at " + std::to_string(original.size())},
    };
    for (const auto &c : cases) {
        std::string movie = original;
        // Converting -2 to unsigned wraps, and the addition wraps back, so the entry drops by 2.
        // Both moves are even and leave the entry's low bit as it was.
        const uint32_t entry = Le32(movie, index + 4 * c.Entry) + uint32_t(c.Move);
        std::memcpy(&movie[index + 4 * c.Entry], &entry, 4);
        const std::string path = TempPath("index.vlk");
        WriteFile(path, movie);
        const ToolRun r = Invoke("velkinfo", Quote(path));
        EXPECT_EQ(r.Status, 2) << c.Fault;
        EXPECT_EQ(r.Err, "velkinfo: " + path + ": damaged index: " + c.Fault + "\n");
    }
}

} // namespace
} // namespace velk::testtools

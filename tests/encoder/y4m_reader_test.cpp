// Y4M input: header validation, chroma conversion down to 4:2:0, frame ends.
#include "encoder/input/y4m_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace velk {
namespace {

// Reads a Y4M held in memory through a temporary stream.
struct MemoryY4m {
    explicit MemoryY4m(const std::string &bytes) {
        file = tmpfile();
        fwrite(bytes.data(), 1, bytes.size(), file);
        // Moves back to the start, and is also what allows a stream just written to be read.
        rewind(file);
    }
    // Closing a tmpfile stream deletes it too. The tests declare this object before the reader, so
    // the stream outlives the reader.
    ~MemoryY4m() { fclose(file); }
    FILE *file;
};

TEST(Y4mReader, RejectsBadHeaders) {
    const struct {
        const char *Header;
        const char *Message;
    } cases[] = {
        {"YUV4MPEG W4 H4\n", "not a YUV4MPEG2"},
        {"YUV4MPEG2 W0 H4\n", "bad width"},
        {"YUV4MPEG2 W4 H-1\n", "bad height"},
        {"YUV4MPEG2 W4\n", "lacks width or height"},
        {"YUV4MPEG2 W4 H4 F30:0\n", "bad frame rate"},
        {"YUV4MPEG2 W4 H4 C420p10\n", "unsupported Y4M colour space"},
        {"YUV4MPEG2 W4 H4 Q1\n", "unknown Y4M header field"},
        {"YUV4MPEG2 W5000 H4\n", "larger than"},
        {"YUV4MPEG2 W4 H4", "not a YUV4MPEG2"}, // no end of line
    };
    for (const auto &c : cases) {
        MemoryY4m m(c.Header);
        Y4mReader reader;
        std::string error;
        EXPECT_FALSE(reader.Attach(m.file, &error)) << c.Header;
        // The fragment ties each refusal to its own cause; a header that failed for another reason
        // would be caught here.
        EXPECT_NE(error.find(c.Message), std::string::npos) << c.Header << " gave: " << error;
    }
}

TEST(Y4mReader, ReadsFramesAndStopsCleanly) {
    // Interlacing, aspect and X fields must be accepted along the way. For a 3x2 picture, 4:2:0
    // chroma rounds up to 2x1, so a frame is 6 + 2 + 2 = 10 bytes.
    std::string bytes = "YUV4MPEG2 W3 H2 F25:1 Ip A1:1 C420jpeg XTEST\n";
    for (int f = 0; f < 2; ++f) {
        // The second marker carries a parameter, which has to be skipped up to the newline before
        // the pixels start.
        bytes += f ? "FRAME Ixyz\n" : "FRAME\n";
        for (int i = 0; i < 6; ++i) bytes += char(10 * f + i);
        bytes += "\x50\x60\x70\x80"; // U: 2x1, V: 2x1
    }
    MemoryY4m m(bytes);
    Y4mReader reader;
    std::string error;
    ASSERT_TRUE(reader.Attach(m.file, &error)) << error;
    EXPECT_EQ(reader.Info().FpsNumerator, 25u);
    Picture p;
    ASSERT_EQ(reader.ReadFrame(p, &error), 1);
    // Reads into the same picture, so the checks below see the second frame: its Y[5] is 10 * 1 +
    // 5 = 15.
    ASSERT_EQ(reader.ReadFrame(p, &error), 1);
    EXPECT_EQ(p.Y[5], 15);
    EXPECT_EQ(p.U[1], 0x60);
    EXPECT_EQ(p.V[0], 0x70);
    // 0 means the stream ended exactly between frames, as opposed to 1 for a frame and -1 for an
    // error.
    EXPECT_EQ(reader.ReadFrame(p, &error), 0);
}

TEST(Y4mReader, ReportsTruncatedAndDamagedFrames) {
    const std::string header = "YUV4MPEG2 W4 H2 C420\n";
    // 4x2 luma is 8 bytes and each chroma plane is 2x1, giving 12 bytes after the marker.
    const std::string frame = "FRAME\n" + std::string(8 + 2 + 2, 'x');
    // In turn: the pixels stop short, the marker is misspelt, and the marker itself is cut off.
    for (const std::string &bad :
         {header + frame + "FRAME\nxx", header + "FRAMX\n" + std::string(12, 'x'),
          header + frame + "FRA"}) {
        MemoryY4m m(bad);
        Y4mReader reader;
        std::string error;
        ASSERT_TRUE(reader.Attach(m.file, &error));
        Picture p;
        int got;
        // Skips the intact frames that come before the damage in two of the inputs; the loop ends
        // on 0 or -1.
        while ((got = reader.ReadFrame(p, &error)) == 1) {
        }
        EXPECT_EQ(got, -1);
        EXPECT_NE(error.find("frame"), std::string::npos) << error;
    }
}

TEST(Y4mReader, ConvertsChromaDownTo420) {
    // 3x2 luma; 4:4:4 chroma averaged over 2x2 (the odd column alone), 4:2:2
    // over vertical pairs, mono gets 128.
    struct Case {
        const char *Tag;
        std::string Chroma; // U then V
        uint8_t WantU0, WantU1;
    };
    // U for 4:4:4 is 10 20 30 over 40 50 60, so the first result is 122 / 4 = 30 and the lone
    // column gives 91 / 2 = 45. For 4:2:2 the pairs give 41 / 2 = 20 and 61 / 2 = 30. V is filled
    // with 1s, so mixing it into U would show.
    const Case cases[] = {
        {"C444", std::string("\x0a\x14\x1e\x28\x32\x3c") + std::string(6, '\x01'),
         (10 + 20 + 40 + 50 + 2) / 4, (30 + 60 + 1) / 2},
        {"C422", std::string("\x0a\x14\x1e\x28") + std::string(4, '\x01'), (10 + 30 + 1) / 2,
         (20 + 40 + 1) / 2},
        {"Cmono", "", 128, 128},
    };
    for (const Case &c : cases) {
        MemoryY4m m(std::string("YUV4MPEG2 W3 H2 ") + c.Tag + "\nFRAME\n" + std::string(6, 'y') +
                    c.Chroma);
        Y4mReader reader;
        std::string error;
        ASSERT_TRUE(reader.Attach(m.file, &error)) << error;
        Picture p;
        ASSERT_EQ(reader.ReadFrame(p, &error), 1) << c.Tag << ": " << error;
        ASSERT_EQ(p.U.size(), 2u);
        EXPECT_EQ(p.U[0], c.WantU0) << c.Tag;
        EXPECT_EQ(p.U[1], c.WantU1) << c.Tag;
        EXPECT_EQ(p.Y[0], 'y');
    }
}

// A bare integer gets denominator 1. Zero on either side, a missing half, a sign or letters are
// refused.
TEST(Y4mReader, ParsesRationals) {
    uint32_t n, d;
    EXPECT_TRUE(ParseRational("30000/1001", &n, &d));
    EXPECT_EQ(n, 30000u);
    EXPECT_EQ(d, 1001u);
    EXPECT_TRUE(ParseRational("25", &n, &d));
    EXPECT_EQ(d, 1u);
    for (const char *bad : {"", "0/1", "1/0", "a/b", "1/", "/2", "-3"})
        EXPECT_FALSE(ParseRational(bad, &n, &d)) << bad;
}

} // namespace
} // namespace velk

// A movie written to its file as it is made is byte for byte the movie
// written at the end: packets in place with the head last where the frame
// count was known ahead, all again where it was not; the file is cut to size.
#include "encoder/encoder.h"
#include "encoder/movie_output.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace velk {
namespace {

std::string ReadAll(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// An fd on path, holding more than any movie here, to show the cut.
int OpenOverLongerFile(const std::string &path) {
    const std::string junk(1 << 20, 'x');
    std::ofstream(path, std::ios::binary) << junk;
    return open(path.c_str(), O_WRONLY);
}

std::span<const uint8_t> Bytes(const std::string &s) {
    return {reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

TEST(MovieOutput, PacketsInPlaceOrAllAgain) {
    const std::string path = test::TempPath("output.bin");
    const std::string head = "HEAD-HEAD-", a = "packet-a", b = "packet-bb";
    struct Case {
        uint64_t packetsAt; // what the output expected
        std::string head;   // what the movie's head came to
    } cases[] = {
        {10, head},          // as expected: the head alone goes last
        {14, head},          // more frames were expected
        {10, head + "more"}, // fewer: the packets must move up
        {0, head},           // no count: everything at the end
    };
    for (const Case &c : cases) {
        const int fd = OpenOverLongerFile(path);
        ASSERT_GE(fd, 0);
        {
            MovieOutput out(fd, c.packetsAt);
            out.Add(Bytes(a));
            out.Add(Bytes(b));
            const std::span<const uint8_t> movie[] = {Bytes(c.head), Bytes(a), Bytes(b)};
            std::string error;
            ASSERT_TRUE(out.Finish(movie, c.head.size(), &error)) << error;
        }
        close(fd);
        EXPECT_EQ(ReadAll(path), c.head + a + b) << "expected at " << c.packetsAt;
    }
    remove(path.c_str());
}

TEST(MovieOutput, AWriteErrorIsReported) {
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string head = "HEAD", packet = "packet";
    for (uint64_t packetsAt : {uint64_t(4), uint64_t(0)}) {
        MovieOutput out(fd, packetsAt);
        out.Add(Bytes(packet));
        const std::span<const uint8_t> movie[] = {Bytes(head), Bytes(packet)};
        std::string error;
        EXPECT_FALSE(out.Finish(movie, head.size(), &error)) << "expected at " << packetsAt;
        // the writes' own error, not one of the cut that follows
        EXPECT_EQ(error, std::strerror(ENOSPC)) << "expected at " << packetsAt;
    }
    close(fd);
}

TEST(MovieOutput, EncoderWritesTheSameMovieAsItIsMade) {
    const std::string reference = test::TempPath("whole.vlk"), made = test::TempPath("made.vlk"),
                      y4m = test::TempPath("params.y4m");
    // 8x8 frames whose headers carry parameters, so that counting frames
    // from the file's size finds more than there are.
    {
        std::ofstream f(y4m, std::ios::binary);
        f << "YUV4MPEG2 W8 H8 F30:1 C420jpeg\n";
        for (int i = 0; i < 6; ++i)
            f << "FRAME Xa-long-frame-parameter-that-pads-the-header\n"
              << std::string(96, char(16 + 30 * i));
    }
    EncoderOptions pattern;
    pattern.TestPattern = true;
    pattern.PatternWidth = 96;
    pattern.PatternHeight = 64;
    pattern.PatternFrames = 12;
    pattern.Threads = 3;
    EncoderOptions file = pattern;
    file.TestPattern = false;
    file.PatternTone = false;
    file.Input = y4m;
    for (const EncoderOptions &base : {pattern, file}) {
        EncoderOptions whole = base, progressive = base;
        whole.Output = reference;
        std::string error;
        ASSERT_TRUE(EncodeMovie(whole, nullptr, &error)) << error;
        progressive.Output = made;
        progressive.OutputFile = OpenOverLongerFile(made);
        ASSERT_GE(progressive.OutputFile, 0);
        ASSERT_TRUE(EncodeMovie(progressive, nullptr, &error)) << error;
        close(progressive.OutputFile);
        const std::string expected = ReadAll(reference);
        ASSERT_GT(expected.size(), 100u);
        EXPECT_EQ(ReadAll(made), expected) << (base.TestPattern ? "test pattern" : "y4m");
    }
    for (const std::string &p : {reference, made, y4m}) remove(p.c_str());
}

} // namespace
} // namespace velk

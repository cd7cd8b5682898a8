/* velkdec --png / --rgb / --layout: the raw output is CopyToBuffer's frames,
 * the PNG files are well-formed pictures of the movie's size, and bad
 * options fail with a message. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "encoder/encoder.h"
#include "tool_runner.h"
#include "velk/convert.h"
#include "velk/playback.h"

namespace {

namespace fs = std::filesystem;

// Each test drives the velkdec program as a user would, on a small movie encoded from the built-in
// test pattern, and then inspects the files and error text left in a temporary directory. Raw
// pixels are judged by decoding the same movie in this process and comparing bytes, while PNG
// files are judged by their signature and header fields alone. The fixture must have encoded the
// movie before a test body runs, and err.txt holds the text of the latest run, so it has to be
// read before the next one.
std::vector<uint8_t> ReadFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const fs::path &p) {
    std::vector<uint8_t> bytes = ReadFile(p);
    return std::string(bytes.begin(), bytes.end());
}

// The temporary stream closes at the end of its statement, so the text is completely on disk
// before a caller reads the file back.
int RunVelkdec(const std::string &args, const fs::path &err) {
    std::string text;
    const int rc = velk::testtools::RunTool("velkdec", args, nullptr, &text);
    std::ofstream(err) << text;
    return rc;
}

// PNG stores its integers with the most significant byte first. Bytes 0, 0, 0, 72 give 72.
uint32_t Be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

class VelkdecPng : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = velk::testtools::TempDir();
        movie = (dir / "m.vlk").string();
        velk::EncoderOptions o;
        o.TestPattern = true;
        o.PatternWidth = 36;
        o.PatternHeight = 20;
        o.PatternFrames = 3;
        o.PatternTone = false;
        o.ScaleMode = 3; /* doubled columns: the frames are 72 x 20 */
        o.Threads = 1;
        o.Output = movie;
        std::string error;
        // A fatal failure here makes the framework skip the test body, so no test runs on a movie
        // that was not written.
        ASSERT_TRUE(velk::EncodeMovie(o, nullptr, &error)) << error;
    }
    fs::path dir;
    std::string movie;
};

TEST_F(VelkdecPng, RawFramesAreCopyToBufferOutputAndPngsHaveTheMovieSize) {
    const fs::path raw = dir / "f.raw", png = dir / "png";
    ASSERT_EQ(RunVelkdec("'" + movie + "' --rgb '" + raw.string() + "' --png '" + png.string() +
                             "' --layout bgrx32 --frames 2-3 --quiet",
                         dir / "err.txt"),
              0)
        << ReadText(dir / "err.txt");

    Movie *m = OpenMovie(movie.c_str(), NoThreads);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->Width, 72u);
    std::vector<uint8_t> want, frame(size_t(m->Width) * 4 * m->Height);
    // Decoding starts at frame 1 although only 2 and 3 are compared, because a frame may be
    // predicted from the one before it.
    for (uint32_t f = 1; f <= 3; ++f) {
        ASSERT_EQ(DecodeFrame(m), 0u);
        // The pitch is 72 * 4 = 288 bytes with no padding, so the 20 rows fill the 5760-byte
        // buffer exactly and can be appended as they are.
        CopyToBuffer(m, frame.data(), int32_t(m->Width * 4), m->Height, 0, 0, 0, 0, m->Width,
                     m->Height, SurfaceBgrx32 | CopyAll);
        if (f >= 2) want.insert(want.end(), frame.begin(), frame.end());
        NextFrame(m);
    }
    CloseMovie(m);
    EXPECT_EQ(ReadFile(raw), want);

    // PNG names carry the movie's own frame number, not a count of files written, so the range 2-3
    // must leave number 1 absent.
    EXPECT_FALSE(fs::exists(png / "frame_000001.png"));
    for (const char *name : {"frame_000002.png", "frame_000003.png"}) {
        std::vector<uint8_t> bytes = ReadFile(png / name);
        // The signature takes 8 bytes and the IHDR chunk 25, and the fixed offsets read below all
        // lie within those 33.
        ASSERT_GE(bytes.size(), 33u) << name;
        EXPECT_EQ(0, std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(0, std::memcmp(bytes.data() + 12, "IHDR", 4));
        EXPECT_EQ(Be32(bytes.data() + 16), 72u);
        EXPECT_EQ(Be32(bytes.data() + 20), 20u);
        EXPECT_EQ(bytes[25], 2) << "RGB colour type";
    }
}

TEST_F(VelkdecPng, LayoutsAndErrors) {
    struct Case {
        std::string args;
        int fails;
        const char *message;
    } cases[] = {
        {"--layout Rgba32 --rgb '" + (dir / "a.raw").string() + "'", 0, ""},
        {"--layout 7 --png '" + (dir / "p7").string() + "'", 0, ""},
        {"--layout Yuy2 --rgb '" + (dir / "y.raw").string() + "'", 0, ""},
        {"--layout Yuy2 --png '" + (dir / "py").string() + "'", 1, "Yuy2 is a YUV layout"},
        {"--layout Rgb24 -o '" + (dir / "x.y4m").string() + "'", 1,
         "--layout applies to --png and --rgb"},
        {"--layout Nope --png '" + (dir / "x").string() + "'", 1, "unknown layout"},
        {"--layout 16 --png '" + (dir / "x").string() + "'", 1, "unknown layout"},
        {"--png '" + (dir / "no/such/dir").string() + "'", 1, "No such file"},
    };
    for (const Case &c : cases) {
        const int rc = RunVelkdec("'" + movie + "' --quiet " + c.args, dir / "err.txt");
        const std::string text = ReadText(dir / "err.txt");
        // Only success or failure is compared here, not the exact exit status.
        EXPECT_EQ(rc != 0, c.fails != 0) << c.args << ": " << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.args << ": " << text;
    }
    /* Rgba32 frames carry 4 bytes per pixel, Yuy2 two; no PNG is made of a
     * YUV layout, whose pictures would need a colour conversion. */
    EXPECT_EQ(fs::file_size(dir / "a.raw"), size_t(72) * 20 * 4 * 3);
    EXPECT_EQ(fs::file_size(dir / "y.raw"), size_t(72) * 20 * 2 * 3);
    // A refused layout must not leave an output directory behind either.
    EXPECT_FALSE(fs::exists(dir / "py"));
}

} // namespace

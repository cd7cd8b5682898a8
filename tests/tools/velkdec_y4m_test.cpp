// velkdec end to end: writer-built movies of every revision, with alpha and
// grayscale, decoded to Y4M and compared byte for byte with the expected
// frames; frame ranges; errors and damaged movies.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "encoder/bitstream/movie_writer.h"
#include "tool_runner.h"
#include "velk/version.h"
#include "video/frame_harness.h"

namespace velk {
namespace {

namespace bs = velk::bitstream;

using testtools::ReadFile;
using testtools::TempPath;

// Passing null for stdout makes RunTool add no redirection of its own, so a caller that wants the
// tool's output puts " >file" inside args, as the JSON, --help and --version checks do.
int RunVelkdec(const std::string &args, std::string *err = nullptr) {
    return testtools::RunTool("velkdec", args, nullptr, err);
}

// The movie at path holds every frame, while y4m and alpha hold just the frames from first to last
// that were asked of BuildMovie.
struct Built {
    std::string path;
    std::string y4m, alpha; // expected outputs
};

// A movie of `frames` frames with mixed blocks, and the Y4M streams velkdec
// must write for it (frames first..last).
Built BuildMovie(const std::string &name, bs::VideoFormat f, int frames, uint32_t first = 1,
                 uint32_t last = 0) {
    // The seed comes from the name alone, so a second call with the same name and format writes
    // the same movie again. FrameRangeAndJsonSummary relies on it: it builds "range" three times
    // with different ranges and goes on using the path from the first call.
    std::mt19937 rng(uint32_t(std::hash<std::string>{}(name)));
    bs::MovieInfo info;
    info.Revision = f.Revision;
    info.Width = f.Width;
    info.Height = f.Height;
    info.FrameRateNumerator = 30000;
    info.FrameRateDenominator = 1001;
    info.HeaderFlags = test::HeaderFlagsFor(f);
    bs::MovieWriter writer(info);

    // Two sets of buffers take turns as previous and current picture, because a frame may be built
    // from the one before it. Both start at zero.
    std::vector<uint8_t> planes[2], alpha[2];
    for (int i = 0; i < 2; ++i) {
        planes[i].assign(f.FramePlanesSize(), 0);
        alpha[i].assign(f.AlphaPlaneSize(), 0);
    }
    Built b;
    b.path = TempPath(name + ".vlk");
    // The rate must agree with the 30000/1001 set in info above, since the header is compared byte
    // for byte along with the frames.
    const std::string rate = " F30000:1001 Ip A1:1 ";
    b.y4m = "YUV4MPEG2 W" + std::to_string(f.Width) + " H" + std::to_string(f.Height) + rate +
            "C420jpeg\n";
    b.alpha = "YUV4MPEG2 W" + std::to_string(f.Width) + " H" + std::to_string(f.Height) + rate +
              "Cmono\n";
    // Chroma sizes round up, so a 33x17 picture has 17x9 chroma samples. Rounding down would lose
    // the last column and row of odd sizes.
    const uint32_t cw = (f.Width + 1) / 2, ch = (f.Height + 1) / 2;
    const uint32_t pitch = f.LumaPitch(), cpitch = pitch / 2;
    for (int n = 0; n < frames; ++n) {
        // Frame 1 predicts nothing; scaled sub-types that write nothing are
        // left out, so no output depends on the engine's initial buffers.
        bs::FrameDesc frame = test::RandomFrame(f, rng, [n](std::mt19937 &r, bool fits) {
            // The type lists are drawn from evenly, and 0 stands twice in the second, so it comes
            // up in about 2 of 11 draws. Types 0, 2, 4 and 7 are kept out of the first frame.
            static const uint8_t key[] = {3, 5, 6, 8, 9, 1};
            static const uint8_t any[] = {0, 0, 2, 3, 4, 5, 6, 7, 8, 9, 1};
            uint8_t t = n == 0 ? key[r() % 6] : any[r() % 11];
            // Type 1 is kept just when the callback is told that it fits. Its replacement, 6, is
            // also in the first frame's list, so the swap is valid for every frame.
            return t == 1 && !fits ? uint8_t(6) : t;
        });
        for (bs::PlaneDesc &plane : frame.Planes)
            for (bs::BlockDesc &d : plane.Blocks)
                if (d.Type == bs::BlockScaled) d.SubType = "35689"[rng() % 5] - '0';
        test::NormaliseScaled(frame);
        std::vector<uint8_t> packet;
        EXPECT_TRUE(bs::BuildVideoPacket(f, frame, packet));
        writer.AddFrame(n == 0, packet);

        // Frame n = 0 reads buffer 0 and writes buffer 1, n = 1 reads 1 and writes 0, and so on.
        const int to = (n + 1) % 2;
        bs::ExpectedFrame(f, frame, planes[1 - to].data(), planes[to].data(), alpha[1 - to].data(),
                          alpha[to].data());
        // Frames count from 1 here, and last = 0 means no upper limit. The skip comes after
        // ExpectedFrame because later frames may depend on skipped ones. With first 3 and last 5,
        // the frames n = 2, 3 and 4 are written.
        if (uint32_t(n + 1) < first || (last && uint32_t(n + 1) > last)) continue;
        const uint8_t *y = planes[to].data();
        const uint8_t *c1 = y + size_t(pitch) * f.LumaRows();
        const uint8_t *c2 = c1 + size_t(cpitch) * (f.LumaRows() / 2);
        // Revisions 'f' and 'g' store the blue difference plane first, the later ones the red. Y4M
        // wants blue first, so the two pointers are swapped to suit.
        const bool preH = f.Revision == 'f' || f.Revision == 'g';
        const uint8_t *cb = preH ? c1 : c2, *cr = preH ? c2 : c1;
        b.y4m += "FRAME\n";
        for (uint32_t r = 0; r < f.Height; ++r)
            b.y4m.append(reinterpret_cast<const char *>(y + r * pitch), f.Width);
        for (const uint8_t *c : {cb, cr})
            for (uint32_t r = 0; r < ch; ++r) {
                // A grayscale movie is still expected as 4:2:0, with both chroma planes at the
                // neutral value 128. For 48x32 that is 16 rows of 24 such bytes per plane.
                if (f.Grayscale) {
                    b.y4m.append(cw, char(128));
                } else {
                    b.y4m.append(reinterpret_cast<const char *>(c + r * cpitch), cw);
                }
            }
        b.alpha += "FRAME\n";
        for (uint32_t r = 0; r < f.Height; ++r)
            b.alpha.append(reinterpret_cast<const char *>(alpha[to].data() + r * pitch), f.Width);
    }
    EXPECT_TRUE(writer.WriteFile(b.path.c_str()));
    return b;
}

TEST(Velkdec, WritesY4mForEveryRevisionAlphaAndGrayscale) {
    struct Case {
        char revision;
        bool alpha, gray;
        uint32_t w, h;
    };
    // Each revision appears at least once, one case combines alpha with grayscale, and 33x17 and
    // 57x35 exercise the rounding of odd sizes.
    const Case cases[] = {{'f', false, false, 40, 24}, {'g', true, false, 33, 17},
                          {'h', false, true, 48, 32},  {'i', true, false, 57, 35},
                          {'i', false, true, 16, 16},  {'h', true, true, 24, 40}};
    for (const Case &c : cases) {
        bs::VideoFormat f;
        f.Width = c.w;
        f.Height = c.h;
        f.Revision = c.revision;
        f.Alpha = c.alpha;
        f.Grayscale = c.gray;
        // Revision and flags together differ for each case, so every case has its own files and
        // its own random seed.
        const std::string name =
            std::string("movie_") + c.revision + (c.alpha ? "a" : "") + (c.gray ? "g" : "");
        const Built b = BuildMovie(name, f, 5);
        const std::string out = TempPath(name + ".y4m"), alphaOut = TempPath(name + "_alpha.y4m");
        std::string err;
        const std::string args =
            b.path + " -o " + out + (c.alpha ? " --alpha " + alphaOut : "") + " --quiet";
        ASSERT_EQ(RunVelkdec(args, &err), 0) << name << ": " << err;
        EXPECT_EQ(err, "") << name;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both whole streams.
        EXPECT_TRUE(ReadFile(out) == b.y4m) << name << ": Y4M differs";
        if (c.alpha) {
            EXPECT_TRUE(ReadFile(alphaOut) == b.alpha) << name << ": alpha Y4M differs";
        }
    }
}

TEST(Velkdec, FrameRangeAndJsonSummary) {
    bs::VideoFormat f;
    f.Width = 32;
    f.Height = 24;
    const Built b = BuildMovie("range", f, 7, 3, 5);
    const std::string out = TempPath("range.y4m"), json = TempPath("range.json");
    ASSERT_EQ(RunVelkdec(b.path + " --frames 3-5 --json -o " + out + " >" + json), 0);
    EXPECT_TRUE(ReadFile(out) == b.y4m);
    const nlohmann::json summary = nlohmann::json::parse(ReadFile(json));
    EXPECT_EQ(summary["framesWritten"], 3) << summary;
    EXPECT_EQ(summary["firstFrame"], 3) << summary;
    EXPECT_EQ(summary["damagedFrames"], 0) << summary;
    // Seconds at 30000/1001 fps: frame 3 is shown from 0.0667 s on.
    ASSERT_EQ(RunVelkdec(b.path + " --start 0.07 --duration 0.1 -q -o " + out), 0);
    // At 0.0334 s per frame, 0.07 s falls within frame 3 and 0.1 s is about three frames, so the
    // same frames 3 to 5 are expected, although 0.17 s itself lies just inside frame 6.
    EXPECT_TRUE(ReadFile(out) == b.y4m);
    // Frames past the end are cut to the movie.
    const Built tail = BuildMovie("range", f, 7, 6, 0);
    ASSERT_EQ(RunVelkdec(b.path + " --frames 6-100 -q -o " + out), 0);
    EXPECT_TRUE(ReadFile(out) == tail.y4m);
    // A single number after --frames means that one frame, not everything from it on.
    const Built single = BuildMovie("range", f, 7, 4, 4);
    ASSERT_EQ(RunVelkdec(b.path + " --frames 4 -q -o " + out), 0);
    EXPECT_TRUE(ReadFile(out) == single.y4m);
}

TEST(Velkdec, ErrorsExitWithOneAndAMessage) {
    bs::VideoFormat f;
    f.Width = 16;
    f.Height = 16;
    const Built plain = BuildMovie("plain", f, 2);
    const std::string out = TempPath("err.y4m");
    std::string err;
    const struct {
        std::string args;
        const char *message;
    } cases[] = {
        {TempPath("missing.vlk") + " -o " + out, "Error opening file."},
        {plain.path + " --alpha " + out, "no alpha plane"},
        {plain.path, "no output"},
        {plain.path + " -o " + out + " --frames 5-2", "bad frame range"},
        {plain.path + " -o " + out + " --frames 9-", "starts after the last frame"},
        {plain.path + " -o /nonexistent/dir/x.y4m", "/nonexistent/dir/x.y4m"},
        {plain.path + " -o " + out + " --bogus", "unknown option"},
        {"-o " + out, "no movie"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(RunVelkdec(c.args, &err), 1) << c.args;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.args << " -> " << err;
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool opens it.
    std::ofstream(TempPath("notvelk.vlk")) << std::string(100, 'x');
    EXPECT_EQ(RunVelkdec(TempPath("notvelk.vlk") + " -o " + out, &err), 1);
    EXPECT_NE(err.find("Not a Velk file."), std::string::npos) << err;

    EXPECT_EQ(RunVelkdec("--help >" + TempPath("help.txt")), 0);
    EXPECT_NE(ReadFile(TempPath("help.txt")).find("--frames"), std::string::npos);
    EXPECT_EQ(RunVelkdec("--version >" + TempPath("version.txt")), 0);
    EXPECT_NE(ReadFile(TempPath("version.txt")).find(VELK_VERSION_STRING), std::string::npos);
}

TEST(Velkdec, DamagedMoviesNeverCrashIt) {
    bs::VideoFormat f;
    f.Width = 40;
    f.Height = 32;
    f.Alpha = true;
    const Built b = BuildMovie("damaged", f, 4);
    const std::string original = ReadFile(b.path);
    // A fixed seed makes the damage repeatable, so the number in a failure message identifies the
    // same edits on the next run with the same movie.
    std::mt19937 rng(1);
    const std::string path = TempPath("damaged_copy.vlk"), out = TempPath("damaged.y4m");
    for (int n = 0; n < 24; ++n) {
        std::string bytes = original;
        // Cuts to between 44 and size - 1 bytes, so the first 44 bytes stay and at least one byte
        // is lost.
        if (n % 3 == 0) bytes.resize(44 + rng() % (bytes.size() - 44)); // truncated
        for (int flips = 0; flips < 1 + n; ++flips) {
            // Past the header and index mostly, sometimes anywhere.
            const size_t at = n % 4 == 3 ? rng() % bytes.size() : 64 + rng() % (bytes.size() - 64);
            bytes[at] = char(bytes[at] ^ (1 << (rng() % 8)));
        }
        std::ofstream(path, std::ios::binary) << bytes;
        const int rc = RunVelkdec(path + " -q -o " + out + " --alpha " + TempPath("damaged_a.y4m"));
        // A crash shows up as -1 or as the shell's 128 plus the signal number, such as 139 for a
        // segmentation fault, and both fall outside the three accepted codes.
        EXPECT_TRUE(rc == 0 || rc == 1 || rc == 2) << "damage " << n << " rc " << rc;
        // Flipped bits alone may still give a movie that decodes with status 0, so a nonzero
        // status is demanded just for the shortened copies.
        if (n % 3 == 0) {
            EXPECT_NE(rc, 0) << "a truncated movie is reported, damage " << n;
        }
    }
}

} // namespace
} // namespace velk

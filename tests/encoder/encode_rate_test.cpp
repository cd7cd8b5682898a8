// Rate control: an average bit rate is met where the content allows it, and
// a peak rate caps every one-second window of frame packets.
#include "encoder/encoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace velk {
namespace {

std::vector<uint32_t> FramePacketSizes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    const std::string m = s.str();
    auto le32 = [&](size_t at) {
        return uint8_t(m[at]) | uint8_t(m[at + 1]) << 8 | uint8_t(m[at + 2]) << 16 | uint32_t(uint8_t(m[at + 3])) << 24;
    };
    const uint32_t frames = le32(8), tracks = le32(40);
    const size_t index = 44 + 12 * size_t(tracks);
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < frames; ++i)
        sizes.push_back((le32(index + 4 * (i + 1)) & ~1u) - (le32(index + 4 * i) & ~1u));
    return sizes;
}

class EncodeRate : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = "/tmp/velk_rate_" + std::to_string(getpid()) + ".vlk";
        o_.TestPattern = true;
        o_.PatternWidth = 160;
        o_.PatternHeight = 120;
        o_.PatternFrames = 90;
        o_.Output = path_;
        o_.Threads = 4;
    }
    void TearDown() override { remove(path_.c_str()); }
    EncoderOptions o_;
    std::string path_;
};

TEST_F(EncodeRate, AverageBitrateIsMet)
{
    for (uint32_t kbps : {100u, 200u}) {
        o_.BitrateKbps = kbps;
        EncodeSummary s;
        std::string error;
        ASSERT_TRUE(EncodeMovie(o_, &s, &error)) << error;
        const double target = kbps * 1000.0 / 8 * s.Frames / s.FramesPerSecond;
        EXPECT_NEAR(double(s.VideoBytes), target, 0.2 * target) << kbps << " kbit/s";
    }
}

TEST_F(EncodeRate, PeakRateCapsEveryOneSecondWindow)
{
    o_.Quality = 100;
    o_.MaxRateKbps = 300;
    EncodeSummary s;
    std::string error;
    ASSERT_TRUE(EncodeMovie(o_, &s, &error)) << error;
    const std::vector<uint32_t> sizes = FramePacketSizes(path_);
    ASSERT_EQ(sizes.size(), 90u);
    const uint32_t window = 30, cap = 300 * 1000 / 8;
    uint64_t sum = 0, uncapped = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        sum += sizes[i];
        if (i >= window)
            sum -= sizes[i - window];
        EXPECT_LE(sum, cap + 64) << "window ending at frame " << i + 1; // index padding
    }
    // Without the cap the same clip is larger than that.
    o_.MaxRateKbps = 0;
    ASSERT_TRUE(EncodeMovie(o_, &s, &error)) << error;
    for (uint32_t v : FramePacketSizes(path_))
        uncapped += v;
    EXPECT_GT(uncapped, 3 * uint64_t(cap));
}

} // namespace
} // namespace velk

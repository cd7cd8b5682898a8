// Rate control: an average bit rate is met where the content allows it, and
// a peak rate caps every one-second window of frame packets.
#include "encoder/encoder.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace velk {
namespace {

std::vector<uint32_t> FramePacketSizes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    const std::string m = s.str();
    auto le32 = [&](size_t at) {
        return uint8_t(m[at]) | uint8_t(m[at + 1]) << 8 | uint8_t(m[at + 2]) << 16 |
               uint32_t(uint8_t(m[at + 3])) << 24;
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
    void SetUp() override {
        path_ = velk::test::TempPath("rate.vlk");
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

TEST_F(EncodeRate, AverageBitrateIsMetInOneAndTwoPasses) {
    const std::string stats = path_ + ".stats";
    for (uint32_t kbps : {100u, 150u, 220u}) { // this clip spends at most about 280
        o_.BitrateKbps = kbps;
        const double target = kbps * 1000.0 / 8 * 90 / 30;
        EncodeSummary one, two;
        std::string error;
        ASSERT_TRUE(EncodeMovie(o_, &one, &error)) << error;
        EXPECT_NEAR(double(one.VideoBytes) / target, 1.0, 0.05) << kbps << " kbit/s, one pass";

        EncoderOptions first = o_;
        first.Pass = 1;
        first.StatsPath = stats;
        first.Output.clear(); // the first pass writes only the statistics
        ASSERT_TRUE(EncodeMovie(first, nullptr, &error)) << error;
        EncoderOptions second = first;
        second.Pass = 2;
        second.Output = path_;
        ASSERT_TRUE(EncodeMovie(second, &two, &error)) << error;
        EXPECT_NEAR(double(two.VideoBytes) / target, 1.0, 0.05) << kbps << " kbit/s, two passes";
        // Knowing the whole movie never costs quality at the same size.
        EXPECT_GT(two.Planes[0].Psnr(), one.Planes[0].Psnr() - 0.3) << kbps << " kbit/s";
    }
    // Statistics of another movie are refused.
    EncoderOptions other = o_;
    other.PatternWidth = 176;
    other.Pass = 2;
    other.StatsPath = stats;
    std::string error;
    EXPECT_FALSE(EncodeMovie(other, nullptr, &error));
    EXPECT_NE(error.find("statistics are of another movie"), std::string::npos) << error;
    remove(stats.c_str());
}

TEST_F(EncodeRate, PeakRateCapsEveryOneSecondWindow) {
    o_.Quality = 100;
    o_.MaxRateKbps = 300;
    EncodeSummary s;
    std::string error;
    ASSERT_TRUE(EncodeMovie(o_, &s, &error)) << error;
    const std::vector<uint32_t> sizes = FramePacketSizes(path_);
    ASSERT_EQ(sizes.size(), 90u);
    const uint32_t window = 30, cap = 300 * 1000 / 8;
    uint64_t sum = 0, uncapped = 0, peak = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        sum += sizes[i];
        if (i >= window) sum -= sizes[i - window];
        EXPECT_LE(sum, cap + 64) << "window ending at frame " << i + 1; // index padding
        peak = std::max(peak, sum);
    }
    // The summary's peak is that window, each frame counted with at most
    // one byte of padding.
    EXPECT_GE(s.PeakKbps, double(peak) * 8 / 1000 - 0.1);
    EXPECT_LE(s.PeakKbps, double(peak + window) * 8 / 1000 + 0.1);
    // Without the cap the same clip is larger than that.
    o_.MaxRateKbps = 0;
    ASSERT_TRUE(EncodeMovie(o_, &s, &error)) << error;
    for (uint32_t v : FramePacketSizes(path_)) uncapped += v;
    EXPECT_GT(uncapped, 3 * uint64_t(cap));
}

} // namespace
} // namespace velk

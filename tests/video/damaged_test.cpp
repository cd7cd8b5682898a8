// Damaged packets: random bytes, truncations, bit flips, huge counts and
// size words pointing anywhere. The decoder must stay inside every buffer
// (guard bytes around each, and ASan in CI) and decode deterministically.
#include <gtest/gtest.h>

#include <cstring>

#include "frame_harness.h"

namespace velk {
namespace {

namespace bs = velk::bitstream;

constexpr size_t Guard = 64;
constexpr uint8_t GuardByte = 0x5A;

// A buffer with guard bytes on both sides.
struct Guarded {
    std::vector<uint8_t> bytes;
    size_t size;
    explicit Guarded(size_t n, uint8_t fill = 0) : bytes(n + 2 * Guard, GuardByte), size(n) {
        std::memset(data(), fill, n);
    }
    uint8_t *data() { return bytes.data() + Guard; }
    bool Intact() const {
        for (size_t i = 0; i < Guard; ++i)
            if (bytes[i] != GuardByte || bytes[Guard + size + i] != GuardByte) return false;
        return true;
    }
};

struct Movie {
    uint32_t width, height, pitch, rows;
    Guarded planes[2], alpha[2], map;
    std::vector<Guarded> bundles;
    uint8_t *pointers[9];

    Movie(uint32_t w, uint32_t h)
        : width(w), height(h), pitch((w + 15) & ~15u), rows((h + 15) & ~15u),
          planes{Guarded(size_t(pitch) * rows * 3 / 2, 1), Guarded(size_t(pitch) * rows * 3 / 2, 2)},
          alpha{Guarded(size_t(pitch) * rows, 3), Guarded(size_t(pitch) * rows, 4)},
          map(size_t(pitch / 16) * (rows / 16)) {
        for (uint32_t k = 0; k < 9; ++k) bundles.emplace_back(BundleBufferBytes(BundleKind(k), pitch));
        for (uint32_t k = 0; k < 9; ++k) pointers[k] = bundles[k].data();
    }
    void Decode(const uint8_t *packet, size_t size, uint32_t flags, uint32_t headerFlags) {
        DecodeVideoFrame(pitch, width, height, planes[1].data(), planes[0].data(), alpha[1].data(),
                         alpha[0].data(), map.data(), rows, packet, uint32_t(size), 0, pointers, flags,
                         headerFlags);
    }
    void ExpectIntact(const std::string &what) const {
        for (const Guarded &g : planes) ASSERT_TRUE(g.Intact()) << what;
        for (const Guarded &g : alpha) ASSERT_TRUE(g.Intact()) << what;
        ASSERT_TRUE(map.Intact()) << what;
        for (const Guarded &g : bundles) ASSERT_TRUE(g.Intact()) << what;
        for (size_t i = 0; i < map.size; ++i) ASSERT_LE(map.bytes[Guard + i], 1) << what;
    }
};

// Decodes the packet twice from identical buffers: the results must agree
// and every guard must hold. The packet is copied to an exact-size block so
// ASan sees any read past it.
void DecodeDamaged(uint32_t w, uint32_t h, const std::vector<uint8_t> &packet, uint32_t flags,
                   uint32_t headerFlags, const std::string &what) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[packet.size() ? packet.size() : 1]);
    if (!packet.empty()) std::memcpy(exact.get(), packet.data(), packet.size());
    Movie a(w, h), b(w, h);
    a.Decode(exact.get(), packet.size(), flags, headerFlags);
    b.Decode(exact.get(), packet.size(), flags, headerFlags);
    a.ExpectIntact(what);
    ASSERT_EQ(a.planes[1].bytes, b.planes[1].bytes) << what;
    ASSERT_EQ(a.alpha[1].bytes, b.alpha[1].bytes) << what;
    ASSERT_EQ(a.map.bytes, b.map.bytes) << what;
}

const uint32_t FlagSets[][2] = {
    {0, 0},
    {RevisionPreI, 0},
    {WantAlpha, HeaderFlagAlpha},
    {RevisionPreI | RevisionPreH | WantAlpha, HeaderFlagAlpha},
    {Grayscale, HeaderFlagGrayscale},
};

TEST(DamagedPackets, RandomBytes) {
    std::mt19937 rng(99);
    for (int n = 0; n < 300; ++n) {
        const uint32_t w = 1 + rng() % 96, h = 1 + rng() % 64;
        std::vector<uint8_t> packet(rng() % 3000);
        // Mostly small values so that counts and types look plausible.
        for (uint8_t &b : packet) b = rng() % 2 ? uint8_t(rng() & rng()) : uint8_t(rng());
        const auto &flags = FlagSets[n % 5];
        DecodeDamaged(w, h, packet, flags[0], flags[1], "random " + std::to_string(n));
        if (HasFatalFailure()) return;
    }
}

TEST(DamagedPackets, AllOnesAndHugeSizeWords) {
    for (uint8_t fill : {uint8_t(0xFF), uint8_t(0x00), uint8_t(0x11), uint8_t(0xF0)}) {
        std::vector<uint8_t> packet(600, fill);
        for (const auto &flags : FlagSets) DecodeDamaged(64, 40, packet, flags[0], flags[1], "fill");
    }
    // Size words far past the packet (and ones that wrap an offset).
    for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFCu, 0x80000000u, 5u, 0u}) {
        std::vector<uint8_t> packet(64, 0);
        std::memcpy(packet.data(), &size, 4);
        std::memcpy(packet.data() + 8, &size, 4);
        DecodeDamaged(32, 32, packet, WantAlpha, HeaderFlagAlpha, "alpha size word");
        DecodeDamaged(32, 32, packet, 0, 0, "luma size word");
    }
    DecodeDamaged(32, 32, {}, 0, HeaderFlagAlpha, "empty packet");
    DecodeVideoFrame(16, 16, 16, nullptr, nullptr, nullptr, nullptr, nullptr, 16, nullptr, 0, 0,
                     nullptr, 0, 0); // nothing to decode into: returns
}

// A valid frame full of every block type, then damaged.
std::vector<uint8_t> ValidPacket(const bs::VideoFormat &f, std::mt19937 &rng) {
    bs::FrameDesc frame = bs::MakeFrame(f);
    for (int p = 0; p < 4; ++p) {
        if (p == bs::PlaneAlpha && !f.Alpha) continue;
        bs::PlaneDesc &plane = frame.Planes[p];
        const bs::PlaneContext ctx = bs::PlaneContextFor(f, p);
        for (uint32_t j = 0; j < plane.Rows(); ++j)
            for (uint32_t k = 0; k < plane.Columns(); ++k)
                plane.At(k, j) = test::RandomBlock(rng, uint8_t(2 + rng() % 8), k, j, ctx.Pitch,
                                                   ctx.AllocatedRows, f.PreI());
    }
    std::vector<uint8_t> packet;
    EXPECT_TRUE(bs::BuildVideoPacket(f, frame, packet));
    return packet;
}

TEST(DamagedPackets, TruncatedAndBitFlipped) {
    std::mt19937 rng(17);
    for (char revision : {'h', 'i'}) {
        bs::VideoFormat f;
        f.Width = 72;
        f.Height = 40;
        f.Revision = revision;
        f.Alpha = true;
        const uint32_t flags = test::OpenFlagsFor(f, true);
        const std::vector<uint8_t> packet = ValidPacket(f, rng);
        ASSERT_GT(packet.size(), 100u);
        for (size_t cut = 0; cut < packet.size(); cut += 1 + packet.size() / 97) {
            DecodeDamaged(f.Width, f.Height, {packet.begin(), packet.begin() + long(cut)}, flags,
                          HeaderFlagAlpha, "cut at " + std::to_string(cut));
            if (HasFatalFailure()) return;
        }
        for (int n = 0; n < 150; ++n) {
            std::vector<uint8_t> damaged = packet;
            for (int flips = 1 + rng() % 4; flips > 0; --flips)
                damaged[rng() % damaged.size()] ^= uint8_t(1u << (rng() % 8));
            DecodeDamaged(f.Width, f.Height, damaged, flags, HeaderFlagAlpha, "flip " + std::to_string(n));
            if (HasFatalFailure()) return;
        }
    }
}

// Geometry the caller got wrong (pitch or rows too small for the size) is
// cut to the planes that were given.
TEST(DamagedPackets, InconsistentGeometryStaysInsideThePlanes) {
    std::mt19937 rng(3);
    bs::VideoFormat f;
    f.Width = 64;
    f.Height = 64;
    const std::vector<uint8_t> packet = ValidPacket(f, rng);
    Movie m(32, 32);
    m.width = 64;
    m.height = 64;
    m.Decode(packet.data(), packet.size(), 0, 0);
    m.ExpectIntact("small planes");
}

} // namespace
} // namespace velk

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
        : width(w), height(h), pitch((w + 15) & ~15u),
          rows((h + 15) & ~15u), planes{Guarded(size_t(pitch) * rows * 3 / 2, 1),
                                        Guarded(size_t(pitch) * rows * 3 / 2, 2)},
          alpha{Guarded(size_t(pitch) * rows, 3), Guarded(size_t(pitch) * rows, 4)},
          map(size_t(pitch / 16) * (rows / 16)) {
        for (uint32_t k = 0; k < 9; ++k)
            bundles.emplace_back(BundleBufferBytes(BundleKind(k), pitch));
        for (uint32_t k = 0; k < 9; ++k) pointers[k] = bundles[k].data();
    }
    uint32_t Decode(const uint8_t *packet, size_t size, uint32_t flags, uint32_t headerFlags) {
        return DecodeVideoFrame({.LumaPitch = pitch,
                                 .LumaRows = rows,
                                 .Width = width,
                                 .Height = height,
                                 .NewPlanes = planes[1].data(),
                                 .PreviousPlanes = planes[0].data(),
                                 .NewAlpha = alpha[1].data(),
                                 .PreviousAlpha = alpha[0].data(),
                                 .BlockMap = map.data(),
                                 .Packet = packet,
                                 .PacketSize = uint32_t(size),
                                 .BundleBuffers = pointers,
                                 .OpenFlags = flags,
                                 .HeaderFlags = headerFlags});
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
        for (const auto &flags : FlagSets)
            DecodeDamaged(64, 40, packet, flags[0], flags[1], "fill");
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
    DecodeVideoFrame({.LumaPitch = 16,
                      .LumaRows = 16,
                      .Width = 16,
                      .Height = 16}); // nothing to decode into: returns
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
            DecodeDamaged(f.Width, f.Height, damaged, flags, HeaderFlagAlpha,
                          "flip " + std::to_string(n));
            if (HasFatalFailure()) return;
        }
    }
}

uint32_t DamageOf(uint32_t w, uint32_t h, const std::vector<uint8_t> &packet, uint32_t flags,
                  uint32_t headerFlags) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[packet.size() ? packet.size() : 1]);
    if (!packet.empty()) std::memcpy(exact.get(), packet.data(), packet.size());
    Movie m(w, h);
    return m.Decode(exact.get(), packet.size(), flags, headerFlags);
}

// Intact packets report nothing; every truncation, a size word that
// disagrees with its plane and garbage say what broke.
TEST(DamagedPackets, DamageIsReportedAndIntactPacketsReportNone) {
    std::mt19937 rng(5);
    struct Case {
        char revision;
        bool alpha, gray;
    } cases[] = {{'f', false, false},
                 {'g', true, false},
                 {'h', false, true},
                 {'i', true, false},
                 {'i', false, true}};
    for (const Case &c : cases) {
        bs::VideoFormat f;
        f.Width = 56;
        f.Height = 40;
        f.Revision = c.revision;
        f.Alpha = c.alpha;
        f.Grayscale = c.gray;
        const std::string what =
            std::string(1, c.revision) + (c.alpha ? " alpha" : "") + (c.gray ? " grayscale" : "");
        const uint32_t flags = test::OpenFlagsFor(f, true), header = test::HeaderFlagsFor(f);
        for (int n = 0; n < 8; ++n) {
            const std::vector<uint8_t> packet = ValidPacket(f, rng);
            ASSERT_EQ(DamageOf(f.Width, f.Height, packet, flags, header), 0u) << what;
            // Without WantAlpha the alpha plane is skipped by its size word.
            EXPECT_EQ(DamageOf(f.Width, f.Height, packet, flags & ~uint32_t(WantAlpha), header), 0u)
                << what;
            for (size_t cut = 1; cut <= packet.size(); cut += 1 + rng() % 40) {
                const std::vector<uint8_t> part(packet.begin(), packet.end() - long(cut));
                EXPECT_NE(DamageOf(f.Width, f.Height, part, flags, header) & DamagePastPacket, 0u)
                    << what << " cut by " << cut;
            }
        }
        if (c.revision == 'i') {
            // A word more in the luma size word and after the luma plane:
            // the chroma planes still start right, only the sizes disagree.
            std::vector<uint8_t> packet = ValidPacket(f, rng);
            const size_t word = c.alpha ? packet[0] | packet[1] << 8 | packet[2] << 16 : 0;
            uint32_t lumaSize;
            std::memcpy(&lumaSize, packet.data() + word, 4);
            packet.insert(packet.begin() + long(word + lumaSize), 4, uint8_t(0));
            lumaSize += 4;
            std::memcpy(packet.data() + word, &lumaSize, 4);
            EXPECT_EQ(DamageOf(f.Width, f.Height, packet, flags, header), DamageSizeMismatch)
                << what;
        }
    }
    // All ones: the first batch count is larger than any bundle buffer.
    const std::vector<uint8_t> ones(600, 0xFF);
    EXPECT_NE(DamageOf(64, 40, ones, 0, 0) & DamageBundleOverflow, 0u);
    EXPECT_NE(DamageOf(64, 40, std::vector<uint8_t>(600, 0), 0, 0), 0u);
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

/* Frame conversion's vector kernels: every packed main routine and block
 * routine of every family, against the same routine built on the lane
 * arithmetic (the packed arithmetic one lane at a time), over run lengths
 * from one group up, odd ones included, both chroma orders and every 16-bit
 * layout. Rows are exactly as long as the run, so a sanitizer build sees
 * any read past them; destinations carry guard bytes, so any write outside
 * the run shows as a difference. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/colour_tables.h"
#include "convert/conversion.h"
#include "convert/packed_routines.h"
#include "tests/dsp/checker.h"

namespace {

using velk::BlockRoutine;
using velk::ConvertCursor;
using velk::MainEntry;
using velk::MainRoutine;

struct Family {
    const char *Name;
    velk::ConverterTable *Table;
    const MainEntry *Lanes;
    std::vector<int32_t> SurfaceTypes; /* colour tables to build, each checked */
};

const std::vector<Family> &Families() {
    static const std::vector<Family> families = {
        {"bgrx32", &velk::Bgrx32Table, velk::LanePackedRoutines.Bgrx32, {3}},
        {"rgbx32", &velk::Rgbx32Table, velk::LanePackedRoutines.Rgbx32, {4}},
        {"bgra32", &velk::Bgra32Table, velk::LanePackedRoutines.Bgra32, {5}},
        {"rgba32", &velk::Rgba32Table, velk::LanePackedRoutines.Rgba32, {6}},
        {"bgr24", &velk::Bgr24Table, velk::LanePackedRoutines.Bgr24, {1}},
        {"rgb24", &velk::Rgb24Table, velk::LanePackedRoutines.Rgb24, {2}},
        {"packed16", &velk::Packed16Table, velk::LanePackedRoutines.Packed16, {9, 10, 11, 12}},
        {"argb4444", &velk::Argb4444Table, velk::LanePackedRoutines.Argb4444, {7}},
        {"argb1555", &velk::Argb1555Table, velk::LanePackedRoutines.Argb1555, {8}},
        {"yuy2", &velk::Yuy2Table, velk::LanePackedRoutines.Yuy2, {13}},
        {"uyvy", &velk::UyvyTable, velk::LanePackedRoutines.Uyvy, {14}},
    };
    return families;
}

constexpr const char *KindNames[velk::MainKindCount] = {"pair_run",          "pair_run_odd",
                                                        "pair_run_grey",     "wide_pair_run",
                                                        "wide_pair_run_odd", "wide_pair_run_grey"};
constexpr uint32_t Guard = 40;
constexpr uint8_t GuardByte = 0xA5;

bool IsWide(uint32_t kind) {
    return kind >= velk::KindWidePairRun;
}

/* Luma, alpha and chroma bytes: mostly random, with runs of the values at
 * which the arithmetic clamps or saturates. */
std::vector<uint8_t> Bytes(size_t n, std::mt19937 &rng) {
    static const uint8_t edges[] = {0, 16, 17, 128, 235, 236, 240, 255};
    std::vector<uint8_t> v(n);
    const bool edgy = rng() % 3 == 0;
    for (uint8_t &b : v) b = edgy && rng() % 2 ? edges[rng() % 8] : uint8_t(rng());
    return v;
}

/* The source planes of row pairs of a run, laid out as a copy reads them:
 * row 1 one luma pitch below row 0, chroma at half the pitch. Each buffer
 * ends with the last byte a run may read. */
struct Source {
    std::vector<uint8_t> Luma, Alpha, ChromaA, ChromaB;
    ptrdiff_t LumaPitch, ChromaPitch;
    Source(uint32_t pixels, uint32_t pairs, ptrdiff_t lumaPitch, std::mt19937 &rng)
        : LumaPitch(lumaPitch), ChromaPitch(lumaPitch / 2) {
        const size_t luma = size_t(lumaPitch) * (2 * pairs - 1) + pixels;
        const size_t chroma = size_t(ChromaPitch) * (pairs - 1) + pixels / 2 + 1;
        Luma = Bytes(luma, rng), Alpha = Bytes(luma, rng);
        ChromaA = Bytes(chroma, rng), ChromaB = Bytes(chroma, rng);
    }
};

/* Destination rows with guard bytes before, between and after them. */
struct Destination {
    std::vector<uint8_t> Bytes;
    ptrdiff_t Pitch;
    Destination(size_t rows, ptrdiff_t pitch)
        : Bytes(2 * Guard + rows * size_t(pitch), GuardByte), Pitch(pitch) {}
    uint8_t *Row(size_t r) { return Bytes.data() + Guard + r * size_t(Pitch); }
};

ConvertCursor CursorAt(const Source &s, Destination &d) {
    ConvertCursor c{};
    c.Dst0 = d.Row(0), c.Dst1 = d.Row(1);
    c.Luma0 = s.Luma.data(), c.Luma1 = s.Luma.data() + s.LumaPitch;
    c.Alpha0 = s.Alpha.data(), c.Alpha1 = s.Alpha.data() + s.LumaPitch;
    c.ChromaA = s.ChromaA.data(), c.ChromaB = s.ChromaB.data();
    c.Pitch = d.Pitch;
    return c;
}

std::string Describe(const Destination &got, const Destination &want) {
    for (size_t i = 0; i < got.Bytes.size(); ++i)
        if (got.Bytes[i] != want.Bytes[i])
            return "byte " + std::to_string(ptrdiff_t(i) - ptrdiff_t(Guard)) +
                   " of the rows: " + std::to_string(got.Bytes[i]) + " vs " +
                   std::to_string(want.Bytes[i]);
    return "";
}

/* Cursors a (into want) and b (into got) over the same source. */
bool SameAdvance(const ConvertCursor &a, Destination &want, const ConvertCursor &b,
                 Destination &got) {
    return a.Dst0 - want.Row(0) == b.Dst0 - got.Row(0) &&
           a.Dst1 - want.Row(1) == b.Dst1 - got.Row(1) && a.Luma0 == b.Luma0 &&
           a.Luma1 == b.Luma1 && a.Alpha0 == b.Alpha0 && a.Alpha1 == b.Alpha1 &&
           a.ChromaA == b.ChromaA && a.ChromaB == b.ChromaB;
}

template <class Body>
std::string EveryTableState(const Family &f, Body body) {
    for (int32_t type : f.SurfaceTypes)
        for (bool reversed : {false, true}) {
            velk::BuildColourTables(type);
            velk::SetChromaOrder(reversed);
            const std::string diff = body();
            velk::SetChromaOrder(false);
            if (!diff.empty())
                return "surface type " + std::to_string(type) +
                       (reversed ? " reversed chroma" : "") + ": " + diff;
        }
    return "";
}

std::string CheckMain(const Family &f, uint32_t kind, MainRoutine routine, std::mt19937 &rng) {
    const MainEntry &lanes = f.Lanes[kind];
    const uint32_t step = f.Table->BytesPerPixel * (IsWide(kind) ? 2 : 1);
    return EveryTableState(f, [&]() -> std::string {
        for (uint32_t groups = 1; groups <= 70; groups += groups < 20 ? 1 : 7) {
            const uint32_t pixels = 4 * groups;
            if (pixels % (1u << lanes.RunGranularity)) continue;
            const Source s(pixels, 1, pixels + rng() % 9, rng);
            Destination want(2, ptrdiff_t(pixels * step + rng() % 9)), got = want;
            ConvertCursor a = CursorAt(s, want), b = CursorAt(s, got);
            lanes.Routine(a, groups);
            routine(b, groups);
            std::string diff = Describe(got, want);
            if (diff.empty() && !SameAdvance(a, want, b, got)) diff = "cursor advanced differently";
            if (!diff.empty()) return std::to_string(pixels) + " pixels: " + diff;
        }
        return "";
    });
}

std::string CheckBlock(const Family &f, uint32_t kind, BlockRoutine routine, std::mt19937 &rng) {
    const MainEntry &lanes = f.Lanes[kind];
    const uint32_t step = f.Table->BytesPerPixel * (IsWide(kind) ? 2 : 1);
    return EveryTableState(f, [&]() -> std::string {
        for (uint32_t pixels : {16u, 32u})
            for (uint32_t pairs : {8u, 3u, 1u}) {
                const Source s(pixels, pairs, pixels + 2 * (rng() % 40), rng);
                const ptrdiff_t rowBytes = ptrdiff_t(pixels * step),
                                pitch = rowBytes + ptrdiff_t(rng() % 24);
                /* Every other destination row pair left out, as doubled-row modes place them. */
                const bool gaps = rng() % 2;
                Destination want(2 * pairs * (gaps ? 2 : 1), pitch), got = want;
                const velk::BlockSteps steps{pairs, s.LumaPitch, s.ChromaPitch,
                                             pitch * (gaps ? 2 : 1),
                                             (gaps ? 2 : 1) * pitch - rowBytes};
                ConvertCursor a = CursorAt(s, want), b = CursorAt(s, got);
                a.Dst1 = a.Dst0 + steps.Pitch, b.Dst1 = b.Dst0 + steps.Pitch;
                lanes.Block(a, pixels / 4, steps);
                routine(b, pixels / 4, steps);
                const std::string diff = Describe(got, want);
                if (!diff.empty())
                    return std::to_string(pixels) + " pixels x " + std::to_string(pairs) +
                           " pairs" + (gaps ? " with gaps: " : ": ") + diff;
            }
        return "";
    });
}

template <class Routine>
const void *Opaque(Routine r) {
    return reinterpret_cast<const void *>(r);
}
template <class Routine>
Routine As(const void *k) {
    return reinterpret_cast<Routine>(const_cast<void *>(k));
}

void TimeMain(const Family &f, uint32_t kind, MainRoutine routine, uint32_t iterations) {
    std::mt19937 rng(5);
    velk::BuildColourTables(f.SurfaceTypes[0]);
    const uint32_t groups = 64, step = f.Table->BytesPerPixel * (IsWide(kind) ? 2 : 1);
    const Source s(4 * groups, 1, 4 * groups, rng);
    Destination d(2, 4 * groups * step);
    for (uint32_t i = 0; i < iterations; ++i) {
        ConvertCursor c = CursorAt(s, d);
        routine(c, groups);
    }
}

void TimeBlock(const Family &f, uint32_t kind, BlockRoutine routine, uint32_t iterations) {
    std::mt19937 rng(5);
    velk::BuildColourTables(f.SurfaceTypes[0]);
    const uint32_t step = f.Table->BytesPerPixel * (IsWide(kind) ? 2 : 1);
    const Source s(32, 8, 256, rng);
    Destination d(16, 32 * step);
    const velk::BlockSteps steps{8, s.LumaPitch, s.ChromaPitch, d.Pitch, 0};
    for (uint32_t i = 0; i < iterations; ++i) {
        ConvertCursor c = CursorAt(s, d);
        routine(c, 8, steps);
    }
}

/* One slot per routine of a row: pick says which routine of an entry. */
template <class Routine, class Pick, class Check, class Time>
void RegisterSlot(const std::string &name, const Family &f, uint32_t kind, Pick pick, Check check,
                  Time time) {
    dsp::Register(
        {name, Opaque(pick(f.Lanes[kind])),
         [&f, kind, pick](uint32_t mask) {
             const MainEntry *row = velk::PackedRoutinesFor(f.Table, mask);
             return row ? Opaque(pick(row[kind])) : nullptr;
         },
         [&f, kind, check](const void *k, std::mt19937 &rng) {
             return check(f, kind, As<Routine>(k), rng);
         },
         [&f, kind, time](const void *k, uint32_t n) { time(f, kind, As<Routine>(k), n); }});
}

const int Registered = [] {
    for (const Family &f : Families())
        for (uint32_t kind = 0; kind < velk::MainKindCount; ++kind) {
            const std::string name = std::string("convert.") + f.Name + "." + KindNames[kind];
            RegisterSlot<MainRoutine>(
                name, f, kind, [](const MainEntry &e) { return e.Routine; }, CheckMain, TimeMain);
            if (f.Lanes[kind].Block)
                RegisterSlot<BlockRoutine>(
                    name + ".block", f, kind, [](const MainEntry &e) { return e.Block; },
                    CheckBlock, TimeBlock);
        }
    return 0;
}();

/* Every level's rows keep the lane rows' granularities and block slots:
 * the copy splits its runs by them. */
TEST(Dsp, ConvertRowsKeepTheLaneRowsShape) {
    for (const Family &f : Families())
        for (uint32_t mask : dsp::MachineMasks()) {
            const MainEntry *row = velk::PackedRoutinesFor(f.Table, mask);
            if (!row) continue;
            for (uint32_t kind = 0; kind < velk::MainKindCount; ++kind) {
                EXPECT_EQ(row[kind].RunGranularity, f.Lanes[kind].RunGranularity)
                    << f.Name << " " << KindNames[kind];
                EXPECT_EQ(row[kind].Block == nullptr, f.Lanes[kind].Block == nullptr)
                    << f.Name << " " << KindNames[kind];
            }
        }
}

TEST(Dsp, ConvertKernelsMatchLanesUnderEveryMask) {
    const int checked = dsp::CheckSlots("convert.");
    if (checked == 0) GTEST_SKIP() << "no packed routines on this processor";
}

} // namespace

/*
 * Keeps a list of kernel slots and runs the distinct kernels of each, either checking them or
 * timing them against the slot's reference. Register fills the list, and it must have done so
 * before CheckSlots or BenchSlots walks it. Both select slots by name prefix and use Occupants to
 * try the masks this machine supports. The main function picks the benchmark or the gtest run.
 */
#include "tests/dsp/checker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/cpu.h"

namespace dsp {
namespace {

std::vector<KernelSlot> &Slots() {
    // A local static is built on first use, so a slot registered from another source file's static
    // initialiser finds the list ready.
    static std::vector<KernelSlot> slots;
    return slots;
}

/* The distinct occupants of a slot under the machine's masks, each with
 * the lowest mask that selects it. */
std::vector<std::pair<uint32_t, const void *>> Occupants(const KernelSlot &slot) {
    std::vector<std::pair<uint32_t, const void *>> found;
    for (uint32_t mask : MachineMasks()) {
        const void *k = slot.Occupant(mask);
        // A null occupant counts as seen and is dropped.
        bool seen = !k;
        for (auto &[m, other] : found) seen = seen || other == k;
        if (!seen) found.emplace_back(mask, k);
    }
    return found;
}

double NanosecondsPerCall(const KernelSlot &slot, const void *k) {
    using Clock = std::chrono::steady_clock;
    slot.Time(k, 1); /* warm caches and lazily built tables */
    // Batches double until one lasts over 20 ms, so clock resolution hardly matters; only that
    // last batch is averaged. The cap ends the loop for a kernel too quick to measure and keeps n
    // from overflowing.
    for (uint32_t n = 16;; n *= 2) {
        const auto start = Clock::now();
        slot.Time(k, n);
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        if (ns > 2e7 || n >= (1u << 28)) return ns / n;
    }
}

} // namespace

int Register(KernelSlot slot) {
    Slots().push_back(std::move(slot));
    return int(Slots().size());
}

std::vector<uint32_t> MachineMasks() {
    std::vector<uint32_t> masks;
    // Lower levels are included, so older kernels get run on a newer processor too.
    for (uint32_t level = 0; level <= velk::CpuLevel(velk::CpuProbedFeatures()); ++level)
        masks.push_back(velk::CpuMaskOfLevel(level));
    return masks;
}

std::string MaskName(uint32_t mask) {
    const uint32_t level = velk::CpuLevel(mask);
    // Level 1 maps to bit 0. Level 0 has no bit, and shifting by level - 1 would be undefined.
    return level ? velk::CpuFeatureName(1u << (level - 1)) : "scalar";
}

// Returns how many kernels other than references were compared; 0 lets a caller skip its test.
int CheckSlots(const std::string &prefix) {
    int checked = 0;
    for (const KernelSlot &slot : Slots()) {
        if (slot.Name.compare(0, prefix.size(), prefix) != 0) continue;
        /* A fixed seed per slot keeps a failure reproducible. */
        uint32_t seed = 0;
        // Wraps modulo 2^32; "ab" gives 97 * 31 + 98 = 3105.
        for (char c : slot.Name) seed = seed * 31 + uint8_t(c);
        for (auto [mask, k] : Occupants(slot)) {
            if (k == slot.Reference) continue;
            // Restarted for each kernel, so its inputs don't depend on which ran before.
            std::mt19937 rng(seed);
            const std::string diff = slot.Check(k, rng);
            EXPECT_EQ(diff, "") << slot.Name << " under " << MaskName(mask) << " (seed " << seed
                                << ")";
            ++checked;
        }
    }
    return checked;
}

void BenchSlots(const std::string &prefix) {
    std::printf("%-44s %-8s %12s %9s\n", "kernel", "level", "ns/call", "speed-up");
    for (const KernelSlot &slot : Slots()) {
        if (slot.Name.compare(0, prefix.size(), prefix) != 0) continue;
        const double reference = NanosecondsPerCall(slot, slot.Reference);
        std::printf("%-44s %-8s %12.1f %9s\n", slot.Name.c_str(), "ref", reference, "1.00");
        for (auto [mask, k] : Occupants(slot)) {
            if (k == slot.Reference) continue;
            const double t = NanosecondsPerCall(slot, k);
            // Above 1 is faster: 200 ns against 50 ns prints 4.00.
            std::printf("%-44s %-8s %12.1f %9.2f\n", "", MaskName(mask).c_str(), t, reference / t);
        }
    }
}

} // namespace dsp

/* test_dsp [gtest options] | test_dsp --bench [PREFIX] */
int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--bench") == 0) {
        dsp::BenchSlots(argc >= 3 ? argv[2] : "");
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

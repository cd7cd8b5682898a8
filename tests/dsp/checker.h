/* The kernel checker: every vector kernel of every subsystem, under every
 * processor mask this machine offers, against its scalar reference on
 * random inputs (edges and odd sizes included), bit for bit; and, with
 * --bench, each kernel's speed against its reference.
 *
 * A subsystem's file registers its kernel slots at start-up (DSP_SLOT) and
 * runs them from a test with CheckSlots("<subsystem>."). Occupants are
 * opaque pointers (a function or a kernel table); the checker calls back
 * into the slot to run them. */
#ifndef VELK_TESTS_DSP_CHECKER_H
#define VELK_TESTS_DSP_CHECKER_H

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace dsp {

struct KernelSlot {
    std::string Name;
    /* The scalar code every occupant must match. */
    const void *Reference = nullptr;
    /* What a copy, decode or transform under this mask runs; null: the slot
     * is not used under it. */
    std::function<const void *(uint32_t mask)> Occupant;
    /* Runs occupant and Reference on the same random inputs; the first
     * difference, or "" when every output (and every byte around it) agrees. */
    std::function<std::string(const void *occupant, std::mt19937 &rng)> Check;
    /* Runs occupant on fixed inputs, iterations times. */
    std::function<void(const void *occupant, uint32_t iterations)> Time;
};

int Register(KernelSlot slot);

/* Every mask this machine offers, the scalar one (0) first. */
std::vector<uint32_t> MachineMasks();
/* "scalar", or the name of the mask's highest feature. */
std::string MaskName(uint32_t mask);

/* Checks each registered slot whose name starts with prefix, under every
 * machine mask, with a failure per disagreement; returns the number of
 * (slot, occupant) pairs checked (occupants other than the reference). */
int CheckSlots(const std::string &prefix);

/* Prints every slot's occupants with their time per call and speed-up over
 * the reference. */
void BenchSlots(const std::string &prefix);

} // namespace dsp

#define DSP_CONCAT2(a, b) a##b
#define DSP_CONCAT(a, b) DSP_CONCAT2(a, b)
/* Registers a slot built by the expression at start-up. */
#define DSP_SLOT(...) static const int DSP_CONCAT(dspSlot, __LINE__) = ::dsp::Register(__VA_ARGS__)

#endif

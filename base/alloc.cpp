/* AlignedAlloc / AlignedFree with optional caller hooks, and the
 * process-wide AllocationPlan. */
#include "base/alloc.h"

#include <cstdlib>
#include <cstring>

namespace {

AllocHookFn g_allocHook = nullptr;
ReleaseHookFn g_releaseHook = nullptr;

constexpr uint8_t kFromHook = 3;
/* Where a hook block remembers its release hook: a pointer's width below
 * the flag bytes (the distance to the raw block is always at least 33). */
constexpr size_t kReleaseSlot = 16;

constexpr uint32_t kInitialCapacity = 32;
void **g_initialSlots[kInitialCapacity];
uint32_t g_initialSizes[kInitialCapacity];

struct Plan {
    void ***Slots = g_initialSlots;
    uint32_t *Sizes = g_initialSizes;
    uint32_t Capacity = kInitialCapacity;
    uint32_t Count = 0;
    uint64_t Total = 0; /* wide so that hostile sizes cannot wrap it */
    bool Failed = false;
} g_plan;

inline uint64_t RoundUp32(uint64_t v) { return (v + 31) & ~uint64_t{31}; }

bool GrowPlan() {
    const uint32_t capacity = g_plan.Capacity * 2;
    auto *slots = static_cast<void ***>(AlignedAlloc(sizeof(void **) * capacity));
    auto *sizes = static_cast<uint32_t *>(AlignedAlloc(sizeof(uint32_t) * capacity));
    if (!slots || !sizes) {
        AlignedFree(slots);
        AlignedFree(sizes);
        return false;
    }
    std::memcpy(slots, g_plan.Slots, sizeof(void **) * g_plan.Count);
    std::memcpy(sizes, g_plan.Sizes, sizeof(uint32_t) * g_plan.Count);
    if (g_plan.Slots != g_initialSlots) {
        AlignedFree(g_plan.Slots);
        AlignedFree(g_plan.Sizes);
    }
    g_plan.Slots = slots;
    g_plan.Sizes = sizes;
    g_plan.Capacity = capacity;
    return true;
}

} // namespace

extern "C" void SetAllocationHooks(AllocHookFn alloc, ReleaseHookFn release) {
    g_allocHook = alloc;
    g_releaseHook = release;
}

namespace {

void *Allocate(size_t size, bool zeroed) {
    if (size == 0 || size == 0xFFFFFFFFu || size > SIZE_MAX - 64)
        return nullptr;
    uint8_t *raw = nullptr;
    uint8_t origin = 0;
    ReleaseHookFn release = g_releaseHook;
    if (g_allocHook) {
        void *hooked = g_allocHook(size + 64);
        if (hooked == AllocHookFailed)
            return nullptr;
        if (hooked) {
            raw = static_cast<uint8_t *>(hooked);
            origin = kFromHook;
        }
    }
    if (!raw)
        raw = static_cast<uint8_t *>(zeroed ? std::calloc(1, size + 64) : std::malloc(size + 64));
    else if (zeroed)
        std::memset(raw, 0, size + 64);
    if (!raw)
        return nullptr;
    /* 33..64 bytes above the raw block, on a 32-byte boundary. */
    uint8_t *block = reinterpret_cast<uint8_t *>(
        (reinterpret_cast<uintptr_t>(raw) + 64) & ~uintptr_t{31});
    block[-1] = static_cast<uint8_t>(block - raw);
    block[-2] = origin;
    if (origin == kFromHook)
        std::memcpy(block - kReleaseSlot, &release, sizeof release);
    return block;
}

} // namespace

extern "C" void *AlignedAlloc(size_t size) { return Allocate(size, false); }

extern "C" void AlignedFree(void *pointer) {
    if (!pointer)
        return;
    auto *block = static_cast<uint8_t *>(pointer);
    uint8_t *raw = block - block[-1];
    if (block[-2] == kFromHook) {
        ReleaseHookFn release;
        std::memcpy(&release, block - kReleaseSlot, sizeof release);
        if (release)
            release(raw);
        return;
    }
    std::free(raw);
}

namespace velk {

void PlanRegister(void **slot, uint32_t size) {
    if (g_plan.Count == g_plan.Capacity && !GrowPlan()) {
        g_plan.Failed = true;
        return;
    }
    const uint64_t s = RoundUp32(size);
    /* Staggers consecutive blocks across cache sets; unsigned arithmetic. */
    const uint32_t stagger =
        (static_cast<uint32_t>(g_plan.Total / 32) - static_cast<uint32_t>(s / 32) + 1) % 32;
    const uint64_t reserved = s + 32ull * stagger;
    g_plan.Slots[g_plan.Count] = slot;
    g_plan.Sizes[g_plan.Count] = reserved > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(reserved);
    g_plan.Count++;
    g_plan.Total += reserved;
}

uint64_t PlanTotal() { return g_plan.Total; }

void *AlignedAllocZeroed(size_t size) { return Allocate(size, true); }

namespace {

void *Commit(uint32_t headSize, bool zeroed) {
    const uint64_t head = RoundUp32(headSize);
    const uint64_t bytes = head + g_plan.Total;
    uint8_t *block = nullptr;
    /* Blocks stay within 32-bit sizes, like every size the engine records. */
    if (!g_plan.Failed && bytes < 0xFFFFFFFFull)
        block = static_cast<uint8_t *>(Allocate(static_cast<size_t>(bytes), zeroed));
    if (block) {
        uint64_t offset = head;
        for (uint32_t i = 0; i < g_plan.Count; i++) {
            *g_plan.Slots[i] = block + offset;
            offset += g_plan.Sizes[i];
        }
    }
    g_plan.Count = 0;
    g_plan.Total = 0;
    g_plan.Failed = false;
    return block;
}

} // namespace

void *PlanCommit(uint32_t headSize) { return Commit(headSize, false); }
void *PlanCommitZeroed(uint32_t headSize) { return Commit(headSize, true); }

} // namespace velk

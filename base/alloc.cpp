/* AlignedAlloc / AlignedFree with optional caller hooks, and the
 * process-wide AllocationPlan. */
#include "base/alloc.h"

#include <cstdlib>
#include <cstring>

namespace {

// A null result from this hook makes Allocate fall back to the C heap; AllocHookFailed makes the
// allocation fail.
AllocHookFn AllocHook = nullptr;
ReleaseHookFn ReleaseHook = nullptr;

constexpr uint8_t FromHook = 3;
/* Where a hook block remembers its release hook: a pointer's width below
 * the flag bytes (the distance to the raw block is always at least 33). */
constexpr size_t ReleaseSlot = 16;

// The first 32 registrations use these static arrays, so a small plan allocates nothing for its
// own records.
constexpr uint32_t InitialCapacity = 32;
void **InitialSlots[InitialCapacity];
uint32_t InitialSizes[InitialCapacity];

// The one plan being gathered: PlanRegister appends to the parallel arrays Slots and Sizes, and a
// commit empties them.
struct Plan {
    void ***Slots = InitialSlots;
    uint32_t *Sizes = InitialSizes;
    uint32_t Capacity = InitialCapacity;
    uint32_t Count = 0;
    uint64_t Total = 0; /* wide so that hostile sizes cannot wrap it */
    // Remembers a dropped registration, so that the commit fails rather than leave that slot
    // unset.
    bool Failed = false;
} CurrentPlan;

inline uint64_t RoundUp32(uint64_t v) {
    return (v + 31) & ~uint64_t{31};
}

// Doubles both arrays. On failure the old ones stay in use, and since AlignedFree accepts null, it
// does not matter which allocation failed.
bool GrowPlan() {
    const uint32_t capacity = CurrentPlan.Capacity * 2;
    auto *slots = static_cast<void ***>(AlignedAlloc(sizeof(void **) * capacity));
    auto *sizes = static_cast<uint32_t *>(AlignedAlloc(sizeof(uint32_t) * capacity));
    if (!slots || !sizes) {
        AlignedFree(slots);
        AlignedFree(sizes);
        return false;
    }
    std::memcpy(slots, CurrentPlan.Slots, sizeof(void **) * CurrentPlan.Count);
    std::memcpy(sizes, CurrentPlan.Sizes, sizeof(uint32_t) * CurrentPlan.Count);
    if (CurrentPlan.Slots != InitialSlots) {
        AlignedFree(CurrentPlan.Slots);
        AlignedFree(CurrentPlan.Sizes);
    }
    CurrentPlan.Slots = slots;
    CurrentPlan.Sizes = sizes;
    CurrentPlan.Capacity = capacity;
    return true;
}

} // namespace

// A block keeps the release hook that was set when it was allocated, so a change here affects
// later allocations only.
extern "C" void SetAllocationHooks(AllocHookFn alloc, ReleaseHookFn release) {
    AllocHook = alloc;
    ReleaseHook = release;
}

namespace {

void *Allocate(size_t size, bool zeroed) {
    // The last test keeps size + 64 from wrapping.
    if (size == 0 || size == 0xFFFFFFFFu || size > SIZE_MAX - 64) return nullptr;
    uint8_t *raw = nullptr;
    uint8_t origin = 0;
    ReleaseHookFn release = ReleaseHook;
    if (AllocHook) {
        void *hooked = AllocHook(size + 64);
        if (hooked == AllocHookFailed) return nullptr;
        if (hooked) {
            raw = static_cast<uint8_t *>(hooked);
            origin = FromHook;
        }
    }
    if (!raw)
        raw = static_cast<uint8_t *>(zeroed ? std::calloc(1, size + 64) : std::malloc(size + 64));
    else if (zeroed)
        std::memset(raw, 0, size + 64);
    if (!raw) return nullptr;
    /* 33..64 bytes above the raw block, on a 32-byte boundary. */
    uint8_t *block =
        reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(raw) + 64) & ~uintptr_t{31});
    // The distance fits a byte and leads AlignedFree back to the raw pointer. A raw address of
    // 0x1010 gives block 0x1040 and distance 48.
    block[-1] = static_cast<uint8_t>(block - raw);
    block[-2] = origin;
    if (origin == FromHook) std::memcpy(block - ReleaseSlot, &release, sizeof release);
    return block;
}

} // namespace

extern "C" void *AlignedAlloc(size_t size) {
    return Allocate(size, false);
}

extern "C" void AlignedFree(void *pointer) {
    if (!pointer) return;
    auto *block = static_cast<uint8_t *>(pointer);
    uint8_t *raw = block - block[-1];
    if (block[-2] == FromHook) {
        ReleaseHookFn release;
        std::memcpy(&release, block - ReleaseSlot, sizeof release);
        if (release) release(raw);
        return;
    }
    std::free(raw);
}

namespace velk {

// Keeps the address of slot, which must stay valid until the commit writes the block's address
// through it.
void PlanRegister(void **slot, uint32_t size) {
    if (CurrentPlan.Count == CurrentPlan.Capacity && !GrowPlan()) {
        CurrentPlan.Failed = true;
        return;
    }
    const uint64_t s = RoundUp32(size);
    /* Staggers consecutive blocks across cache sets; unsigned arithmetic. */
    const uint32_t stagger =
        (static_cast<uint32_t>(CurrentPlan.Total / 32) - static_cast<uint32_t>(s / 32) + 1) % 32;
    // For two blocks of 100 bytes, the first has s = 128 and stagger (0 - 4 + 1) % 32 = 29, so it
    // reserves 1056 bytes; the second starts there and gets stagger 33 - 4 + 1 = 30.
    const uint64_t reserved = s + 32ull * stagger;
    CurrentPlan.Slots[CurrentPlan.Count] = slot;
    // A clamped size never becomes an offset: Total keeps the full value, so the commit fails its
    // 32-bit limit.
    CurrentPlan.Sizes[CurrentPlan.Count] =
        reserved > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(reserved);
    CurrentPlan.Count++;
    CurrentPlan.Total += reserved;
}

uint64_t PlanTotal() {
    return CurrentPlan.Total;
}

void *AlignedAllocZeroed(size_t size) {
    return Allocate(size, true);
}

namespace {

// Places the head first, then the registered parts in order, all in one block that a single
// AlignedFree of the returned pointer releases. On failure the slots keep their old values.
void *Commit(uint32_t headSize, bool zeroed) {
    const uint64_t head = RoundUp32(headSize);
    const uint64_t bytes = head + CurrentPlan.Total;
    uint8_t *block = nullptr;
    /* Blocks stay within 32-bit sizes, like every size the engine records. */
    if (!CurrentPlan.Failed && bytes < 0xFFFFFFFFull)
        block = static_cast<uint8_t *>(Allocate(static_cast<size_t>(bytes), zeroed));
    if (block) {
        uint64_t offset = head;
        for (uint32_t i = 0; i < CurrentPlan.Count; i++) {
            *CurrentPlan.Slots[i] = block + offset;
            offset += CurrentPlan.Sizes[i];
        }
    }
    // Cleared after a failure too, so the next plan starts empty; grown arrays are kept for reuse.
    CurrentPlan.Count = 0;
    CurrentPlan.Total = 0;
    CurrentPlan.Failed = false;
    return block;
}

} // namespace

void *PlanCommit(uint32_t headSize) {
    return Commit(headSize, false);
}
void *PlanCommitZeroed(uint32_t headSize) {
    return Commit(headSize, true);
}

} // namespace velk

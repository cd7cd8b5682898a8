/*
 * Checks a 32-byte aligned allocator and the planner that packs several buffers into one of its
 * blocks. The two bytes before a block hold its source mark and its distance from the raw
 * allocation, from which AlignedFree finds what to release and how. Replaceable hooks can supply
 * the memory; the fake ones here log their calls in g_hooks, which HookScope resets. For a plan,
 * slots are registered first, then one commit allocates the block, fills in the slot pointers and
 * empties the plan. The plan outlives a single test, so each test that registers slots must also
 * commit.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/alloc.h"

namespace {

TEST(AlignedAlloc, BlockLayoutFromTheDefaultHeap) {
    for (size_t size :
         {size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{4096}, size_t{100000}}) {
        auto *p = static_cast<uint8_t *>(AlignedAlloc(size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << size;
        // An offset of 33 to 64 fits rounding raw + 64 down to a multiple of 32: a raw address 16
        // past such a multiple gives 48. It also leaves room for the two header bytes.
        EXPECT_GE(p[-1], 33) << size;
        EXPECT_LE(p[-1], 64) << size;
        EXPECT_EQ(p[-2], 0) << size;
        std::memset(p, 0xA5, size); /* the whole size is usable */
        AlignedFree(p);
    }
}

TEST(AlignedAlloc, RefusesZeroAndAllOnesAndFreesNull) {
    EXPECT_EQ(AlignedAlloc(0), nullptr);
    EXPECT_EQ(AlignedAlloc(0xFFFFFFFFu), nullptr);
    AlignedFree(nullptr);
}

struct HookLog {
    std::vector<void *> Given, Released;
    size_t LastSize = 0;
    int Mode = 0; /* 0 allocate, 1 fail, 2 defer to the heap */
};
HookLog g_hooks;

// The two refusals differ: AllocHookFailed makes the whole allocation fail, while a null return
// sends the request to the default heap.
void *TestAlloc(size_t size) {
    g_hooks.LastSize = size;
    if (g_hooks.Mode == 1) return AllocHookFailed;
    if (g_hooks.Mode == 2) return nullptr;
    void *raw = std::malloc(size);
    std::memset(raw, 0xAB, size); /* a hook's memory is not clean */
    g_hooks.Given.push_back(raw);
    return raw;
}
void TestRelease(void *raw) {
    g_hooks.Released.push_back(raw);
    std::free(raw);
}

// Starts from an empty log with the fake hooks installed. The destructor removes them even when a
// failed ASSERT leaves the test early, so later tests get the default heap.
struct HookScope {
    HookScope() {
        g_hooks = HookLog{};
        SetAllocationHooks(TestAlloc, TestRelease);
    }
    ~HookScope() { SetAllocationHooks(nullptr, nullptr); }
};

TEST(AlignedAlloc, HookBlocksAreMarkedAndReturnedToTheirReleaseHook) {
    HookScope scope;
    auto *p = static_cast<uint8_t *>(AlignedAlloc(100));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(g_hooks.LastSize, 164u); /* size + 64 */
    ASSERT_EQ(g_hooks.Given.size(), 1u);
    // Stepping back by the stored distance must land on the pointer the hook returned. The mark 3
    // stands for a hook block, 0 for a heap block.
    EXPECT_EQ(p - p[-1], g_hooks.Given[0]);
    EXPECT_EQ(p[-2], 3);
    /* A later hook change does not matter: the block remembers its release. */
    SetAllocationHooks(nullptr, nullptr);
    AlignedFree(p);
    ASSERT_EQ(g_hooks.Released.size(), 1u);
    EXPECT_EQ(g_hooks.Released[0], g_hooks.Given[0]);
}

TEST(AlignedAlloc, HookCanFailOrDeferToTheHeap) {
    HookScope scope;
    g_hooks.Mode = 1;
    EXPECT_EQ(AlignedAlloc(64), nullptr);
    g_hooks.Mode = 2;
    auto *p = static_cast<uint8_t *>(AlignedAlloc(64));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[-2], 0);
    AlignedFree(p);
    EXPECT_TRUE(g_hooks.Released.empty());
}

TEST(AlignedAlloc, ZeroedBlocksAreZeroFromEitherSource) {
    for (bool hooked : {false, true}) {
        HookScope scope;
        // The scope is entered in both passes so that the log is reset; the heap pass then takes
        // the hooks out again.
        if (!hooked) SetAllocationHooks(nullptr, nullptr);
        auto *p = static_cast<uint8_t *>(velk::AlignedAllocZeroed(5000));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[-2], hooked ? 3 : 0);
        for (int i = 0; i < 5000; i++) ASSERT_EQ(p[i], 0) << i;
        AlignedFree(p);
        void *slot;
        velk::PlanRegister(&slot, 3000);
        auto *block = static_cast<uint8_t *>(velk::PlanCommitZeroed(100));
        ASSERT_NE(block, nullptr);
        // The head of 100 rounds up to 128 and the slot's 3000 bytes to 3008. The hook's 0xAB fill
        // would show up in bytes that were not cleared.
        for (int i = 0; i < 128 + 3008; i++) ASSERT_EQ(block[i], 0) << i;
        AlignedFree(block);
        EXPECT_EQ(g_hooks.Released.size(), hooked ? 2u : 0u);
    }
}

TEST(AllocationPlan, SlotOffsetsFollowTheStaggeredReservation) {
    /* Hand-computed: reserved = s + 32*((total/32 - s/32 + 1) mod 32),
     * s = size rounded up to 32, in unsigned arithmetic. */
    void *a, *b, *c, *d, *e;
    velk::PlanRegister(&a, 10);   /* s 32,   total 0   -> 32 */
    velk::PlanRegister(&b, 64);   /* s 64,   total 32  -> 64 */
    velk::PlanRegister(&c, 0);    /* s 0,    total 96  -> 128 */
    velk::PlanRegister(&d, 100);  /* s 128,  total 224 -> 256 */
    velk::PlanRegister(&e, 2048); /* s 2048, total 480 -> 2048 + 32*((15-64+1) mod 32 = 16) */
    EXPECT_EQ(velk::PlanTotal(), 480u + 2048u + 512u);
    auto *block = static_cast<uint8_t *>(velk::PlanCommit(40)); /* head 64 */
    ASSERT_NE(block, nullptr);
    // A slot lies at the rounded head plus the total reserved before it: d is at 64 + 224 = 288
    // and e at 64 + 480 = 544.
    EXPECT_EQ(static_cast<uint8_t *>(a) - block, 64);
    EXPECT_EQ(static_cast<uint8_t *>(b) - block, 96);
    EXPECT_EQ(static_cast<uint8_t *>(c) - block, 160);
    EXPECT_EQ(static_cast<uint8_t *>(d) - block, 288);
    EXPECT_EQ(static_cast<uint8_t *>(e) - block, 544);
    EXPECT_EQ(velk::PlanTotal(), 0u);
    std::memset(block, 0, 64 + 480 + 2048 + 512); /* the whole block is usable */
    AlignedFree(block);
}

TEST(AllocationPlan, GrowsPastItsInitialCapacity) {
    void *slots[70];
    for (void *&slot : slots) velk::PlanRegister(&slot, 40);
    auto *block = static_cast<uint8_t *>(velk::PlanCommit(0));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 70; i++) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(slots[i]) % 32, 0u);
        if (i) {
            // 40 bytes round up to 64 and the stagger can only add to that, so 64 is the least
            // distance between neighbours.
            EXPECT_GE(static_cast<uint8_t *>(slots[i]) - static_cast<uint8_t *>(slots[i - 1]), 64);
        }
    }
    AlignedFree(block);
}

TEST(AllocationPlan, FailedCommitStillEmptiesThePlan) {
    HookScope scope;
    g_hooks.Mode = 1;
    // The sentinel value shows that a failed commit leaves the slot pointer unwritten.
    void *slot = reinterpret_cast<void *>(1);
    velk::PlanRegister(&slot, 100);
    EXPECT_EQ(velk::PlanCommit(32), nullptr);
    EXPECT_EQ(slot, reinterpret_cast<void *>(1));
    EXPECT_EQ(velk::PlanTotal(), 0u);
    g_hooks.Mode = 0;
    void *next;
    velk::PlanRegister(&next, 32);
    auto *block = static_cast<uint8_t *>(velk::PlanCommit(32));
    ASSERT_NE(block, nullptr);
    // The slot must directly follow the 32-byte head. Had the failed 100-byte request stayed in
    // the plan, its 128 + 32 * 29 = 1056 reserved bytes would come first.
    EXPECT_EQ(static_cast<uint8_t *>(next) - block, 32);
    AlignedFree(block);
}

// Each size fits in 32 bits but their sum does not. The commit must return null and, as with a
// failed allocation, still empty the plan.
TEST(AllocationPlan, RefusesBlocksBeyond32BitSizes) {
    void *a, *b;
    velk::PlanRegister(&a, 0xFFFFFF00u);
    velk::PlanRegister(&b, 0xFFFFFF00u);
    EXPECT_EQ(velk::PlanCommit(32), nullptr);
    EXPECT_EQ(velk::PlanTotal(), 0u);
}

} // namespace

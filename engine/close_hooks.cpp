/*
 * Keeps one process-wide release callback in an atomic pointer, so setting and reading it need no
 * lock.
 */
#include "engine/close_hooks.h"

#include <atomic>

namespace {
std::atomic<void (*)(void)> g_scratchRelease{nullptr};
}

namespace velk {

void SetConversionScratchRelease(void (*release)(void)) {
    g_scratchRelease.store(release);
}

void ReleaseConversionScratch() {
    if (auto release = g_scratchRelease.load()) release();
}

} // namespace velk

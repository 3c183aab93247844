/*
 * Holds the no-desktop flag in one atomic, so threads can read and set it without a lock.
 */
#include "bacnet/host_flags.h"

#include <atomic>

namespace {
std::atomic<bool> g_noDesktop{false};
}

bool NoDesktop() { return g_noDesktop.load(std::memory_order_relaxed); }

void SetNoDesktop(bool value) { g_noDesktop.store(value, std::memory_order_relaxed); }

/*
 * Holds one atomic flag, initially on; exchange stores it and detects a change together.
 */
#include "exe/receiver_stats.h"

#include <atomic>

namespace quillomare::exe::receiver {

namespace {
std::atomic<bool> overlay{true};
}

bool set_stats_overlay(bool on) { return overlay.exchange(on) != on; }
bool stats_overlay() { return overlay.load(); }

}  // namespace quillomare::exe::receiver

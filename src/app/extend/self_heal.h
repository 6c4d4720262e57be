#pragma once
// The start-up pass over virtual displays left attached by an earlier run (one that died
// while it hosted an Extend session, and whose watchdog could not help): each attached
// display of the driver is detached. Runs once at start on the blocking pool.

#include "core/env.h"

#include <cstddef>

namespace quillomare::app::extend::self_heal {

// How many displays were detached; 0 also when this computer has no virtual display.
std::size_t self_heal_displays(const ::quillomare::core::Environment& env = ::quillomare::core::process_environment());

}  // namespace quillomare::app::extend::self_heal

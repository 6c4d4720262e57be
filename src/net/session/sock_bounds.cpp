/*
 * Logs the note about control connections once, guarded by a flag that is static unless the caller
 * passes one.
 */
#include "net/session/sock_bounds.h"

#include <atomic>

#include "core/log.h"

namespace quillomare::net::session::sock_bounds {

void note_unbounded_control() {
    static std::atomic<bool> noted{false};
    note_unbounded_control(noted);
}

void note_unbounded_control(std::atomic<bool>& noted) {
    // exchange sets the flag and returns its old value, so of several threads just one logs.
    if (noted.exchange(true)) return;
    core::log::get("quillomare_net::session::sock_bounds")
        ->info("control connections keep an unbounded unsent backlog on this OS (ADR-270)");
}

}  // namespace quillomare::net::session::sock_bounds

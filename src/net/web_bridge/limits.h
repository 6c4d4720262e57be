#pragma once
// Every limit and deadline of the web bridge in one record, so that tests of hostile clients
// shorten the deadlines instead of waiting them out. The defaults are the product's values.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quillomare::net::web_bridge {

// Fixed by the request format, not tunable.
inline constexpr std::size_t max_head_bytes = 8'192;  // the blank line included
inline constexpr std::size_t max_header_lines = 32;
inline constexpr std::size_t head_read_step = 2'048;

struct BridgeLimits {
    std::chrono::milliseconds head_deadline{30'000};  // the whole request head
    std::chrono::milliseconds write_deadline{30'000};  // the reply's head, and again its body
    std::chrono::milliseconds body_read{30'000};       // each read of a request body
    std::chrono::milliseconds drain_read{500};         // each read while draining
    std::chrono::milliseconds drain_total{2'000};
    std::uint64_t drain_bytes = 4'194'304;
    std::chrono::milliseconds busy_write{2'000};  // the 503 written by the accept loop
    std::chrono::milliseconds accept_pause{200};  // after a failed accept
    std::size_t connections = 16;                 // served at once
    // Of those, held by one address: as many as a browser opens to one host (Chromium and
    // Firefox open six), so that a page loading its thumbnails is never refused.
    std::size_t connections_per_address = 6;
    std::uint32_t pin_attempts = 5;               // wrong PINs that lock an address
    std::chrono::seconds lockout{60};
    // Addresses tracked at once. A full table takes no newcomer and never forgets a counted
    // or locked address to make room: a newcomer is held by the budget below alone.
    std::size_t pin_table_cap = 4'096;
    // Wrong PINs per minute from all addresses together; once spent every address waits
    // until the minute is over, so that rotating source addresses guesses no faster.
    std::uint32_t pin_budget = 20;
    std::chrono::seconds pin_window{60};
    // Wrong PINs tried against one PIN before it is replaced by a new one.
    std::uint32_t pin_new_after = 100;
};

}  // namespace quillomare::net::web_bridge

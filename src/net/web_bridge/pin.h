#pragma once
// The bridge's PIN: drawn from the system's random source, compared in constant time, and
// guarded by a per-address lockout, a budget of wrong PINs per minute shared by every
// address, and a new PIN once too many wrong ones were tried against the current one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <asio/ip/address.hpp>

#include "core/clock.h"
#include "net/web_bridge/limits.h"

namespace quillomare::net::web_bridge {

struct PinCheck {
    enum class Kind : std::uint8_t { Ok, Wrong, Locked };
    Kind kind = Kind::Wrong;
    std::uint64_t retry_after_s = 0;  // Locked only: whole seconds left, at least 1

    static PinCheck ok() { return {Kind::Ok, 0}; }
    static PinCheck wrong() { return {Kind::Wrong, 0}; }
    static PinCheck locked(std::uint64_t s) { return {Kind::Locked, s}; }
    friend bool operator==(const PinCheck&, const PinCheck&) = default;
};

struct PinFailures {
    std::optional<core::MonoTime> locked_until;
    std::uint32_t failures = 0;  // since the last success, lockout or expiry
};

// What one minute of PIN checks saw, for the log.
struct PinMinute {
    std::uint64_t wrong = 0;      // wrong PINs looked at
    std::uint64_t addresses = 0;  // the addresses they came from
    std::uint64_t refused = 0;    // requests refused unlooked-at while locked or waiting
};

// The PIN and its guards for one server. Not locked itself: its owner serialises the calls.
class PinTable {
public:
    struct Verdict {
        PinCheck check;
        bool tripped = false;     // this call locked the address
        bool all_wait = false;    // this call spent the minute's budget: every address waits
        bool new_pin = false;     // this call replaced the PIN
        std::optional<PinMinute> minute;  // a minute with failures ended before this call
    };

    // `draw` makes the next PIN when too many wrong ones were tried.
    explicit PinTable(std::string pin, std::function<std::string()> draw);

    Verdict check(core::MonoTime now, const asio::ip::address& peer, std::optional<std::string_view> pin,
                  const BridgeLimits& limits);
    // Closes the minute if it is over; what it saw, when that was anything.
    std::optional<PinMinute> roll(core::MonoTime now, const BridgeLimits& limits);

    const std::string& pin() const { return pin_; }
    std::size_t size() const { return entries_.size(); }
    const PinFailures* find(const asio::ip::address& peer) const;

private:
    std::string pin_;
    std::function<std::string()> draw_;
    std::unordered_map<asio::ip::address, PinFailures> entries_;
    std::uint64_t wrong_since_drawn_ = 0;

    // The minute opened by its first wrong PIN, and the wait it ended in once over budget.
    std::optional<core::MonoTime> minute_start_;
    PinMinute minute_;
    std::unordered_set<asio::ip::address> minute_addresses_;  // at most the budget
    std::optional<core::MonoTime> all_wait_until_;
};

// Same length and same bytes; the bytes are compared in constant time.
bool pin_matches(std::optional<std::string_view> given, std::string_view expected);

// The six-digit PIN of a version-4 UUID made from `random`: its first four bytes read as a
// little-endian number, modulo 1,000,000, with leading zeros.
std::string pin_from_random(const std::array<std::uint8_t, 16>& random);

// A fresh PIN from the system's cryptographic random source.
std::string draw_pin();

}  // namespace quillomare::net::web_bridge

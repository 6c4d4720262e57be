#pragma once
// The bridge's PIN: drawn from the system's random source, compared in constant time, and
// guarded by a per-address lockout table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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
    core::MonoTime last_failure{};
};

// The lockout table of one server. Not locked itself: its owner serialises the calls.
class PinTable {
public:
    struct Verdict {
        PinCheck check;
        bool tripped = false;  // this call locked the address
    };

    Verdict check(core::MonoTime now, const asio::ip::address& peer, std::optional<std::string_view> pin,
                  std::string_view expected, const BridgeLimits& limits);

    std::size_t size() const { return entries_.size(); }
    const PinFailures* find(const asio::ip::address& peer) const;

private:
    void make_room(std::size_t cap);

    std::unordered_map<asio::ip::address, PinFailures> entries_;
};

// Same length and same bytes; the bytes are compared in constant time.
bool pin_matches(std::optional<std::string_view> given, std::string_view expected);

// The six-digit PIN of a version-4 UUID made from `random`: its first four bytes read as a
// little-endian number, modulo 1,000,000, with leading zeros.
std::string pin_from_random(const std::array<std::uint8_t, 16>& random);

// A fresh PIN from the system's cryptographic random source.
std::string draw_pin();

}  // namespace quillomare::net::web_bridge

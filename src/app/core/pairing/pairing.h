#pragma once
// Pending pairings: sessions of computers that are not yet trusted, held open until the
// user compares the pairing code and answers. Choosing which prompt to show, and carrying
// out the answer.

#include "app/core/base/pairing_state.h"
#include "core/clock.h"
#include "core/uuid.h"
#include "net/identity.h"
#include "net/intro.h"
#include "net/noise.h"

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::pairing {

namespace qc = quillomare::core;

// An unanswered pairing is evicted once it is older than this.
inline constexpr std::chrono::seconds pending_lifetime{90};


// The code both screens show: the first 12 bytes of the session's handshake hash, which
// both ends of one connection compute alike, as six groups of four hex digits.
std::string pairing_code(std::span<const std::uint8_t, 32> handshake_hash);

// The pending pairing to ask about next: the earliest arrival, the first met on a tie.
std::optional<qc::Uuid> next_to_prompt(const PendingMap& pending);

// Pairings older than `pending_lifetime` at `now`, in map order.
std::vector<qc::Uuid> expired(const PendingMap& pending, qc::MonoTime now);

// Sends the prompt of the earliest pending pairing, when its peer has a device row.
asio::awaitable<void> show_next_prompt(CoreState& state);

// The user's answer for `peer` (TrustDevice).
asio::awaitable<void> decide(CoreState& state, qc::Uuid peer, bool accept);

// The housekeeping duty: evicts pairings nobody answered.
asio::awaitable<void> evict_expired(CoreState& state);

}  // namespace quillomare::app::core::pairing

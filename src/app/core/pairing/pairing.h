#pragma once
// Pending pairings: sessions of computers that are not yet trusted, held open until the
// user compares the pairing code and answers. Choosing which prompt to show, and carrying
// out the answer.

#include "app/core/base/events.h"
#include "app/core/base/tasks.h"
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

// A held session. Its runner already runs, so the session answers pings and stays alive
// however long the user takes; what the runner hands on is dropped until the pairing is
// accepted. Dropping the record ends the runner and closes the session.
struct PendingPairing {
    net::PeerIntro intro;
    events::SessionPtr session;
    OwnedTask runner;
    std::uint64_t gen = 0;
    qc::MonoTime arrived{};
    net::identity::Key peer_key{};
    net::noise::HandshakeHash handshake_hash{};
    bool initiated_by_us = false;
    std::optional<asio::ip::address> addr;  // where the session came from
};

using PendingMap = std::map<qc::Uuid, PendingPairing>;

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

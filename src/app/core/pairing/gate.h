#pragma once
// The pairing gate's decision for a new control session, as a pure function of what the
// core knows at that moment. The handler of the session-up event gathers the facts, asks
// here, and carries the outcome out (recording, logs, hints, Bye, pairing prompt).

#include "core/clock.h"
#include "core/protocol/packet.h"
#include "core/uuid.h"

#include <asio/ip/address.hpp>

#include <chrono>
#include <optional>

namespace quillomare::app::core::gate {

namespace qc = quillomare::core;

// A live session of the same peer counts as a simultaneous dial while younger than this.
inline constexpr std::chrono::seconds simultaneous_window{15};
// The live peer counts as answering when its last pong is younger than this.
inline constexpr std::chrono::seconds clash_rtt_window{10};

enum class Trust : std::uint8_t { Unknown, KeyMatches, KeyDiffers };

struct LiveSession {
    qc::MonoTime started{};
    bool initiated_by_us = false;
};

struct Facts {
    qc::Uuid own{};
    qc::Uuid peer{};
    bool initiated_by_us = false;
    qc::DialIntent intent = qc::DialIntent::Manual;
    qc::MonoTime now{};
    bool pairing_pending = false;
    std::optional<LiveSession> live;
    std::optional<asio::ip::address> held_addr;  // the peer's address before this event
    std::optional<asio::ip::address> new_addr;
    std::optional<qc::MonoTime> last_rtt_at;
    Trust trust = Trust::Unknown;
    bool auto_connect = false;
    bool rejected = false;
    // Another peer's pairing from the same source address is waiting for the user.
    bool address_has_pending = false;
};

enum class Outcome : std::uint8_t {
    PendingExists,      // dropped: a pairing is pending
    Duplicate,          // dropped: the live session stays
    RefuseAutoTrusted,  // Bye auto_connect_off: Connect Automatically is off here
    Accept,             // trusted with the stored key
    KeyMismatch,        // dropped without a Bye: possible impersonation
    RejectedEarlier,    // Bye user_disconnected
    UnknownAutomatic,   // Bye auto_connect_off
    AddressBusy,        // dropped: one pending pairing per source address
    PairingRequired,
};

struct Decision {
    Outcome outcome = Outcome::PairingRequired;
    bool identity_clash = false;  // a second machine presents this peer's identity
    // The new session takes the place of the live one (once it is accepted).
    bool replaces_live = false;
    friend bool operator==(const Decision&, const Decision&) = default;
};

Decision decide(const Facts& facts);

}  // namespace quillomare::app::core::gate

#pragma once
// pairing::State: the core's part of its state that holds the control sessions: the live
// ones, the pending pairings, and what the gate and the session events remember per peer.

#include "app/core/input/keyboard_deferred_queue.h"
#include "app/core/base/events.h"
#include "app/core/base/tasks.h"
#include "app/core/base/clock_samples.h"
#include "app/sessions/liveness.h"
#include "core/clock.h"
#include "core/uuid.h"
#include "net/identity.h"
#include "net/intro.h"
#include "net/noise.h"

#include <asio/ip/address.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillomare::app::core {

namespace qc = quillomare::core;

// The core's record of one live control session; dropping it ends the session's tasks.
struct SessionHandle {
    events::SessionPtr session;
    OwnedTask runner;  // declared after the session: aborted first
    std::uint64_t gen = 0;
    qc::MonoTime started{};
    bool initiated_by_us = false;
    std::uint64_t last_in_seq = 0;      // the highest input sequence accepted on this session
    keyboard::DeferredQueue deferred;  // input packets waiting for room on queue A
};

}  // namespace quillomare::app::core

namespace quillomare::app::core::pairing {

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

// The token lists the core keeps per peer (from its greeting and later Features packets).
using PeerTokens = std::unordered_map<qc::Uuid, std::vector<std::string>>;

struct State {
    std::map<qc::Uuid, SessionHandle> sessions;
    std::uint64_t session_generation = 0;
    sessions::liveness::Timing session_timing{};  // of every session runner

    PendingMap pending;
    std::set<qc::Uuid> rejected;
    std::set<qc::Uuid> identity_clash_warned;
    std::map<asio::ip::address, qc::MonoTime> version_notice_at;
    std::unordered_map<qc::Uuid, qc::MonoTime> last_rtt_at;
    std::unordered_map<qc::Uuid, SharedClockSamples> clock_samples;
    PeerTokens peer_caps;
};

}  // namespace quillomare::app::core::pairing

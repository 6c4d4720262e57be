#pragma once
// Capability tokens: what this computer announces about its build, protocol range and
// optional packet forms, and what it makes of a peer's announcement.

#include "app/core/base/pairing_state.h"
#include "core/env.h"
#include "core/protocol/packet.h"
#include "core/uuid.h"
#include "net/intro.h"

#include <array>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::support {

namespace qc = quillomare::core;

inline constexpr std::string_view hide_stats_overlay_token = "pref:hide-stats-overlay";

// The optional packet forms this build understands, in the order they are announced.
inline constexpr std::array<std::string_view, 5> capability_words = {"cancel1", "clipage1", "vstats1", "ttff1",
                                                                     "phase1"};

// When set (to anything, even ""), no "cap:" tokens are sent and none of a peer's count.
inline constexpr std::string_view rig_no_caps_variable = "QUILLOMARE_RIG_NO_CAPS";

// A peer's parsed token list.
struct PeerCaps {
    std::optional<std::uint64_t> build;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> proto;  // low <= high
    std::vector<std::string> caps;                                 // in the order received

    bool has(std::string_view word) const;
    friend bool operator==(const PeerCaps&, const PeerCaps&) = default;
};

using pairing::PeerTokens;

bool rig_no_caps(const qc::Environment& env);

// This computer's list: the overlay preference (when hidden), proto:, build:, then the
// cap: tokens unless rig_no_caps.
std::vector<std::string> capability_tokens(bool hide_stats_overlay, const qc::Environment& env);

// What this computer says in its greetings: the settings' device name, the own UUID and the
// tokens for the current statistics-overlay setting.
net::LocalIntro local_intro(const CoreState& state);

// Recomputes the tokens after a setting that changes them: the listener's token slot gets
// them, and every live session a Features packet (dropped when its queue is full).
void announce_capabilities(CoreState& state);

// The number after the first "b" of a build tag ("b155" gives 155).
std::optional<std::uint64_t> parse_build(std::string_view tag);

// This build's number (155).
std::optional<std::uint64_t> local_build();

// Reads a token list; malformed tokens are ignored one by one, unknown ones skipped.
PeerCaps parse_capabilities(std::span<const std::string> tokens, bool rig_no_caps);

// The capabilities of `peer` from the list kept for it; an empty record without one.
PeerCaps peer_capabilities(const PeerTokens& tokens, const qc::Uuid& peer, const qc::Environment& env);

// Advice for a dial that failed because the peer's frames carry `peer_version`.
std::string version_gap_text(std::uint8_t peer_version);

// The device row's note about a peer's build, or none when the builds are equal or our own
// build is unknown.
std::optional<std::string> version_note(std::optional<std::uint64_t> own_build, const PeerCaps& peer);

// The capability word a peer must list before it may be sent `packet`: "clipage1" for a
// clipboard packet or offer that carries an age, "cancel1" for a cancel that says which
// side sent it, "phase1", "ttff1" and "vstats1" for the extended display's optional
// packets; none for every other packet.
std::optional<std::string_view> required_capability(const qc::Packet& packet);

// send_if_capable's decision: true queues the packet, false drops it without a word. The
// senders leave the optional fields off for peers without the word; this is the net
// under them.
bool capable_of(const qc::Packet& packet, const PeerCaps& peer);

// Queues `packet` on the peer's control session (queue B) unless the peer lacks the word it
// needs; never waits. False when it was not queued (no word, no session, queue full).
bool send_if_capable(CoreState& state, const qc::Uuid& peer, qc::Packet packet);

// The peer asked that its extended display show no statistics readout.
bool peer_hides_stats_overlay(const CoreState& state, const qc::Uuid& peer);

// "0.1.0 (b155)": the version and the build label, as crash records and reports show it.
std::string version_text();

// Deletes earlier self-update staging folders ("update-" and digits, not this process's)
// that have not been written for 600 s, in the "Quillomare" folder of the local application
// data. Blocking. The second form works in `base` and returns the number removed.
void remove_stale_update_folders();
std::size_t remove_stale_update_folders_in(const std::filesystem::path& base, std::uint32_t own_pid,
                                           std::filesystem::file_time_type now);

}  // namespace quillomare::app::core::support

#pragma once
// The core's upkeep of the shared arrangement: this computer's measured desktop and the
// size held while it hosts an extended display, which machines are present, committing a
// local edit (revision, save, LayoutSync to every session, then the UI), the three
// arrangement commands, and the housekeeping duty.

#include "app/core/base/arrangement_state.h"
#include "core/clock.h"
#include "core/layout.h"
#include "core/place.h"
#include "core/protocol/packet.h"
#include "core/uuid.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::arrangement {

namespace qc = quillomare::core;

inline constexpr std::string_view log_target = "quillomare_app::core::arrangement";

// Revisions stop here: the settings file stores them as signed 64-bit integers.
inline constexpr std::uint64_t max_revision = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
inline constexpr std::uint64_t clamp_revision(std::uint64_t r) { return r > max_revision ? max_revision : r; }
inline constexpr std::uint64_t next_revision(std::uint64_t r) { return r >= max_revision ? max_revision : r + 1; }

// How long the size is held after an extended display ends (SizeHold::deadline).
inline constexpr std::chrono::seconds hold_after_end{10};

// The bounding box of the platform's screens; 1920 x 1080 when unknown.
qc::layout::Size measure_desktop(const CoreState& state);
qc::layout::Size own_desktop_size(const CoreState& state);
// Extended display host start: keeps the current (or already held) size without a deadline.
void start_size_hold(CoreState& state);
// Lets an existing hold end 10 s from now (or earlier once the desktop is back at its size).
void hold_size_briefly(CoreState& state);

// Trusted rows whose session is under way or coming back, every peer with a session, and
// this computer.
std::set<qc::Uuid> present_machines(const CoreState& state);

// Writes every place of `copy` into the arrangement; absent machines keep theirs.
void write_back(qc::Layout& layout, const qc::Layout& copy);

qc::Packet layout_sync_packet(const CoreState& state);
// Offers the arrangement to the peer's session without waiting; dropped when it cannot go.
void send_layout(CoreState& state, const qc::Uuid& peer);

asio::awaitable<void> push_layout(CoreState& state);
// After a local edit: revision + 1, this computer as editor, saved, LayoutSync to every
// session, then the arrangement and the device rows to the UI.
asio::awaitable<void> commit_layout(CoreState& state);

asio::awaitable<void> place_device(CoreState& state, qc::Uuid uuid, double x, double y);
asio::awaitable<void> unplace_device(CoreState& state, qc::Uuid uuid);
asio::awaitable<void> tidy_layout(CoreState& state);

// The housekeeping tick's duty: hold expiry, the revision-0 migration, and this computer's
// rectangle at its real size.
asio::awaitable<void> housekeeping_duty(CoreState& state);

}  // namespace quillomare::app::core::arrangement

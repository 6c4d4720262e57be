#pragma once
// The extend session as the core runs it: starting as host, the user's stop, the end with
// its reason (and the automatic resume it may arm), the state the windows are told, and the
// numbers the receiver offers and the host streams at.

#include "app/core/base/extend_state.h"
#include "core/env.h"
#include "core/protocol/packet.h"
#include "core/uuid.h"
#include "platform/input.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::extend_session {

namespace qc = quillomare::core;

inline constexpr std::string_view log_target = "quillomare_app::core::extend_session";

// Why start_host runs: the user (button, chord, diagnostics) or the automatic resume.
enum class StartCause : std::uint8_t { User, Resume };

// Extends onto `peer` as host: ExtendStart to the peer and the session record, or a hint
// saying why not.
asio::awaitable<void> start_host(CoreState& state, qc::Uuid peer, StartCause cause = StartCause::User);

// The user stops the session with `peer` ("stopped"), or cancels a resume pending for it.
asio::awaitable<void> stop_by_user(CoreState& state, qc::Uuid peer);

// Ends the session (nothing without one): summary, ExtendStop when `send_stop`, the video
// task aborted, the host's size hold released, a resume armed when `resumable` (host only),
// the log line, the host's notice and the windows told.
asio::awaitable<void> end_session(CoreState& state, std::string reason, bool send_stop, bool resumable);

// Tells the windows: ReceiverOpen (peer name, text, active, role), then the device rows.
asio::awaitable<void> publish_state(CoreState& state, qc::Uuid peer, std::string text, bool active, ExtendRole role);

// The pending resume: dropped once expired, tried once the peer's control session is up.
asio::awaitable<void> auto_resume_tick(CoreState& state);

// Ctrl+Alt+M: stops the session, or starts one onto the controlled (else the only) peer.
asio::awaitable<void> toggle_extend(CoreState& state);

// Command::Disconnect for `peer`: ends its session with "disconnected" and drops a resume
// pending for it.
asio::awaitable<void> on_disconnect(CoreState& state, qc::Uuid peer);

// The peer of the one session, if any.
std::optional<qc::Uuid> session_peer(const CoreState& state);

// QUILLOMARE_EXTEND_FPS_CAP in millihertz, clamped to 24..240 Hz; 60000 when unset.
std::uint32_t fps_cap_mhz(const qc::Environment& env);

// What the receiver offers.
using DisplayMode = qc::DisplayMode;
DisplayMode local_display_mode(const platform::input::ScreenSource* screens);

// The diagnostics report's lines about the session ("extend: none" without one).
std::string diagnostics_text(const CoreState& state);

}  // namespace quillomare::app::core::extend_session

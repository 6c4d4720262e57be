#pragma once
// The spans of control: this computer controlling a peer (its local input captured and
// sent there), or being controlled by one (that peer's input injected here), and the
// operations that open, move and close them.

#include "core/edge.h"
#include "core/uuid.h"
#include "platform/input.h"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::control {

namespace qc = quillomare::core;

inline constexpr std::string_view log_target = "quillomare_app::core::control";

// The local file drag a crossing carries: not looked for yet, none, or a harvested drag.
struct CrossingDrag {
    bool looked = false;
    std::optional<platform::input::HarvestedDrag> drag;

    static CrossingDrag not_looked() { return {}; }
    static CrossingDrag none() { return {true, std::nullopt}; }
};

// The paths a harvested drag carries, none when it carries nothing.
std::optional<std::vector<std::filesystem::path>> carried_paths(const std::optional<platform::input::HarvestedDrag>& drag);

// Starts the capture and hands control to `peer`, entering through `edge` at `position`
// along it. A capture that cannot start leaves this computer local.
asio::awaitable<void> start_controlling(CoreState& state, qc::Uuid peer, qc::Edge edge, double position,
                                        CrossingDrag drag);

// The second half, once the capture runs: EdgeEnter to the peer, the control state, the UI.
asio::awaitable<void> transfer_to_remote(CoreState& state, qc::Uuid peer, qc::Edge edge, double position,
                                         std::optional<platform::input::HarvestedDrag> drag,
                                         bool local_drag_ended = false);

// Closes the controlling span; nothing while none is open. `point` is where the pointer
// reappears here. The UI is offered the change without waiting; when it has no room the
// next input tick offers it again.
void end_controlling_span(CoreState& state, bool tell_peer, std::optional<platform::input::Point> point);

// Moves the open controlling span to `to` without stopping the capture.
asio::awaitable<void> hand_off_control(CoreState& state, qc::Uuid to, qc::Edge edge, double position);

// Closes the controlled span: input is local again, and nothing injected stays held.
void end_controlled_span(CoreState& state);

// A peer's session went away: ends whichever span involves it.
void release_peer_control(CoreState& state, const qc::Uuid& peer);

// When the platform's input does not reach elevated windows, raises the banner with the
// platform's note; once, until the platform reports access again.
asio::awaitable<void> warn_elevated_input(CoreState& state);

// Lowers that banner once input reaches elevated windows, and arms the chords again.
asio::awaitable<void> clear_elevated_banner(CoreState& state);

// Offers the UI the current "controlling" state again if an earlier one found no room.
void resend_controlling_state(CoreState& state);

}  // namespace quillomare::app::core::control

#pragma once
// Follow-focus keyboard sharing: while this computer's own pointer is idle and a peer's
// user holds the focus, the keys typed here go to that peer.

#include "core/uuid.h"

#include <optional>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::control {

namespace qc = quillomare::core;

// The peer that last reported holding the focus, else the only connected peer.
std::optional<qc::Uuid> keyboard_follow_target(const CoreState& state);

// Arms the platform's key forwarding when sharing applies (the setting is on, there is a
// target, and this computer neither controls, is controlled, nor holds the focus), disarms
// it otherwise.
void sync_keyboard_follow(CoreState& state);

// `peer`'s session is gone: the follow-focus state naming it is dropped (nothing held
// there can be released any more) and forwarding is re-evaluated.
void forget_follow_peer(CoreState& state, const qc::Uuid& peer);

}  // namespace quillomare::app::core::control

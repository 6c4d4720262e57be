#include "app/core/base/extend_state.h"

namespace quillomare::app::core {

ExtendSession::ExtendSession(qc::Uuid peer_, ExtendRole role_, qc::MonoTime click, qc::MonoTime now)
    : marks(click), started_at(now), phase_since(now), peer(peer_), role(role_) {}

}  // namespace quillomare::app::core

#pragma once
// What the two ends of a new session say about themselves in their greeting.

#include "core/os_kind.h"
#include "core/protocol/packet.h"
#include "core/uuid.h"

#include <string>
#include <vector>

namespace quillomare::net {

// This computer's side: its device name, its device UUID and its capability tokens.
struct LocalIntro {
    std::string device_name;
    core::Uuid uuid{};
    std::vector<std::string> features;
};

// The peer's greeting after it passed the checks: the UUID belongs to the key the peer
// proved in the handshake, and the name is cleaned.
struct PeerIntro {
    std::string device_name;
    std::string version;                // as received
    std::vector<std::string> features;  // as received, in order
    core::Uuid uuid{};
    core::StreamRole role = core::StreamRole::Control;
    core::DialIntent intent = core::DialIntent::Manual;  // Manual when the peer sent a Welcome
    core::OsKind os = core::OsKind::Other;
};

}  // namespace quillomare::net

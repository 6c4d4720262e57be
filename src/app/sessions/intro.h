#pragma once
// The greeting that follows the handshake: the dialling side sends Hello, the accepting
// side answers a valid Hello with Welcome, and each checks the other's packet.

#include "core/protocol/packet.h"
#include "net/intro.h"

#include <expected>
#include <string>

namespace quillomare::app::sessions {

namespace qc = quillomare::core;

enum class IntroKind { Hello, Welcome };

// Our greeting. `intent` is dropped for a Welcome, which carries none.
qc::Packet intro_packet(const net::LocalIntro& local, IntroKind kind, qc::StreamRole role,
                          qc::DialIntent intent);

// Checks the first packet of a session against what we expect and against the UUID that
// belongs to the key the peer proved; on failure, the text of the noise error.
std::expected<net::PeerIntro, std::string> read_intro(const qc::Packet& first, IntroKind expected,
                                                      const qc::Uuid& uuid_of_peer_key);

}  // namespace quillomare::app::sessions

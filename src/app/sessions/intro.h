#pragma once
// The greeting that follows the handshake: the dialling side sends Hello, the accepting
// side answers a valid Hello with Welcome, and each checks the other's packet.

#include "core/protocol/packet.h"
#include "net/error.h"
#include "net/intro.h"
#include "net/session.h"

#include <asio/awaitable.hpp>

#include <chrono>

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

// Takes the peer's first packet from the session's inbound queue, within `limit`, and
// checks it as read_intro does against the UUID of the key the peer proved.
asio::awaitable<std::expected<net::PeerIntro, net::NetError>> intro_exchange(
    net::session::Session& session, IntroKind expected, std::chrono::nanoseconds limit = std::chrono::seconds(10));

// Puts our greeting into outbound queue A, waiting for room; a closed queue is Closed.
asio::awaitable<std::expected<void, net::NetError>> send_intro(net::session::Session& session, qc::Packet packet);

}  // namespace quillomare::app::sessions

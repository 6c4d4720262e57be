#pragma once
// What the session tasks (dialling, accepting, the runner) report to the core. The core's
// event type carries these values as they are; the tasks hand them over through a sink
// that the core provides.

#include "core/protocol/packet.h"
#include "core/uuid.h"
#include "net/intro.h"
#include "net/session.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace quillomare::net {

// An established session as the core takes it: shared, so events stay copyable; the session
// ends when the last holder lets it go.
using SessionPtr = std::shared_ptr<session::Session>;

// A control session came up: ours (we dialled) or the peer's (it dialled us).
struct SessionUp {
    PeerIntro intro;
    SessionPtr session;
    bool initiated_by_us = false;
    std::optional<asio::ip::address> addr;  // the peer's IP
};

struct DialFailed {
    std::string error;  // the user text of the failure
    core::Uuid peer;    // the UUID dialled
};

struct SessionClosed {
    core::Uuid peer;
    std::uint64_t gen = 0;  // generation of the session that ended
    bool graceful = false;  // the peer said goodbye
};

struct Rtt {
    core::Uuid peer;
    double rtt_ms = 0.0;
};

struct PeerPing {
    core::Uuid peer;
    std::int64_t offset_ms = 0;  // our Unix ms at receipt minus the ping's sent_at_ms
};

struct PeerPacket {
    core::Packet packet;
    core::Uuid peer;
};

// A video connection came up. The core must check the session's peer key against the key
// it trusts for `peer` before it sends a picture over it.
struct VideoConnected {
    SessionPtr session;
    core::Uuid peer;
    bool initiated_by_us = false;
};

struct VideoDialFailed {
    std::string error;
    core::Uuid peer;
};

struct IncomingVersionMismatch {
    asio::ip::address ip;
    std::uint8_t version = 0;  // the protocol version the peer speaks
};

using SessionEvent = std::variant<SessionUp, DialFailed, SessionClosed, Rtt, PeerPing, PeerPacket, VideoConnected,
                                  VideoDialFailed, IncomingVersionMismatch>;

// Where session tasks send their events. `send` waits for room and gives false when the
// receiver is gone (the event is then dropped).
class SessionEventSink {
public:
    virtual ~SessionEventSink() = default;
    virtual asio::awaitable<bool> send(SessionEvent event) = 0;
    // Where a session reported here runs its pumps once its handshake is done; none: on the
    // executor of the task that made it.
    virtual asio::any_io_executor home() const { return {}; }
};

}  // namespace quillomare::net

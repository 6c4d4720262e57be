#pragma once
// Dialling a peer's session port: TCP within 5 s, no delay, the send-buffer bound of a video
// connection, then the Noise handshake as initiator within 10 s.

#include "net/error.h"
#include "net/identity.h"
#include "net/session.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>

namespace quillomare::net::session {

// The send buffer of a video connection; control connections set none.
inline constexpr std::size_t video_send_buffer_bytes = 262144;

struct DialLimits {
    std::chrono::nanoseconds connect = std::chrono::seconds(5);
    std::chrono::nanoseconds handshake = std::chrono::seconds(10);
};

// The first steps of a dial: the TCP connection with no delay and, when asked, a bounded
// send buffer (a refusal of the bound is logged and the system's size kept).
asio::awaitable<std::expected<asio::ip::tcp::socket, NetError>> connect_socket(
    std::optional<std::size_t> send_buffer_bound, asio::ip::tcp::endpoint peer, std::chrono::nanoseconds limit);

// The session's pumps run on `home` (none: the dialling task's executor).
asio::awaitable<std::expected<Session, NetError>> dial(std::optional<std::size_t> send_buffer_bound,
                                                      asio::ip::tcp::endpoint peer,
                                                      const identity::Identity& identity, DialLimits limits = {},
                                                      asio::any_io_executor home = {});

}  // namespace quillomare::net::session

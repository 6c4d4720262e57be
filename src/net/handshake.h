#pragma once
// Running the Noise handshake over a fresh connection, within one time limit.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <expected>
#include <functional>

#include "net/error.h"
#include "net/noise.h"

namespace quillomare::net::handshake {

inline constexpr std::chrono::seconds time_limit{10};
// An honest dialler sends message 1 as soon as it has connected; a connection that has not
// within this time only holds a handshake slot.
inline constexpr std::chrono::seconds first_message_limit{2};

// The dialling side: sends message 1, reads message 2, sends message 3. The limit starts
// now, so call this right after the connection was set up.
asio::awaitable<std::expected<noise::NoiseTransport, NetError>> run_initiator(
    asio::ip::tcp::socket& socket, const noise::Builder& builder,
    std::chrono::steady_clock::duration limit = time_limit);

// The accepting side: reads message 1, whole, within `first_message`, sends message 2, reads
// message 3. Frames longer than 1024 bytes are refused. Call it right after the accept.
// `on_first_message` runs once message 1 has been read and accepted.
asio::awaitable<std::expected<noise::NoiseTransport, NetError>> run_responder(
    asio::ip::tcp::socket& socket, const noise::Builder& builder,
    std::chrono::steady_clock::duration limit = time_limit,
    std::chrono::steady_clock::duration first_message = first_message_limit,
    std::function<void()> on_first_message = {});

}  // namespace quillomare::net::handshake

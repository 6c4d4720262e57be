#pragma once
// Binding the session listener: the first free port of the session range, else a port the
// system chooses.

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <system_error>

namespace quillomare::net::session {

inline constexpr std::uint16_t first_session_port = 41420;
inline constexpr std::uint16_t session_port_end = 41430;  // exclusive

struct ListenerPorts {
    asio::ip::address_v4 address = asio::ip::address_v4::any();
    std::uint16_t first = first_session_port;
    std::uint16_t end = session_port_end;  // exclusive
};

struct BoundListener {
    asio::ip::tcp::acceptor acceptor;
    std::uint16_t port;
};

// Tries each port of the range in turn, then port 0. The error is that of the last try.
std::expected<BoundListener, std::error_code> bind_listener(const asio::any_io_executor& executor,
                                                           const ListenerPorts& ports = {});

}  // namespace quillomare::net::session

#pragma once
// The words a user reads when a dial fails.

#include "core/uuid.h"
#include "net/error.h"

#include <asio/ip/tcp.hpp>

#include <optional>
#include <string>

namespace quillomare::app::sessions {

namespace qc = quillomare::core;

// Advice for the failures a user can act on; none for the others.
std::optional<std::string> dial_failure_text(const net::NetError& error);

// The advice followed by the address in parentheses, or else the error's own text.
std::string dial_failure_message(const net::NetError& error, const asio::ip::tcp::endpoint& dialled);

// "192.168.1.20:41420", "[fe80::1]:41420".
std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint);

// The failure when the device that answered is not the one dialled.
std::string different_device_text(const asio::ip::tcp::endpoint& dialled, const qc::Uuid& answered);

}  // namespace quillomare::app::sessions

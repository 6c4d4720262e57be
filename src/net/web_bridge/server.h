#pragma once
// One request on one accepted connection: the head read within its deadline and limits,
// parsed, checked against the bridge's Host and Origin, routed, answered.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include "net/web_bridge/request.h"
#include "net/web_bridge/respond.h"
#include "net/web_bridge/shared.h"

namespace quillomare::net::web_bridge {

namespace head_refusal {
inline constexpr std::string_view too_large = "request head too large";
inline constexpr std::string_view too_slow = "request head took too long";
}  // namespace head_refusal

// How reading a head ended.
struct HeadRead {
    struct Complete {
        std::string head;  // through the blank line
        std::string rest;  // what came after it in the same reads
    };
    struct Refused {
        std::uint16_t status;
        std::string_view text;
    };
    struct ClientClosed {};  // before the head was complete: no reply, nothing to log
    std::variant<Complete, Refused, ClientClosed, NetError> outcome;
};

// Reads until the blank line that ends the head; nothing is looked at before it is there.
// The whole head must have come by `started` (the connection's acceptance) plus the head
// deadline, however it trickles in.
asio::awaitable<HeadRead> read_head(Connection& conn, std::chrono::steady_clock::time_point started);

// Serves one request accepted at `started`; `reply_done` runs once its reply is wholly written,
// before the wait for the client's close. An error means the request ended without a reply
// (or its reply could not be written).
asio::awaitable<IoResult> handle_connection(asio::ip::tcp::socket socket, asio::ip::address peer,
                                            std::shared_ptr<BridgeShared> shared,
                                            std::chrono::steady_clock::time_point started,
                                            std::function<void()> reply_done = {});

}  // namespace quillomare::net::web_bridge

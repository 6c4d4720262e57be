#pragma once
// Replies of the web bridge: one reply per connection, always "Connection: close", written
// within a deadline, then the sending side closed and whatever the client still sends
// drained for a moment, so that a browser still sending a refused body reads the reply
// instead of a reset.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <nlohmann/json_fwd.hpp>

#include "net/web_bridge/limits.h"
#include "net/web_bridge/pin.h"
#include "net/error.h"

namespace quillomare::net::web_bridge {

struct BridgeReply {
    std::uint16_t status = 200;
    std::string content_type;
    std::vector<std::string> extra_headers;  // whole lines without their line end
    std::string body;
};

// One accepted connection and the limits it is served under.
struct Connection {
    asio::ip::tcp::socket socket;
    const BridgeLimits& limits;
    unsigned eager_reads = 0;  // body reads in a row served without waiting (see read_some)
    std::function<void()> reply_done;  // run once, when the whole reply is written
};

using IoResult = std::expected<void, NetError>;

namespace respond {

std::string_view reason_phrase(std::uint16_t status);

// Every reply forbids framing (no page elsewhere can overlay or steer this one); anything but
// the page, which sends its own policy among its extra headers, loads nothing under it.
inline constexpr std::string_view default_policy = "default-src 'none'; frame-ancestors 'none'";
inline constexpr std::string_view policy_header = "Content-Security-Policy: ";
// "X-Frame-Options: DENY" and the policy, each with its line end.
std::string framing_headers(std::string_view policy = default_policy);

// Status line and headers through the blank line; `body_length` goes into Content-Length.
// The default policy goes in unless `extra_headers` carries one.
std::string head(std::uint16_t status, std::string_view content_type, std::uint64_t body_length,
                 const std::vector<std::string>& extra_headers = {});

// Writes `bytes` in full or fails; "timed out" after `deadline`.
asio::awaitable<IoResult> write_all(Connection& conn, std::string_view bytes, std::chrono::milliseconds deadline);

// The sending side closed (an error of it ignored), then the drain; returns the bytes
// discarded. The socket is closed afterwards.
asio::awaitable<std::uint64_t> finish(Connection& conn);

// Writes the reply (head, then body, each within the write deadline) and finishes.
asio::awaitable<IoResult> send(Connection& conn, const BridgeReply& reply);
// Compact JSON, keys in byte order.
asio::awaitable<IoResult> json(Connection& conn, std::uint16_t status, const nlohmann::json& value);
// {"error": message}
asio::awaitable<IoResult> error(Connection& conn, std::uint16_t status, std::string_view message);
// 401 "wrong PIN", or 429 with the seconds to wait; never called with Ok.
asio::awaitable<IoResult> pin_rejected(Connection& conn, PinCheck check);

// The JSON body of `error`, for callers that write it themselves.
std::string error_body(std::string_view message);

}  // namespace respond
}  // namespace quillomare::net::web_bridge

#pragma once
// The loopback diagnostics server: plain-text HTTP on 127.0.0.1 at `diag_port`, answering
// GET /dnd with the diagnostics report (this computer's and its peers') and, when the
// program was started with QUILLOMARE_DIAG_VERBS, the rig verbs under /rig/. It asks the
// core for everything over the command queue with a one-shot reply and touches no state.
//
// A web page in the user's browser can reach loopback too, so a request must not come from
// one: a Host other than this server's own loopback name is refused (a page that rebinds a
// name of its own to 127.0.0.1 sends that name), and so is anything a browser marks as made
// by another site (an Origin header, a Sec-Fetch-Site other than "none"); curl and test
// rigs send neither. The whole request head is read before anything is decided, so a
// request line that arrives in pieces is never routed cut short.

#include "app/core/base/command.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillomare::exe::diag_server {

inline constexpr std::string_view log_target = "quillomare::diag_server";
inline constexpr std::string_view verbs_variable = "QUILLOMARE_DIAG_VERBS";

struct Limits {
    std::size_t head_bytes = 2048;
    std::chrono::milliseconds read_deadline{2000};
    std::chrono::milliseconds answer_deadline{5000};
    std::chrono::milliseconds write_deadline{5000};
    std::chrono::milliseconds bind_retry{3000};
    unsigned bind_tries = 21;
};

struct Options {
    std::uint16_t port = 0;
    bool verbs_allowed = false;  // QUILLOMARE_DIAG_VERBS is present, whatever its value
    Limits limits{};
    std::function<void(std::uint16_t)> bound;  // told the port once listening
};

// The request head as far as the server reads it.
struct RequestHead {
    std::string method;
    std::string path;
    std::optional<std::string> host;
    bool has_origin = false;
    std::optional<std::string> fetch_site;  // Sec-Fetch-Site, lower-cased
};

// The head of `bytes` once it is complete (up to its blank line); none before.
std::optional<RequestHead> parse_head(std::string_view bytes);

struct Reply {
    std::string_view status;  // "200 OK", "403 Forbidden", …
    std::string body;
};
struct AskReport {
    bool include_peers = false;
};
struct AskRig {
    std::string verb;
    std::string arg;
};
using Route = std::variant<Reply, AskReport, AskRig>;

// What a request gets: refused, answered at once, or passed on to the core.
Route route(const RequestHead& head, const Options& options);

// "HTTP/1.1 {status}" with exactly three headers and the body.
std::string format_reply(std::string_view status, std::string_view body);

// Answers one request on `socket` and closes it.
asio::awaitable<void> handle_request(asio::ip::tcp::socket socket, app::core::command::Sender commands,
                                     Options options);

// Binds 127.0.0.1 at the port (retrying), then accepts until an accept fails.
asio::awaitable<void> listen(app::core::command::Sender commands, Options options);

}  // namespace quillomare::exe::diag_server

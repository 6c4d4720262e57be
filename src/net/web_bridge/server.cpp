#include "net/web_bridge/server.h"

#include <array>
#include <chrono>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "net/web_bridge/files.h"
#include "net/web_bridge/upload.h"

namespace quillomare::net::web_bridge {
namespace {

using asio::experimental::as_tuple;

using Handler = asio::awaitable<IoResult> (*)(Connection&, const BridgeRequest&, BridgeShared&);

enum class PinFrom : std::uint8_t { Header, HeaderOrQuery };
enum class Match : std::uint8_t { Exact, Prefix };

struct Route {
    std::string_view method;
    std::string_view path;
    Match match;
    PinFrom pin;
    Handler handler;
};

// The PIN-guarded routes; the page needs none. Paths compare byte for byte.
constexpr std::array<Route, 10> routes{{
    {"GET", "/api/list", Match::Exact, PinFrom::Header, &files::list},
    {"GET", "/api/space", Match::Exact, PinFrom::Header, &files::space},
    {"GET", "/api/file/", Match::Prefix, PinFrom::HeaderOrQuery, &files::download},
    {"GET", "/api/text", Match::Exact, PinFrom::Header, &files::latest_text},
    {"POST", "/api/upload", Match::Exact, PinFrom::Header, &upload::single},
    {"POST", "/api/upload/begin", Match::Exact, PinFrom::Header, &upload::begin},
    {"POST", "/api/upload/chunk", Match::Exact, PinFrom::Header, &upload::chunk},
    {"POST", "/api/upload/finish", Match::Exact, PinFrom::Header, &upload::finish},
    {"POST", "/api/upload/abort", Match::Exact, PinFrom::Header, &upload::abort},
    {"POST", "/api/text", Match::Exact, PinFrom::Header, &files::receive_text},
}};

const Route* find_route(const BridgeRequest& req) {
    for (const auto& r : routes) {
        if (r.method != req.method) continue;
        if (r.match == Match::Exact ? req.path == r.path : req.path.starts_with(r.path)) return &r;
    }
    return nullptr;
}

asio::awaitable<IoResult> route(Connection& conn, const BridgeRequest& req, const asio::ip::address& peer,
                                BridgeShared& shared) {
    const bool page = req.method == "GET" && (req.path == "/" || req.path == "/index.html");
    const Route* r = page ? nullptr : find_route(req);
    if (page) co_return co_await files::page(conn, req, shared);
    if (!r) {
        if (req.method == "GET") co_return co_await respond::error(conn, 404, "not found");
        co_return co_await respond::error(conn, 405, "method not allowed");
    }
    auto pin = req.header("x-pin");
    if (!pin && r->pin == PinFrom::HeaderOrQuery) pin = req.query_param("pin");
    if (const auto check = check_pin(shared, peer, pin); check.kind != PinCheck::Kind::Ok)
        co_return co_await respond::pin_rejected(conn, check);
    co_return co_await r->handler(conn, req, shared);
}

}  // namespace

asio::awaitable<HeadRead> read_head(Connection& conn, std::chrono::steady_clock::time_point started) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer deadline(co_await asio::this_coro::executor, started + conn.limits.head_deadline);
    std::string buffer;
    buffer.reserve(1024);
    std::array<char, head_read_step> scratch;
    HeadScanner scanner;
    for (;;) {
        auto outcome = co_await (conn.socket.async_read_some(asio::buffer(scratch), as_tuple(asio::use_awaitable)) ||
                                 deadline.async_wait(as_tuple(asio::use_awaitable)));
        if (outcome.index() == 1) co_return HeadRead{HeadRead::Refused{408, head_refusal::too_slow}};
        auto [ec, n] = std::get<0>(outcome);
        if (ec == asio::error::eof) co_return HeadRead{HeadRead::ClientClosed{}};
        if (ec) co_return HeadRead{NetError::io(ec)};
        buffer.append(scratch.data(), n);
        if (const auto len = scanner.scan(buffer)) {
            if (*len > max_head_bytes) co_return HeadRead{HeadRead::Refused{431, head_refusal::too_large}};
            HeadRead::Complete done{buffer.substr(0, *len), buffer.substr(*len)};
            co_return HeadRead{std::move(done)};
        }
        if (buffer.size() > max_head_bytes) co_return HeadRead{HeadRead::Refused{431, head_refusal::too_large}};
    }
}

asio::awaitable<IoResult> handle_connection(asio::ip::tcp::socket socket, asio::ip::address peer,
                                            std::shared_ptr<BridgeShared> shared,
                                            std::chrono::steady_clock::time_point started,
                                            std::function<void()> reply_done) {
    Connection conn{std::move(socket), shared->limits, 0, std::move(reply_done)};
    auto read = co_await read_head(conn, started);
    if (std::holds_alternative<HeadRead::ClientClosed>(read.outcome)) co_return IoResult{};
    if (auto* e = std::get_if<NetError>(&read.outcome)) co_return std::unexpected(std::move(*e));
    if (auto* refused = std::get_if<HeadRead::Refused>(&read.outcome))
        co_return co_await respond::error(conn, refused->status, refused->text);

    auto& complete = std::get<HeadRead::Complete>(read.outcome);
    auto req = parse_head(complete.head);
    if (!req) co_return co_await respond::error(conn, 400, req.error());
    req->body_start = std::move(complete.rest);

    const auto host = req->header("host");
    if (!host || !shared->host_allowed(*host)) co_return co_await respond::error(conn, 403, "host not allowed");
    if (const auto origin = req->header("origin"); origin && !shared->origin_allowed(*origin))
        co_return co_await respond::error(conn, 403, "origin not allowed");

    co_return co_await route(conn, *req, peer, *shared);
}

}  // namespace quillomare::net::web_bridge

#include "exe/diag_server.h"

#include "core/ascii.h"

#include "core/log.h"
#include "core/peer_name.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <fmt/format.h>

#include <array>
#include <cctype>

namespace quillomare::exe::diag_server {
namespace {

namespace cmd = app::core::command::cmd;
using asio::experimental::as_tuple;
using asio::ip::tcp;

core::log::Logger log() { return core::log::get(log_target); }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// Invalid UTF-8 becomes U+FFFD, as the request is read as lossy text.
std::string lossy(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= bytes.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (ok) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

bool own_host(std::string_view host, std::uint16_t port) {
    const auto h = core::ascii_lower(host);
    const auto suffix = fmt::format(":{}", port);
    return h == "127.0.0.1" + suffix || h == "localhost" + suffix;
}

std::string replace_spaces(std::string_view arg) {
    std::string out;
    for (std::size_t i = 0; i < arg.size();) {
        if (arg.substr(i, 3) == "%20") {
            out += ' ';
            i += 3;
        } else {
            out += arg[i++];
        }
    }
    return out;
}

// Reads until the head is complete, at most `head_bytes`, within the read deadline.
asio::awaitable<std::optional<RequestHead>> read_head(tcp::socket& socket, const Limits& limits) {
    using namespace asio::experimental::awaitable_operators;
    std::string bytes;
    std::array<char, 2048> buffer{};
    asio::steady_timer timer(co_await asio::this_coro::executor, limits.read_deadline);
    auto expired = std::make_shared<bool>(false);
    timer.async_wait([expired, &socket](std::error_code ec) {
        if (ec) return;
        *expired = true;
        std::error_code ignored;
        socket.cancel(ignored);
    });
    std::optional<RequestHead> head;
    while (bytes.size() < limits.head_bytes) {
        const auto room = std::min(buffer.size(), limits.head_bytes - bytes.size());
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer.data(), room), as_tuple(asio::use_awaitable));
        if (ec || n == 0 || *expired) break;
        bytes.append(buffer.data(), n);
        if ((head = parse_head(bytes))) break;
    }
    timer.cancel();
    co_return head;
}

asio::awaitable<std::optional<std::string>> ask_core(app::core::command::Sender& commands, app::core::command::Command c,
                                                     app::core::command::ReplyReceiver rx, const Limits& limits,
                                                     bool* sent) {
    using namespace asio::experimental::awaitable_operators;
    *sent = co_await commands.send_waiting(std::move(c));
    if (!*sent) co_return std::nullopt;
    asio::steady_timer timer(co_await asio::this_coro::executor, limits.answer_deadline);
    auto outcome = co_await (rx.receive() || timer.async_wait(as_tuple(asio::use_awaitable)));
    if (outcome.index() == 1) co_return std::nullopt;
    co_return std::get<0>(std::move(outcome));
}

asio::awaitable<void> write_all(tcp::socket& socket, const std::string& bytes, const Limits& limits) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limits.write_deadline);
    co_await (asio::async_write(socket, asio::buffer(bytes), as_tuple(asio::use_awaitable)) ||
              timer.async_wait(as_tuple(asio::use_awaitable)));
}

}  // namespace

std::optional<RequestHead> parse_head(std::string_view raw) {
    const auto end = raw.find("\r\n\r\n");
    const auto end_lf = raw.find("\n\n");
    if (end == std::string_view::npos && end_lf == std::string_view::npos) return std::nullopt;
    const auto text = lossy(raw.substr(0, std::min(end, end_lf)));
    RequestHead head;
    std::string_view rest = text;
    const auto line_end = rest.find('\n');
    std::string_view line = rest.substr(0, line_end);
    rest = line_end == std::string_view::npos ? std::string_view{} : rest.substr(line_end + 1);
    // The method and the path: the first two words of the request line.
    auto word = [&line]() {
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
        std::size_t n = 0;
        while (n < line.size() && !std::isspace(static_cast<unsigned char>(line[n]))) ++n;
        auto w = std::string(line.substr(0, n));
        line.remove_prefix(n);
        return w;
    };
    head.method = word();
    head.path = word();
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const auto header = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        const auto colon = header.find(':');
        if (colon == std::string_view::npos) continue;
        const auto name = core::ascii_lower(trim(header.substr(0, colon)));
        const auto value = trim(header.substr(colon + 1));
        if (name == "host") head.host = std::string(value);
        else if (name == "origin") head.has_origin = true;
        else if (name == "sec-fetch-site") head.fetch_site = core::ascii_lower(value);
    }
    return head;
}

Route route(const RequestHead& head, const Options& options) {
    if (head.host && !own_host(*head.host, options.port)) return Reply{"403 Forbidden", "host not allowed\n"};
    if (head.has_origin || (head.fetch_site && *head.fetch_site != "none"))
        return Reply{"403 Forbidden", "cross-site requests are refused\n"};
    if (head.method != "GET") return Reply{"405 Method Not Allowed", "GET only\n"};
    const std::string_view path = head.path;
    if (path == "/dnd" || path.starts_with("/dnd?"))
        return AskReport{path.find("local=1") == std::string_view::npos};
    if (path.starts_with("/rig/")) {
        if (!options.verbs_allowed)
            return Reply{"403 Forbidden", "rig verbs are off — launch with QUILLOMARE_DIAG_VERBS=1\n"};
        const auto rest = path.substr(5);
        const auto q = rest.find('?');
        if (q == std::string_view::npos) return AskRig{std::string(rest), {}};
        return AskRig{std::string(rest.substr(0, q)), replace_spaces(rest.substr(q + 1))};
    }
    return Reply{"404 Not Found", "try /dnd (or /dnd?local=1)\n"};
}

std::string format_reply(std::string_view status, std::string_view body) {
    return fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        status, body.size(), body);
}

asio::awaitable<void> handle_request(tcp::socket socket, app::core::command::Sender commands, Options options) {
    const auto head = co_await read_head(socket, options.limits);
    if (!head) co_return;  // nothing whole in time: closed without a reply
    auto decided = route(*head, options);
    Reply reply;
    if (auto* r = std::get_if<Reply>(&decided)) {
        if (r->status == "403 Forbidden" && !r->body.starts_with("rig verbs"))
            log()->info("diagnostics request refused — {} path={} host={}", trim(r->body),
                        core::clean_peer_text(head->path, 200), core::clean_peer_text(head->host.value_or(""), 200));
        reply = std::move(*r);
    } else {
        auto [tx, rx] = app::core::command::make_reply(co_await asio::this_coro::executor);
        const bool is_report = std::holds_alternative<AskReport>(decided);
        app::core::command::Command c =
            is_report ? app::core::command::Command{cmd::DiagReport{std::get<AskReport>(decided).include_peers, std::move(tx)}}
                      : app::core::command::Command{
                            cmd::Rig{std::get<AskRig>(decided).verb, std::get<AskRig>(decided).arg, std::move(tx)}};
        bool sent = false;
        auto text = co_await ask_core(commands, std::move(c), std::move(rx), options.limits, &sent);
        if (text) reply = Reply{"200 OK", std::move(*text)};
        else if (is_report && !sent) reply = Reply{"503 Service Unavailable", "core is shutting down\n"};
        else reply = Reply{"504 Gateway Timeout", "the core did not answer\n"};
    }
    co_await write_all(socket, format_reply(reply.status, reply.body), options.limits);
    std::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

asio::awaitable<void> listen(app::core::command::Sender commands, Options options) {
    auto executor = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(executor);
    const tcp::endpoint at(asio::ip::address_v4::loopback(), options.port);
    for (unsigned failures = 0;;) {
        std::error_code ec;
        acceptor.open(at.protocol(), ec);
        if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor.bind(at, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) break;
        std::error_code ignored;
        acceptor.close(ignored);
        if (++failures == 1)
            log()->warn("diagnostics listener can't bind 127.0.0.1:{} yet ({}) — retrying", options.port, ec.message());
        if (failures >= options.limits.bind_tries) {
            log()->warn("diagnostics listener gave up on 127.0.0.1:{} after {} tries", options.port, failures);
            co_return;
        }
        asio::steady_timer timer(executor, options.limits.bind_retry);
        co_await timer.async_wait(as_tuple(asio::use_awaitable));
    }
    if (options.port == 0) options.port = acceptor.local_endpoint().port();  // tests bind any port
    log()->info("diagnostics listener on http://127.0.0.1:{}/dnd", options.port);
    if (options.bound) options.bound(options.port);
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(as_tuple(asio::use_awaitable));
        if (ec) co_return;
        asio::co_spawn(executor, handle_request(std::move(socket), commands, options), asio::detached);
    }
}

}  // namespace quillomare::exe::diag_server

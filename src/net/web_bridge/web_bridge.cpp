#include "net/web_bridge/web_bridge.h"

#include <fcntl.h>

#include <array>
#include <filesystem>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/log.h"
#include "net/blocking.h"
#include "net/web_bridge/respond.h"
#include "net/web_bridge/server.h"

namespace quillomare::net::web_bridge {
namespace {

using asio::experimental::as_tuple;

// Children must not inherit the bridge's sockets (asio opens them without close-on-exec).
template <class Socket>
void close_on_exec(Socket& s) {
    if (s.is_open()) ::fcntl(s.native_handle(), F_SETFD, FD_CLOEXEC);
}

std::error_code try_bind(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& endpoint) {
    std::error_code ec;
    if (acceptor.is_open()) acceptor.close(ec);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) close_on_exec(acceptor);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
}

NetError bind_error(const asio::ip::address& ip, std::uint16_t port, std::error_code ec) {
    auto io = IoError::from(ec);
    io.text = fmt::format("binding {}:{}: {}", ip.to_string(), port, ec.message());
    return NetError::io(std::move(io));
}

// The busy reply, written by the accept loop itself within its short bound. The request is
// not read; what already arrived is discarded so that closing does not reset the reply away.
asio::awaitable<void> answer_busy(asio::ip::tcp::socket socket, const BridgeLimits& limits) {
    Connection conn{std::move(socket), limits};
    const auto body = respond::error_body("busy");
    const auto bytes = respond::head(503, "application/json", body.size()) + body;
    if (co_await respond::write_all(conn, bytes, limits.busy_write)) {
        std::error_code ec;
        conn.socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        conn.socket.non_blocking(true, ec);
        std::array<char, 16 * 1024> scratch;
        for (int i = 0; i < 4 && !ec; ++i)
            if (conn.socket.read_some(asio::buffer(scratch), ec) == 0) break;
    }
    std::error_code ignored;
    conn.socket.close(ignored);
}

asio::awaitable<void> connection_task(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer,
                                      std::shared_ptr<BridgeShared> shared, std::chrono::steady_clock::time_point started) {
    struct Permit {
        ConnectionPermits& permits;
        asio::ip::address peer;
        bool lingering = false;
        ~Permit() { permits.give_back(peer, lingering); }
    } permit{shared->connection_permits, peer.address()};
    auto reply_done = [&permit] { permit.lingering = permit.permits.linger(permit.peer); };
    auto result = co_await handle_connection(std::move(socket), peer.address(), shared, started, reply_done);
    if (!result)
        core::log::get(log_target)->debug("bridge request failed: {} peer={}", result.error().to_string(),
                                          fmt::format("{}:{}", peer.address().to_string(), peer.port()));
}

// Partial uploads of an earlier server are lost here.
void wipe_staging(const std::filesystem::path& drop_dir) {
    std::error_code ignored;
    std::filesystem::remove_all(drop_dir / ".webtmp", ignored);  // a link named .webtmp goes, not its target
}

asio::awaitable<void> pin_minutes(std::shared_ptr<BridgeShared> shared) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(shared->limits.pin_window);
        auto [ec] = co_await timer.async_wait(as_tuple(asio::use_awaitable));
        if (ec) co_return;
        log_pin_minute(*shared);
    }
}

asio::awaitable<void> close_listener(std::shared_ptr<asio::ip::tcp::acceptor> listener) {
    std::error_code ignored;
    listener->close(ignored);
    co_return;
}

}  // namespace

std::string host_text(const asio::ip::address& ip, std::uint16_t port) {
    if (ip.is_v6()) return fmt::format("[{}]:{}", ip.to_string(), port);
    return fmt::format("{}:{}", ip.to_string(), port);
}

BridgeShared::BridgeShared(BridgeConfig& config, std::uint16_t bound_port)
    : host(host_text(config.ip, bound_port)),
      origin("http://" + host),
      drop_dir(std::move(config.drop_dir)),
      latest_text(config.latest_text),
      space(config.space),
      events(std::move(config.events)),
      pin_failures(std::move(config.pin), config.next_pin ? std::move(config.next_pin) : std::function<std::string()>(&draw_pin)),
      connection_permits(config.limits.connections, config.limits.connections_per_address),
      blocking(config.blocking),
      limits(config.limits),
      clock(config.clock) {
    if (bound_port == 80) {
        host_default_port = config.ip.is_v6() ? "[" + config.ip.to_string() + "]" : config.ip.to_string();
        origin_default_port = "http://" + *host_default_port;
    }
}

namespace {

void log_minute(const PinMinute& m) {
    core::log::get(log_target)
        ->warn("web bridge wrong PINs in the last minute wrong={} addresses={} refused={}", m.wrong, m.addresses,
               m.refused);
}

}  // namespace

PinCheck check_pin(BridgeShared& shared, const asio::ip::address& peer_ip, std::optional<std::string_view> pin) {
    PinTable::Verdict verdict;
    std::string new_pin;
    {
        std::lock_guard lock(shared.pin_failures_mutex);
        verdict = shared.pin_failures.check(shared.clock->now(), peer_ip, pin, shared.limits);
        if (verdict.new_pin) new_pin = shared.pin_failures.pin();
    }
    auto log = core::log::get(log_target);
    if (verdict.minute) log_minute(*verdict.minute);
    if (verdict.tripped) log->warn("web bridge PIN lockout tripped peer_ip={}", peer_ip.to_string());
    if (verdict.all_wait)
        log->warn("web bridge wrong-PIN budget spent — every address waits budget={} window_s={}",
                  shared.limits.pin_budget, shared.limits.pin_window.count());
    if (verdict.tripped || verdict.all_wait) shared.send(BridgeEvent{BridgeEvent::PinLockout{}});
    if (verdict.new_pin) {
        log->warn("web bridge PIN replaced after too many wrong PINs wrong={}", shared.limits.pin_new_after);
        shared.send(BridgeEvent{BridgeEvent::PinChanged{std::move(new_pin)}});
    }
    return verdict.check;
}

void log_pin_minute(BridgeShared& shared) {
    std::optional<PinMinute> minute;
    {
        std::lock_guard lock(shared.pin_failures_mutex);
        minute = shared.pin_failures.roll(shared.clock->now(), shared.limits);
    }
    if (minute) log_minute(*minute);
}

asio::awaitable<void> accept_loop(std::shared_ptr<asio::ip::tcp::acceptor> listener,
                                  std::shared_ptr<BridgeShared> shared) {
    auto log = core::log::get(log_target);
    const auto executor = co_await asio::this_coro::executor;
    const auto io = listener->get_executor();  // not a strand: each connection gets its own
    for (;;) {
        asio::ip::tcp::endpoint peer;
        auto [ec, socket] = co_await listener->async_accept(io, peer, as_tuple(asio::use_awaitable));
        if (!listener->is_open() || ec == asio::error::operation_aborted) co_return;
        if (ec) {
            log->warn("bridge accept failed: {}", ec.message());
            asio::steady_timer pause(executor, shared->limits.accept_pause);
            auto [wait_ec] = co_await pause.async_wait(as_tuple(asio::use_awaitable));
            if (wait_ec) co_return;
            continue;
        }
        const auto started = std::chrono::steady_clock::now();
        close_on_exec(socket);
        if (!shared->connection_permits.try_take(peer.address())) {
            co_await answer_busy(std::move(socket), shared->limits);
            continue;
        }
        auto task = Task::spawn(io, [socket = std::move(socket), peer, shared, started]() mutable {
            return connection_task(std::move(socket), peer, shared, started);
        });
        std::lock_guard lock(shared->connections_mutex);
        if (shared->stopped) continue;  // the task aborts as it goes
        std::erase_if(shared->connections, [](const Task& t) { return !t.running(); });
        shared->connections.push_back(std::move(task));
    }
}

asio::awaitable<std::expected<WebBridge, NetError>> WebBridge::start(BridgeConfig config) {
    auto log = core::log::get(log_target);
    // Not `a ? b : co_await c`: g++ 12 destroys the chosen executor twice there, and for a
    // strand that takes a reference it never held.
    auto executor = config.executor;
    if (!executor) executor = co_await asio::this_coro::executor;
    // Connections must not be serialised behind the caller's strand.
    if (auto* s = executor.target<asio::strand<asio::any_io_executor>>()) executor = s->get_inner_executor();
    if (auto* s = executor.target<asio::strand<asio::io_context::executor_type>>()) executor = s->get_inner_executor();

    // Only the accept task touches the listener once it runs (its close is posted there).
    auto listener = std::make_shared<asio::ip::tcp::acceptor>(executor);
    auto ec = try_bind(*listener, {config.ip, config.port});
    if (ec == asio::error::address_in_use || ec == asio::error::access_denied) {
        log->info("bridge port unavailable — using an ephemeral port port={} error={}", config.port, ec.message());
        if (auto second = try_bind(*listener, {config.ip, 0}))
            co_return std::unexpected(bind_error(config.ip, 0, second));
    } else if (ec) {
        co_return std::unexpected(bind_error(config.ip, config.port, ec));
    }
    const auto bound = listener->local_endpoint(ec);
    if (ec) co_return std::unexpected(NetError::io(ec));

    WebBridge bridge;
    bridge.port_ = bound.port();
    auto wipe = [&config] { wipe_staging(config.drop_dir); };
    if (config.blocking)
        co_await blocking::run(config.blocking, wipe);
    else
        wipe();

    bridge.shared_ = std::make_shared<BridgeShared>(config, bridge.port_);
    bridge.url_ = "http://" + bridge.shared_->host + "/";
    bridge.listener_ = listener;
    bridge.accept_task_ = Task::spawn(executor, [listener, shared = bridge.shared_] {
        return accept_loop(listener, shared);
    });
    bridge.minutes_task_ = Task::spawn(executor, [shared = bridge.shared_] { return pin_minutes(shared); });
    log->info("web bridge listening url={}", bridge.url_);
    co_return std::move(bridge);
}

WebBridge& WebBridge::operator=(WebBridge&& other) noexcept {
    if (this != &other) {
        drop();
        url_ = std::move(other.url_);
        accept_task_ = std::move(other.accept_task_);
        minutes_task_ = std::move(other.minutes_task_);
        shared_ = std::move(other.shared_);
        port_ = other.port_;
        listener_ = std::move(other.listener_);
    }
    return *this;
}

std::size_t WebBridge::drop() {
    if (!shared_) return 0;
    auto shared = std::move(shared_);
    if (auto listener = std::move(listener_); listener && accept_task_.running()) {
        asio::post(accept_task_.executor(), [listener] {
            std::error_code ignored;
            listener->close(ignored);
        });
    } else if (listener) {
        std::error_code ignored;
        listener->close(ignored);
    }
    accept_task_.abort();
    minutes_task_.abort();
    std::size_t aborted = 0;
    {
        std::lock_guard lock(shared->connections_mutex);
        shared->stopped = true;
        for (auto& task : shared->connections) {
            if (task.running()) ++aborted;
            task.abort();
        }
        shared->connections.clear();
    }
    core::log::get(log_target)->info("web bridge stopped aborted={}", aborted);
    return aborted;
}

asio::awaitable<std::size_t> WebBridge::stop() {
    auto listener = listener_;
    const bool accepting = accept_task_.running();
    const auto strand = accepting ? accept_task_.executor() : asio::any_io_executor{};
    const auto aborted = drop();
    if (listener && accepting) {
        auto close = close_listener(std::move(listener));
        co_await asio::co_spawn(strand, std::move(close), asio::use_awaitable);
    }
    co_return aborted;
}

}  // namespace quillomare::net::web_bridge

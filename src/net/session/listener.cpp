/*
 * Opens the listening socket by walking the port range upwards and keeping the first port that
 * binds and listens. When none does, it binds port 0 and asks the socket which port it got, so the
 * caller learns the real number either way.
 */
#include "net/session/listener.h"

#include "core/log.h"

namespace quillomare::net::session {
namespace {

// Each step runs only while `ec` is clear, so the error returned is that of the first step that
// failed. The acceptor is a local and closes itself on that path.
std::expected<asio::ip::tcp::acceptor, std::error_code> try_bind(const asio::any_io_executor& executor,
                                                                 asio::ip::address_v4 address, std::uint16_t port) {
    asio::ip::tcp::acceptor acceptor(executor);
    const asio::ip::tcp::endpoint endpoint(address, port);
    std::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // Lets a restarted program take its port back while old connections linger in TIME_WAIT;
    // on Linux it never lets two listeners share a port.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(ec);
    return acceptor;
}

}  // namespace

std::expected<BoundListener, std::error_code> bind_listener(const asio::any_io_executor& executor,
                                                           const ListenerPorts& ports) {
    auto log = core::log::get("quillomare_net::session");
    // An empty range (`first` >= `end`) skips the loop and goes straight to port 0.
    for (std::uint32_t port = ports.first; port < ports.end; ++port) {
        auto bound = try_bind(executor, ports.address, static_cast<std::uint16_t>(port));
        if (bound) return BoundListener{std::move(*bound), static_cast<std::uint16_t>(port)};
        log->debug("session port unavailable: {} port={}", bound.error().message(), port);
    }
    auto bound = try_bind(executor, ports.address, 0);
    if (!bound) return std::unexpected(bound.error());
    std::error_code ec;
    const auto port = bound->local_endpoint(ec).port();
    if (ec) return std::unexpected(ec);
    // A port of the range may have come free since the loop, and the system may pick it: with the
    // defaults 41425 gives no warning, while 41430 does, as `end` is exclusive.
    if (port < ports.first || port >= ports.end)
        log->warn(
            "session ports {}–{} are all taken — listening on a random port; firewall rules naming the range will "
            "not cover it port={}",
            ports.first, ports.end - 1, port);
    return BoundListener{std::move(*bound), port};
}

}  // namespace quillomare::net::session

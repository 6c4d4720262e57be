#pragma once
// The web bridge server: started by the core on its LAN address, stopped by dropping the
// handle (or, to free the port before the caller goes on, by awaiting `stop`).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "net/web_bridge/shared.h"
#include "net/error.h"
#include "net/task.h"

namespace quillomare::net::web_bridge {

inline constexpr std::string_view log_target = "quillomare_net::bridge";

class WebBridge {
public:
    // Binds `config.ip:config.port` (an ephemeral port when that one is taken or refused),
    // wipes the staging folder, and starts accepting.
    static asio::awaitable<std::expected<WebBridge, NetError>> start(BridgeConfig config);

    WebBridge() = default;  // no server
    WebBridge(WebBridge&&) noexcept = default;
    WebBridge& operator=(WebBridge&& other) noexcept;
    WebBridge(const WebBridge&) = delete;
    WebBridge& operator=(const WebBridge&) = delete;
    ~WebBridge() { drop(); }

    // Stops the server and returns once its listening socket is closed, so that the port is
    // free again. Returns the number of connections aborted.
    asio::awaitable<std::size_t> stop();

    const std::string& url() const { return url_; }  // "http://ip:port/"
    std::string pin() const { return shared_ ? shared_->current_pin() : std::string(); }  // replaced after too many wrong ones
    std::uint16_t port() const { return port_; }
    const std::shared_ptr<BridgeShared>& shared() const { return shared_; }

private:
    std::size_t drop();  // aborts everything; the listener closes on its own strand

    std::string url_;
    Task accept_task_;
    Task minutes_task_;  // logs a minute of PIN failures that no later request closed
    std::shared_ptr<BridgeShared> shared_;
    std::uint16_t port_ = 0;
    std::shared_ptr<asio::ip::tcp::acceptor> listener_;
};

// Accepts until the listener closes or the task is aborted.
asio::awaitable<void> accept_loop(std::shared_ptr<asio::ip::tcp::acceptor> listener,
                                  std::shared_ptr<BridgeShared> shared);

// "ip:port", with the address in brackets for IPv6.
std::string host_text(const asio::ip::address& ip, std::uint16_t port);

}  // namespace quillomare::net::web_bridge

#pragma once
// The core's hold on the web bridge: started, restarted on a new LAN address, or stopped as
// its setting says, and its state shown in the UI. The bridge itself is a host behind an
// interface; until one is installed, nothing runs and the UI is told so.

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace quillomare::app::core {

struct CoreState;

// What the web bridge reports.
struct BridgeEvent {
    struct UploadStarted {
        std::string name;
        std::uint64_t size = 0;
    };
    struct UploadProgress {
        std::string name;
        std::uint64_t done = 0;
        std::uint64_t size = 0;
    };
    struct FileReceived {
        std::string name;
        std::uint64_t size = 0;
        std::string path;
    };
    struct UploadFailed {
        std::string name;
        std::string error;
    };
    struct TextReceived {
        std::string text;
    };
    struct PinLockout {};
    std::variant<UploadStarted, UploadProgress, FileReceived, UploadFailed, TextReceived, PinLockout> event;
};

}  // namespace quillomare::app::core

namespace quillomare::app::core::bridge {

inline constexpr std::string_view log_target = "quillomare_app::core::bridge";

struct BridgeStatus {
    std::string address;  // "http://<ip>:<port>" while running
    std::string pin;
    bool running = false;
    bool vpn_warning = false;
};

class BridgeHost {
public:
    virtual ~BridgeHost() = default;
    // Starts the bridge on `lan` (its drop folder and port from the settings).
    virtual void start(const CoreState& state, const asio::ip::address& lan) = 0;
    // Stops it (dropping it aborts its tasks).
    virtual void stop() = 0;
    virtual bool running() const = 0;
    // The address it was started on.
    virtual std::optional<asio::ip::address> started_on() const = 0;
    virtual BridgeStatus status() const = 0;
};

// Starts, restarts or stops the bridge as `web_bridge` and the address require, then sends
// its state. Never fails towards the caller.
asio::awaitable<void> restart_web_bridge(CoreState& state, std::optional<asio::ip::address> lan);

// UiMessage::WebBridge with the bridge's state.
asio::awaitable<void> send_bridge_status(CoreState& state);

bool running(const CoreState& state);

}  // namespace quillomare::app::core::bridge

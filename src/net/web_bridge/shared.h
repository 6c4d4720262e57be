#pragma once
// What the core hands to a new web bridge, and the record that the accept loop and every
// connection of one running server share.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/ip/address.hpp>

#include "core/clock.h"
#include "core/watch.h"
#include "net/web_bridge/event.h"
#include "net/web_bridge/limits.h"
#include "net/web_bridge/listing.h"
#include "net/web_bridge/pin.h"
#include "net/task.h"

namespace quillomare::net::web_bridge {

inline constexpr std::uint16_t default_port = 41418;

// The free space of the drop folder's volume in bytes; all 0 when it cannot be read.
struct SpaceInfo {
    std::uint64_t total = 0;
    std::uint64_t free = 0;    // available to this user
    std::uint64_t usable = 0;  // free less the 1 GiB kept back, never below 0
    friend bool operator==(const SpaceInfo&, const SpaceInfo&) = default;
};

struct BridgeConfig {
    std::string pin;
    // Draws the PIN that replaces `pin` after too many wrong ones; empty: `draw_pin`.
    std::function<std::string()> next_pin;
    std::filesystem::path drop_dir;
    core::Watch<std::string> latest_text;
    core::Watch<SpaceInfo> space;
    BridgeEventSink events;
    std::uint16_t port = default_port;
    asio::ip::address ip;

    // Where the server's tasks run (each on a strand of its own); empty: the caller's executor.
    asio::any_io_executor executor;
    // Where the staging folder is wiped; empty: in the starting task.
    asio::any_io_executor blocking;
    BridgeLimits limits;
    const core::Clock* clock = &core::system_clock();
};

// Connections served at once, taken without waiting, and no more than a few of them by one
// address: one host that holds connections open cannot keep every other one out.
class ConnectionPermits {
public:
    ConnectionPermits(std::size_t count, std::size_t per_address) : count_(count), per_address_(per_address) {}
    bool try_take(const asio::ip::address& peer) {
        std::lock_guard lock(mutex_);
        if (used_ >= count_) return false;
        auto& held = by_address_[peer];
        if (held.served >= per_address_) return false;
        ++held.served;
        ++used_;
        return true;
    }
    // A connection whose reply is complete only waits for the client's close: it gives up its
    // place among the address's connections being served, so that the next ones a browser
    // opens as the replies end are not refused, and lingers in a second share of the same size
    // (when that is full, it keeps its place). The permit itself is held until it is gone.
    // True when it now lingers.
    bool linger(const asio::ip::address& peer) {
        std::lock_guard lock(mutex_);
        auto& held = by_address_[peer];
        if (held.lingering >= per_address_) return false;
        --held.served;
        ++held.lingering;
        return true;
    }
    void give_back(const asio::ip::address& peer, bool lingering = false) {
        std::lock_guard lock(mutex_);
        --used_;
        const auto it = by_address_.find(peer);
        if (it == by_address_.end()) return;
        --(lingering ? it->second.lingering : it->second.served);
        if (it->second.served == 0 && it->second.lingering == 0) by_address_.erase(it);
    }
    std::size_t in_use() const {
        std::lock_guard lock(mutex_);
        return used_;
    }

private:
    struct Held {
        std::size_t served = 0, lingering = 0;
    };
    const std::size_t count_;
    const std::size_t per_address_;
    mutable std::mutex mutex_;
    std::size_t used_ = 0;
    std::unordered_map<asio::ip::address, Held> by_address_;  // at most `count_` entries
};

// A resumable upload between its begin and its finish or abandonment.
struct ChunkedUpload {
    std::string name;  // cleaned
    std::filesystem::path temp_path;
    core::MonoTime last_activity;
    std::uint64_t size = 0;
    std::uint64_t written = 0;  // the staging file's length
    bool in_flight = false;
};

struct FinishedUpload {
    std::string id;
    std::string name;  // the name it landed under
    std::uint64_t size = 0;
};

inline constexpr std::size_t max_open_uploads = 8;
inline constexpr std::size_t max_finished_uploads = 32;

struct BridgeShared {
    BridgeShared(BridgeConfig& config, std::uint16_t bound_port);

    std::string host;    // "ip:port", what the Host header must say
    std::string origin;  // "http://" + host
    std::filesystem::path drop_dir;
    core::Watch<std::string> latest_text;
    core::Watch<SpaceInfo> space;
    BridgeEventSink events;

    // The running connection tasks; `stopped` once the server stops, so that a task the
    // accept loop spawns while the stop runs is aborted at once.
    std::mutex connections_mutex;
    std::vector<Task> connections;
    bool stopped = false;

    // The PIN that requests must carry, with its guards; it changes while the server runs.
    mutable std::mutex pin_failures_mutex;
    PinTable pin_failures;
    std::string current_pin() const {
        std::lock_guard lock(pin_failures_mutex);
        return pin_failures.pin();
    }

    ConnectionPermits connection_permits;

    std::mutex listings_mutex;
    ListingQueue listings;

    std::mutex uploads_mutex;
    std::unordered_map<std::string, ChunkedUpload> uploads;
    // What the single uploads under way have announced and not stored yet (under
    // `uploads_mutex`): counted against the free space like the chunked uploads' remainders.
    std::uint64_t singles_owed = 0;
    std::mutex finished_mutex;
    std::deque<FinishedUpload> finished_uploads;
    // Held by the one upload choosing its final name and moving its file there; shared, so
    // that a move still running on the pool for an aborted request keeps it alive.
    std::shared_ptr<std::mutex> landing_lock = std::make_shared<std::mutex>();

    // Where directory walks and folder work run; empty: in the request's own task.
    asio::any_io_executor blocking;

    BridgeLimits limits;
    const core::Clock* clock;
    // A browser leaves out ":80", so on port 80 the bare address is the host as well.
    std::optional<std::string> host_default_port;
    std::optional<std::string> origin_default_port;

    // Never waits; an event the core can no longer take is dropped.
    void send(BridgeEvent event) const {
        if (events) events(std::move(event));
    }
    bool host_allowed(std::string_view value) const {
        return value == host || (host_default_port && value == *host_default_port);
    }
    bool origin_allowed(std::string_view value) const {
        return value == origin || (origin_default_port && value == *origin_default_port);
    }
};

// The PIN verdict for one request from `peer_ip`; counts wrong PINs (a missing or empty one
// is refused without counting) towards the address's lockout, the minute's budget and the
// PIN's replacement, tells the core when an address gets locked, every address waits or the
// PIN changes, and logs each minute that saw failures.
PinCheck check_pin(BridgeShared& shared, const asio::ip::address& peer_ip, std::optional<std::string_view> pin);

// Logs the minute of PIN failures that is over, if any (the checks do so as well; this is for
// a minute after which no request came).
void log_pin_minute(BridgeShared& shared);

}  // namespace quillomare::net::web_bridge

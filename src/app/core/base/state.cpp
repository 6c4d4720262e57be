#include "app/core/base/state.h"

#include "app/core/base/services.h"

#include <chrono>
#include <mutex>
#include <optional>

namespace quillomare::app::core {

CoreState::CoreState() = default;
CoreState::~CoreState() = default;

qc::Uuid web_bridge_uuid() {
    // Name-based (SHA-1) UUID of "quillomare-web-bridge" in the ISO OID namespace.
    static const qc::Uuid id = *qc::parse_uuid("6b1334b2-2dd8-525a-8dea-19408a89874b");
    return id;
}

namespace {

using net::discovery::DiscoveryEvent;

// The last report that woke the core. A computer is heard several times in one breath (its
// broadcast on each destination, its reply to ours): those repeats wait in the queue for the
// core's next wake-up, which its housekeeping tick brings within a few seconds.
struct LastReport {
    static constexpr std::chrono::seconds window{1};
    std::mutex mutex;
    std::optional<DiscoveryEvent> event;
    std::chrono::steady_clock::time_point at;

    bool repeats(const DiscoveryEvent& e, std::chrono::steady_clock::time_point now) {
        std::lock_guard lock(mutex);
        if (event && now - at < window) {
            DiscoveryEvent same = e;
            same.via = event->via;  // the way it came changes nothing the core keeps
            if (same == *event) return true;
        }
        event = e;
        at = now;
        return false;
    }
};

asio::awaitable<bool> send_discovery(queue::Sender<DiscoveryEvent> tx, std::shared_ptr<LastReport> last,
                                     DiscoveryEvent e) {
    if (last && last->repeats(e, std::chrono::steady_clock::now()) &&
        tx.try_send_quietly(std::move(e)) == queue::SendStatus::Sent)
        co_return true;
    co_return co_await tx.send(std::move(e));
}

}  // namespace

net::discovery::EventSink discovery_sink(const CoreState& state) {
    // A core without real-time deadlines (a test's manual clock) wakes only when rung.
    auto last = state.real_time ? std::make_shared<LastReport>() : nullptr;
    return [tx = state.queues.discovery_tx, last](DiscoveryEvent e) { return send_discovery(tx, last, std::move(e)); };
}

platform::input::CaptureSink capture_sink(const CoreState& state) {
    return [tx = state.queues.capture_tx](platform::input::CaptureEvent ev) mutable { tx.try_send(std::move(ev)); };
}

bool is_idle(const CoreState& s) {
    const bool transferring = !s.transfers.outgoing.empty() || !s.transfers.incoming.empty() ||
                              s.transfers.pending_drop.has_value();
    return !s.input.control.controlling && !s.input.control.entry_edge && !s.extend.has_value() && !transferring;
}

std::uint64_t now_unix_ms(const CoreState& s) { return qc::unix_ms(s.clock->wall_now()); }

std::string peer_display_name(const CoreState& s, const qc::Uuid& peer) {
    if (const auto* row = s.devices.rows.find(peer)) return row->name;
    return peer.to_string();
}

qc::DeviceSettings input_settings_for(const CoreState& s, const qc::Uuid& peer) {
    return qc::usable_input_settings(qc::device_settings_for(s.settings, peer));
}

}  // namespace quillomare::app::core

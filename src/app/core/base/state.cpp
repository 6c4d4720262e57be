#include "app/core/base/state.h"

#include "app/core/base/services.h"

namespace quillomare::app::core {

CoreState::CoreState() = default;
CoreState::~CoreState() = default;

qc::Uuid web_bridge_uuid() {
    // Name-based (SHA-1) UUID of "quillomare-web-bridge" in the ISO OID namespace.
    static const qc::Uuid id = *qc::parse_uuid("6b1334b2-2dd8-525a-8dea-19408a89874b");
    return id;
}

namespace {
asio::awaitable<bool> send_discovery(queue::Sender<net::discovery::DiscoveryEvent> tx, net::discovery::DiscoveryEvent e) {
    co_return co_await tx.send(std::move(e));
}
}  // namespace

net::discovery::EventSink discovery_sink(const CoreState& state) {
    return [tx = state.queues.discovery_tx](net::discovery::DiscoveryEvent e) { return send_discovery(tx, std::move(e)); };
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

#include "app/core/base/events.h"

#include "app/core/pairing/peer_events.h"
#include "app/core/service/diagnostics.h"
#include "app/core/pairing/session_events.h"
#include "app/core/base/state.h"
#include "app/core/devices/typed_connect.h"
#include "app/core/transfers/transfers_handling.h"
#include "core/log.h"

#include <array>

namespace quillomare::app::core::events {
namespace {

constexpr std::array<std::string_view, std::variant_size_v<CoreEventVariant>> names = {
    "SessionUp",       "DialFailed",         "AddressResolved",      "AddressDialResult",
    "SessionClosed",   "Rtt",                "PeerPing",             "PeerPacket",
    "VideoConnected",  "VideoDialFailed",    "VideoClosed",          "ReceiverStatus",
    "ExtendStats",     "ExtendSetupStep",    "ExtendSetupPhase",     "ReceiverScreen",
    "ExtendMark",      "HostEncoder",        "FrameWaiting",         "ExtendFailed",
    "VirtualDisplayVerified", "CursorPos",   "CursorSprite",         "OutgoingTransferDone",
    "TransferProgress", "IncomingTransferDone", "DropFinished",      "IncomingVersionMismatch",
    "UpdateCheckResult", "CrashReportResult", "StartupUpdateCheckResult", "NoticesResult",
    "UpdateProgress",  "UpdateFinished"};

class QueueSink final : public net::SessionEventSink {
public:
    QueueSink(Sender tx, asio::any_io_executor home) : tx_(std::move(tx)), home_(std::move(home)) {}
    asio::any_io_executor home() const override { return home_; }
    asio::awaitable<bool> send(net::SessionEvent event) override {
        std::optional<CoreEvent> ev = std::visit(
            [](auto&& e) -> std::optional<CoreEvent> {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_constructible_v<CoreEvent, E&&>)
                    return CoreEvent{std::move(e)};
                else
                    return std::nullopt;
            },
            std::move(event));
        if (!ev) co_return false;
        co_return co_await tx_.send(std::move(*ev));
    }

private:
    Sender tx_;
    asio::any_io_executor home_;
};

}  // namespace

std::string_view CoreEvent::name() const { return names[index()]; }

asio::awaitable<bool> Sender::send(CoreEvent event) { return tx_.send(std::move(event)); }

std::pair<Sender, Receiver> make_queue() {
    auto [tx, rx] = queue::make_queue<CoreEvent>(queue_capacity);
    return {Sender(std::move(tx)), std::move(rx)};
}

std::shared_ptr<net::SessionEventSink> session_sink(Sender sender, asio::any_io_executor home) {
    return std::make_shared<QueueSink>(std::move(sender), std::move(home));
}

asio::awaitable<void> handle_event(CoreState& state, CoreEvent event) {
    if (auto* e = event.get_if<SessionUp>()) {
        // A session that answers a pending connect-by-address request reports to it once the
        // gate has decided, whatever it decided.
        const auto peer = e->intro.uuid;
        const auto initiated_by_us = e->initiated_by_us;
        const auto addr = e->addr;
        typed_connect::record_typed_dial(state, *e);
        co_await session_events::on_session_up(state, std::move(*e));
        co_return co_await typed_connect::after_session_up(state, peer, initiated_by_us, addr);
    }
    if (auto* e = event.get_if<DialFailed>()) co_return co_await session_events::on_dial_failed(state, std::move(*e));
    if (auto* e = event.get_if<SessionClosed>())
        co_return co_await session_events::on_session_closed(state, std::move(*e));
    if (auto* e = event.get_if<IncomingVersionMismatch>())
        co_return co_await session_events::on_version_mismatch(state, std::move(*e));
    if (auto* e = event.get_if<Rtt>()) co_return co_await peer_events::on_rtt(state, std::move(*e));
    if (auto* e = event.get_if<PeerPing>()) co_return co_await peer_events::on_peer_ping(state, std::move(*e));
    if (auto* e = event.get_if<PeerPacket>()) co_return co_await peer_events::on_peer_packet(state, std::move(*e));
    if (auto* e = event.get_if<AddressResolved>())
        co_return co_await typed_connect::on_address_resolved(state, std::move(*e));
    if (auto* e = event.get_if<AddressDialResult>())
        co_return co_await typed_connect::on_address_dial_result(state, std::move(*e));
    if (auto* e = event.get_if<TransferProgress>()) co_return transfers::on_progress(state, std::move(*e));
    if (auto* e = event.get_if<OutgoingTransferDone>())
        co_return co_await transfers::on_outgoing_done(state, std::move(*e));
    if (auto* e = event.get_if<IncomingTransferDone>()) co_return transfers::on_incoming_done(state, std::move(*e));
    if (auto* e = event.get_if<DropFinished>()) co_return transfers::on_drop_finished(state, std::move(*e));
    if (auto* e = event.get_if<CrashReportResult>())
        co_return co_await diagnostics::on_crash_report_result(state, std::move(*e));
    // Each variant's handling lives with its own subject (sessions and pairing, pings,
    // extended display, transfers, updates); until a subject is built its events are
    // dropped here, releasing what they own.
    quillomare::core::log::get("quillomare_app::core::events")
        ->debug("event not handled in this build event={}", event.name());
    co_return;
}

}  // namespace quillomare::app::core::events

#include "app/core/base/events.h"

#include "core/type_name.h"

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
static_assert(quillomare::core::names_match<CoreEventVariant>(names),
              "the event names are the variant's, in its order");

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
}  // namespace quillomare::app::core::events

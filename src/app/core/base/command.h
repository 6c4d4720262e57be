#pragma once
// Command: what the user interface (and the start and stop sequence, and the diagnostics
// server) asks of the core. Producers never wait: a command that meets a full queue (64)
// is dropped on the spot, except Quit, which always gets through so that the stop runs.

#include "app/core/base/queue.h"
#include "core/uuid.h"

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/config.h"

namespace quillomare::app::core::command {

namespace qc = quillomare::core;
using qc::Uuid;

// The answering end of a one-shot reply channel that carries one text back. Dropping it
// unanswered closes the channel: the requester sees no answer.
class ReplySender {
public:
    using Channel = asio::experimental::concurrent_channel<void(asio::error_code, std::string)>;

    ReplySender() = default;
    explicit ReplySender(std::shared_ptr<Channel> ch) : channel_(std::move(ch)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept;
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender();

    // Sends the answer; later calls do nothing.
    void reply(std::string text);

private:
    std::shared_ptr<Channel> channel_;
};

// The waiting end: the answer, or none when the reply sender was dropped unanswered.
class ReplyReceiver {
public:
    explicit ReplyReceiver(std::shared_ptr<ReplySender::Channel> ch) : channel_(std::move(ch)) {}
    asio::awaitable<std::optional<std::string>> receive();

private:
    std::shared_ptr<ReplySender::Channel> channel_;
};

std::pair<ReplySender, ReplyReceiver> make_reply(const asio::any_io_executor& executor);

namespace cmd {
struct StartDiscovery {};
struct StopDiscovery {};
struct ResyncUi {};
struct Connect {
    Uuid peer;
};
struct ConnectAddress {
    std::string text;
};
struct Disconnect {
    Uuid peer;
};
struct TrustDevice {
    Uuid peer;
    bool accept = false;
};
struct ForgetDevice {
    Uuid peer;
};
struct UpdateConfig {
    std::unique_ptr<qc::Config> config;
};
struct SetDeviceSettings {
    Uuid peer;
    qc::DeviceSettings settings;
};
struct PlaceDevice {
    Uuid peer;
    double x = 0.0, y = 0.0;
};
struct UnplaceDevice {
    Uuid peer;
};
struct TidyLayout {};
struct SetupAction {
    std::string id;
};
struct CancelTransfer {
    Uuid peer;
    std::uint64_t id = 0;
};
struct SetWebBridge {
    bool on = false;
};
struct SetInputLock {
    bool on = false;
};
struct OpenUrl {
    std::string url;
};
struct ShowLanded {};
struct CheckUpdates {};
struct DiagReport {
    bool include_peers = false;
    ReplySender reply;
};
struct Rig {
    std::string verb;
    std::string arg;
    ReplySender reply;
};
struct SelfUpdate {};
struct DismissNotice {
    std::uint64_t id = 0;
};
struct SendCrashReport {};
struct DismissCrashNotice {};
struct ExtendStart {
    Uuid peer;
};
struct ExtendStop {
    Uuid peer;
};
struct SetExtendCapable {
    bool capable = false;
};
struct Quit {};
}  // namespace cmd

using CommandVariant =
    std::variant<cmd::StartDiscovery, cmd::StopDiscovery, cmd::ResyncUi, cmd::Connect, cmd::ConnectAddress,
                 cmd::Disconnect, cmd::TrustDevice, cmd::ForgetDevice, cmd::UpdateConfig, cmd::SetDeviceSettings,
                 cmd::PlaceDevice, cmd::UnplaceDevice, cmd::TidyLayout, cmd::SetupAction, cmd::CancelTransfer,
                 cmd::SetWebBridge, cmd::SetInputLock, cmd::OpenUrl, cmd::ShowLanded, cmd::CheckUpdates,
                 cmd::DiagReport, cmd::Rig, cmd::SelfUpdate, cmd::DismissNotice, cmd::SendCrashReport,
                 cmd::DismissCrashNotice, cmd::ExtendStart, cmd::ExtendStop, cmd::SetExtendCapable, cmd::Quit>;

struct Command : CommandVariant {
    using CommandVariant::CommandVariant;
    using CommandVariant::operator=;

    template <class T>
    bool is() const { return std::holds_alternative<T>(static_cast<const CommandVariant&>(*this)); }
    template <class T>
    T* get_if() { return std::get_if<T>(static_cast<CommandVariant*>(this)); }

    std::string_view name() const;
};

// The logged form: the variant name, positional fields in parentheses, named fields in
// braces, a reply sender as `Sender`.
std::string debug_text(const Command& command);

inline constexpr std::size_t queue_capacity = 64;

using Receiver = queue::Receiver<Command>;

// A producer's end. Copies are further producers.
class Sender {
public:
    Sender() = default;
    explicit Sender(queue::Sender<Command> tx) : tx_(std::move(tx)) {}

    // Never waits. False when the command was dropped (queue full or core gone); Quit and
    // ResyncUi are never dropped for want of room.
    bool send(Command command);
    // Waits for room; false once the core has gone.
    asio::awaitable<bool> send_waiting(Command command);

    explicit operator bool() const { return static_cast<bool>(tx_); }

private:
    queue::Sender<Command> tx_;
};

std::pair<Sender, Receiver> make_queue();

}  // namespace quillomare::app::core::command

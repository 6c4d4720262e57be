#include "app/core/base/command.h"

#include "core/type_name.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace quillomare::app::core::command {
namespace {

constexpr std::array<std::string_view, std::variant_size_v<CommandVariant>> names = {
    "StartDiscovery", "StopDiscovery",   "ResyncUi",         "Connect",           "ConnectAddress",
    "Disconnect",     "TrustDevice",     "ForgetDevice",     "UpdateConfig",      "SetDeviceSettings",
    "PlaceDevice",    "UnplaceDevice",   "TidyLayout",       "SetupAction",       "CancelTransfer",
    "SetWebBridge",   "SetInputLock",    "OpenUrl",          "ShowLanded",        "CheckUpdates",
    "DiagReport",     "Rig",             "SelfUpdate",       "DismissNotice",     "SendCrashReport",
    "DismissCrashNotice", "ExtendStart", "ExtendStop",       "SetExtendCapable",  "Quit"};
static_assert(quillomare::core::names_match<CommandVariant>(names),
              "the command names are the variant's, in its order");

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string number(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e16) return fmt::format("{:.1f}", v);
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    return fmt::format("{}", v);
}

std::string b(bool v) { return v ? "true" : "false"; }
std::string u(const Uuid& id) { return id.to_string(); }

std::string_view theme_name(qc::Theme t) {
    switch (t) {
        case qc::Theme::Light: return "Light";
        case qc::Theme::Dark: return "Dark";
        case qc::Theme::System: break;
    }
    return "System";
}

std::string_view edge_name(qc::EdgePreference e) {
    switch (e) {
        case qc::EdgePreference::Left: return "Left";
        case qc::EdgePreference::Right: return "Right";
        case qc::EdgePreference::Top: return "Top";
        case qc::EdgePreference::Bottom: return "Bottom";
        case qc::EdgePreference::Auto: break;
    }
    return "Auto";
}

std::string debug_settings(const qc::DeviceSettings& d) {
    return fmt::format(
        "DeviceSettings {{ edge: {}, align: {}, pointer_gain: {}, pointer_accel: {}, scroll_speed: {}, "
        "scroll_natural: {}, translate_modifiers: {} }}",
        edge_name(d.edge), number(d.align), number(d.pointer_gain), number(d.pointer_accel), number(d.scroll_speed),
        b(d.scroll_natural), b(d.translate_modifiers));
}

std::string debug_config(const qc::Config& c) {
    std::string devices;
    for (const auto& [key, settings] : c.devices) {
        if (!devices.empty()) devices += ", ";
        devices += fmt::format("{}: {}", debug_quoted(key), debug_settings(settings));
    }
    std::string places;
    for (const auto& [id, p] : c.layout.places) {
        if (!places.empty()) places += ", ";
        places += fmt::format("{}: Place {{ x: {}, y: {}, w: {}, h: {} }}", u(id), number(p.x), number(p.y),
                              number(p.w), number(p.h));
    }
    std::string seen;
    for (auto id : c.seen_notifications) seen += (seen.empty() ? "" : ", ") + std::to_string(id);
    return fmt::format(
        "Config {{ device_name: {}, theme: {}, auto_discover: {}, auto_connect: {}, clipboard_sync: {}, "
        "hide_remote_cursor: {}, keep_awake: {}, close_to_tray: {}, launch_at_login: {}, auto_update: {}, "
        "switch_hotkeys: {}, share_keyboard: {}, restrict_incoming_to_lan: {}, cloud: {}, devices: {{{}}}, "
        "layout: Layout {{ revision: {}, edited_by: {}, places: {{{}}} }}, web_bridge: {}, web_bridge_port: {}, "
        "drop_folder: {}, diag_port: {}, seen_notifications: [{}], extend_receiver: {}, extend_serial: {}, "
        "extend_stats_overlay: {} }}",
        debug_quoted(c.device_name), theme_name(c.theme), b(c.auto_discover), b(c.auto_connect), b(c.clipboard_sync),
        b(c.hide_remote_cursor), b(c.keep_awake), b(c.close_to_tray), b(c.launch_at_login), b(c.auto_update),
        b(c.switch_hotkeys), b(c.share_keyboard), b(c.restrict_incoming_to_lan), b(c.cloud), devices,
        c.layout.revision, u(c.layout.edited_by), places, b(c.web_bridge), c.web_bridge_port,
        debug_quoted(c.drop_folder), c.diag_port ? fmt::format("Some({})", *c.diag_port) : std::string("None"), seen,
        b(c.extend_receiver), c.extend_serial, b(c.extend_stats_overlay));
}

struct Debug {
    std::string operator()(const cmd::Connect& c) const { return fmt::format("Connect({})", u(c.peer)); }
    std::string operator()(const cmd::ConnectAddress& c) const {
        return fmt::format("ConnectAddress({})", debug_quoted(c.text));
    }
    std::string operator()(const cmd::Disconnect& c) const { return fmt::format("Disconnect({})", u(c.peer)); }
    std::string operator()(const cmd::TrustDevice& c) const {
        return fmt::format("TrustDevice({}, {})", u(c.peer), b(c.accept));
    }
    std::string operator()(const cmd::ForgetDevice& c) const { return fmt::format("ForgetDevice({})", u(c.peer)); }
    std::string operator()(const cmd::UpdateConfig& c) const {
        return c.config ? fmt::format("UpdateConfig({})", debug_config(*c.config)) : "UpdateConfig(None)";
    }
    std::string operator()(const cmd::SetDeviceSettings& c) const {
        return fmt::format("SetDeviceSettings({}, {})", u(c.peer), debug_settings(c.settings));
    }
    std::string operator()(const cmd::PlaceDevice& c) const {
        return fmt::format("PlaceDevice({}, {}, {})", u(c.peer), number(c.x), number(c.y));
    }
    std::string operator()(const cmd::UnplaceDevice& c) const { return fmt::format("UnplaceDevice({})", u(c.peer)); }
    std::string operator()(const cmd::SetupAction& c) const { return fmt::format("SetupAction({})", debug_quoted(c.id)); }
    std::string operator()(const cmd::CancelTransfer& c) const {
        return fmt::format("CancelTransfer({}, {})", u(c.peer), c.id);
    }
    std::string operator()(const cmd::SetWebBridge& c) const { return fmt::format("SetWebBridge({})", b(c.on)); }
    std::string operator()(const cmd::SetInputLock& c) const { return fmt::format("SetInputLock({})", b(c.on)); }
    std::string operator()(const cmd::OpenUrl& c) const { return fmt::format("OpenUrl({})", debug_quoted(c.url)); }
    std::string operator()(const cmd::DiagReport& c) const {
        return fmt::format("DiagReport {{ include_peers: {}, reply: Sender }}", b(c.include_peers));
    }
    std::string operator()(const cmd::Rig& c) const {
        return fmt::format("Rig {{ verb: {}, arg: {}, reply: Sender }}", debug_quoted(c.verb), debug_quoted(c.arg));
    }
    std::string operator()(const cmd::DismissNotice& c) const { return fmt::format("DismissNotice({})", c.id); }
    std::string operator()(const cmd::ExtendStart& c) const { return fmt::format("ExtendStart({})", u(c.peer)); }
    std::string operator()(const cmd::ExtendStop& c) const { return fmt::format("ExtendStop({})", u(c.peer)); }
    std::string operator()(const cmd::SetExtendCapable& c) const {
        return fmt::format("SetExtendCapable({})", b(c.capable));
    }
    // Variants without fields print as their name.
    template <class T>
    std::string operator()(const T&) const {
        return {};
    }
};

}  // namespace

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
    if (this != &other) {
        if (channel_) channel_->close();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

ReplySender::~ReplySender() {
    if (channel_) channel_->close();
}

void ReplySender::reply(std::string text) {
    if (!channel_) return;
    // Not closed after the send: closing a channel discards what it holds, so an answer
    // sent before the requester waits would be lost. The one buffered answer is all the
    // requester reads; letting go of the channel is enough.
    channel_->try_send(asio::error_code{}, std::move(text));
    channel_.reset();
}

asio::awaitable<std::optional<std::string>> ReplyReceiver::receive() {
    auto [ec, text] = co_await channel_->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return std::move(text);
}

std::pair<ReplySender, ReplyReceiver> make_reply(const asio::any_io_executor& executor) {
    auto ch = std::make_shared<ReplySender::Channel>(executor, 1);
    return {ReplySender(ch), ReplyReceiver(ch)};
}

std::string_view Command::name() const { return names[index()]; }

std::string debug_text(const Command& command) {
    auto text = std::visit(Debug{}, static_cast<const CommandVariant&>(command));
    return text.empty() ? std::string(command.name()) : text;
}

bool Sender::send(Command command) {
    // The stop, and a rebuilt window's request for the whole state, are never dropped.
    const bool vital = command.is<cmd::Quit>() || command.is<cmd::ResyncUi>();
    auto status = vital ? tx_.send_past_capacity(std::move(command)) : tx_.try_send(std::move(command));
    return status == queue::SendStatus::Sent;
}

asio::awaitable<bool> Sender::send_waiting(Command command) {
    co_return co_await tx_.send(std::move(command));
}

std::pair<Sender, Receiver> make_queue() {
    auto [tx, rx] = queue::make_queue<Command>(queue_capacity);
    return {Sender(std::move(tx)), std::move(rx)};
}
}  // namespace quillomare::app::core::command

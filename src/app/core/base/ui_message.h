#pragma once
// UiMessage: everything the core tells the user interface, on one bounded queue (64) read
// by the executable's UI pump. The core waits for room for nearly every message, so a UI
// that falls behind slows the core instead of losing state; a few high-rate updates are
// offered without waiting and dropped when the queue is full. Part of the lifecycle module
// (beside the device table it carries rows of).

#include "app/core/base/devices.h"
#include "app/core/base/queue.h"
#include "core/place.h"
#include "core/uuid.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/config.h"

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::lifecycle {

namespace qc = quillomare::core;
using qc::Uuid;

// One row of the setup checklist.
struct SetupItem {
    std::string id;
    std::string title;
    std::string body;
    std::string button_label;  // empty: no button
    std::uint8_t state = 2;    // 0 done, 1 broken, 2 not set up, unknown or changing
    friend bool operator==(const SetupItem&, const SetupItem&) = default;
};

enum class TransferOutcomeKind : std::uint8_t { Running, Finished, Failed };
struct TransferOutcome {
    TransferOutcomeKind kind = TransferOutcomeKind::Running;
    std::string text;  // the failure text
};
struct TransferRow {
    std::string title;
    TransferOutcome outcome;
    Uuid peer;
    std::uint64_t id = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool incoming = false;
};

struct NoticeAction {
    std::string label;
    std::string url;
};

namespace ui {
struct Devices {
    std::vector<devices::DeviceView> rows;
};
struct Layout {
    qc::Layout layout;
};
struct Config {
    std::shared_ptr<const qc::Config> config;
};
struct PairingPrompt {
    devices::DiscoveredDevice device;
    std::string code;
};
struct PairingResolved {
    Uuid peer;
};
struct Latency {
    Uuid peer;
    double rtt_ms = 0.0;
};
struct TravelHint {
    std::string neighbour;
    Uuid peer{};
};
struct ReceiverOpen {
    std::string peer_name;
    std::string detail;
    Uuid peer;
    bool active = true;    // false: the extend session with the peer ended
    bool receiver = true;  // false: this computer is the host, extending onto the peer
};
struct ReceiverSetupStatus {
    std::string text;
    bool patient = false;  // the host waits for its user's permission: no unusual wait
};
struct ReceiverWaiting {
    bool waiting = false;
};
struct ReceiverDemoFrame {
    std::uint8_t r = 0, g = 0, b = 0;
};
struct ReceiverFrames {};
struct ReceiverCursor {
    float x = 0.0f, y = 0.0f;
};
struct ReceiverCursorImage {
    std::shared_ptr<const std::vector<std::uint8_t>> rgba;
    std::uint32_t width = 0, height = 0;
    float hot_x = 0.0f, hot_y = 0.0f;
};
struct ReceiverStats {
    std::optional<double> rep_per_s;        // none: the readout leaves it out
    std::optional<std::uint32_t> lat_ms;    // none: no clock offset known yet
    double fps = 0.0;
    double mbps = 0.0;
    std::uint64_t dropped = 0;
};
struct ReceiverStatsHidden {
    bool hidden = false;
};
struct Controlling {
    std::optional<std::pair<Uuid, std::string>> peer;
};
struct PeerPaused {
    Uuid peer;
    std::string name;
    bool paused = false;
};
struct PermissionBanner {
    std::string text;
    bool flag = false;
};
struct SetupItems {
    std::vector<SetupItem> items;
};
struct Transfers {
    std::vector<TransferRow> rows;
};
struct WebBridge {
    std::string address;
    std::string pin;
    bool running = false;
    bool vpn_warning = false;
};
struct UpdateStatus {
    std::string text;
    std::string detail;
    std::uint8_t state = 0;
};
struct Restarting {};
struct InputLocked {
    bool locked = false;
};
struct Notice {
    std::string kind;      // "card", "modal", "banner"
    std::string severity;  // "info", "warning", "critical"
    std::string title;
    std::string body;
    std::optional<NoticeAction> action;
    std::uint64_t id = 0;
};
struct CrashReportWaiting {
    std::string summary;
    std::string detail;
};
struct TransferToast {
    std::string status;  // empty hides the toast
    std::string hint;
};
struct DropResult {
    std::string headline;
    std::string detail;
    std::string action_label;
    bool success = false;
};
struct OwnAddresses {
    std::vector<std::string> addresses;  // at most 3
};
struct AddressStatus {
    std::string text;
    std::uint8_t state = 0;  // 0 working, 1 done, 2 failed
};
struct Hint {
    std::string text;
    // It confirms what the user asked for (a forgotten device): not a fault, so the log
    // has it at info; the card looks the same.
    bool confirmation = false;
};
struct ExtendAvailable {
    bool available = false;  // the windows show their Extend controls
};
struct AutoUpdateOffered {
    bool offered = false;  // the windows show the automatic-update switch
};
}  // namespace ui

// In declaration order.
using UiMessageVariant =
    std::variant<ui::Devices, ui::Layout, ui::Config, ui::PairingPrompt, ui::PairingResolved, ui::Latency,
                 ui::TravelHint, ui::ReceiverOpen, ui::ReceiverSetupStatus, ui::ReceiverWaiting,
                 ui::ReceiverDemoFrame, ui::ReceiverFrames, ui::ReceiverCursor, ui::ReceiverCursorImage,
                 ui::ReceiverStats, ui::ReceiverStatsHidden, ui::Controlling, ui::PeerPaused, ui::PermissionBanner,
                 ui::SetupItems, ui::Transfers, ui::WebBridge, ui::UpdateStatus, ui::Restarting, ui::InputLocked,
                 ui::Notice, ui::CrashReportWaiting, ui::TransferToast, ui::DropResult, ui::OwnAddresses,
                 ui::AddressStatus, ui::Hint, ui::ExtendAvailable, ui::AutoUpdateOffered>;

struct UiMessage : UiMessageVariant {
    using UiMessageVariant::UiMessageVariant;
    using UiMessageVariant::operator=;

    template <class T>
    bool is() const { return std::holds_alternative<T>(static_cast<const UiMessageVariant&>(*this)); }
    template <class T>
    const T* get_if() const { return std::get_if<T>(static_cast<const UiMessageVariant*>(this)); }

    std::string_view name() const;
};

inline constexpr std::size_t queue_capacity = 64;

using UiSender = queue::Sender<UiMessage>;
using UiReceiver = queue::Receiver<UiMessage>;

std::pair<UiSender, UiReceiver> make_ui_queue();

// Waits for room, then hands the message over; drops it silently once the UI is gone.
// Pass a named message (`UiMessage m{ui::Hint{...}}; co_await send_ui(s, std::move(m));`):
// g++ 12 mishandles a temporary that is converted into a coroutine's by-value parameter
// inside a co_await expression, and the message arrives corrupted.
asio::awaitable<void> send_ui(CoreState& state, UiMessage message);

// Without waiting: dropped when the queue is full. Only for the high-rate updates
// (transfer progress rows, the transfer toast, drop results, the receiver's frames and
// waiting flag).
bool offer_ui(CoreState& state, UiMessage message);

}  // namespace quillomare::app::core::lifecycle

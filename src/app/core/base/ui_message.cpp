/*
 * Queues messages for the UI, either waiting for room or giving up at once, and names a message by
 * its variant index.
 */
#include "app/core/base/ui_message.h"

#include "core/type_name.h"
#include "app/core/base/state.h"

#include <array>

namespace quillomare::app::core::lifecycle {
namespace {

// Looked up by index(): ui::Layout is the second alternative, so index 1 gives "Layout".
constexpr std::array<std::string_view, std::variant_size_v<UiMessageVariant>> names = {
    "Devices",          "Layout",          "Config",         "PairingPrompt",       "PairingResolved",
    "Latency",          "TravelHint",      "ReceiverOpen",   "ReceiverSetupStatus", "ReceiverWaiting",
    "ReceiverDemoFrame", "ReceiverFrames", "ReceiverCursor", "ReceiverCursorImage", "ReceiverStats",
    "ReceiverStatsHidden", "Controlling",  "PeerPaused",     "PermissionBanner",    "SetupItems",
    "Transfers",        "WebBridge",       "UpdateStatus",   "Restarting",          "InputLocked",
    "Notice",           "CrashReportWaiting", "TransferToast", "DropResult",        "OwnAddresses",
    "AddressStatus",    "Hint",            "ExtendAvailable", "AutoUpdateOffered"};
// The array's size alone would let a missing last name through as an empty view, and would not
// notice two names swapped.
static_assert(quillomare::core::names_match<UiMessageVariant>(names),
              "the UI message names are the variant's, in its order");

}  // namespace

std::string_view UiMessage::name() const { return names[index()]; }

std::pair<UiSender, UiReceiver> make_ui_queue() { return queue::make_queue<UiMessage>(queue_capacity); }

asio::awaitable<void> send_ui(CoreState& state, UiMessage message) {
    co_await state.queues.ui.send(std::move(message));  // false: the UI is gone, dropped
}

bool offer_ui(CoreState& state, UiMessage message) {
    // Any status but Sent becomes false, without the reason; the message is taken by value, so a
    // caller that will offer it again must keep a copy.
    return state.queues.ui.try_send(std::move(message)) == queue::SendStatus::Sent;
}

}  // namespace quillomare::app::core::lifecycle

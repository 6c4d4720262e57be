#pragma once
// A file drag carried across a screen edge. On the computer it left: the crossed drag and
// its cancel when the drag ends back home. On the computer it reached: the pending drop,
// which either runs a native drag of the received files (the drop lands in the window under
// the pointer) or saves them in the drop folder, with the press that starts the native drag,
// the releases that end it, and the clean-up. Everything runs on the core task.

#include "app/core/base/events.h"
#include "app/core/base/transfers_records.h"
#include "core/protocol/packet.h"
#include "core/uuid.h"
#include "platform/input.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::dragdrop {

namespace qc = quillomare::core;
using transfers::DropTrigger;
using transfers::PendingDrop;

inline constexpr std::chrono::milliseconds first_press_after{60};
inline constexpr std::chrono::milliseconds repress_every{250};
inline constexpr std::uint8_t max_press_retries = 3;
inline constexpr std::chrono::seconds abandoned_after{60};
inline constexpr std::chrono::seconds native_spool_kept{600};

// "RemoteRelease" / "LocalRelease".
std::string_view drop_trigger_name(DropTrigger trigger);

// One entry per top-level item of a dragged manifest, with the bytes under it, in first-seen
// order.
std::vector<platform::input::NativeDragItem> native_items(const qc::TransferKind& kind);

// The last two components of a folder joined with "/" ("Downloads/Quillomare"), or the
// whole path when it has fewer.
std::string shortened_folder(const std::filesystem::path& folder);

// ------------------------------------------------------------------ sending side

// Drag released back home while no peer is controlled: the peer's drop is cancelled.
void check_home_release(CoreState& s);

// ------------------------------------------------------------------ receiving side

// FileDragStart from `from`.
void arm_pending_drop(CoreState& s, const qc::Uuid& from, std::uint64_t id);
// The pending drop's DragFiles offer passed its checks: start a native drag when possible.
void arm_native_drop(CoreState& s, const qc::Uuid& from, std::uint64_t id, const qc::TransferKind& manifest);
// The pending drop for this transfer, when there is one.
PendingDrop* pending_for(CoreState& s, const qc::Uuid& from, std::uint64_t id);

void touch_carried_drag(CoreState& s, PendingDrop& drop);
// A left-button release from the controlling peer; true when it was consumed here.
bool on_controller_release(CoreState& s, const qc::Uuid& from);
// Input from the controlling peer keeps its drop alive.
void on_controller_input(CoreState& s, const qc::Uuid& from);

// The drop step, on every fast input tick; also runs check_home_release.
void drive_pending_drop(CoreState& s);
// Housekeeping: abandoned drops, and spool folders whose native drop is long over.
void expire_abandoned_drop(CoreState& s);

// A DragFiles transfer ended (it is no longer among the incoming transfers).
void complete_drag_payload(CoreState& s, const qc::Uuid& from, std::uint64_t id,
                           std::variant<events::LandedFiles, std::string> result);
// The landing's answer, shown to the user.
void report_drop_result(CoreState& s, events::DropFinished result);

void drop_released(CoreState& s, const qc::Uuid& from);
void land_drop(CoreState& s, const qc::Uuid& from, std::vector<transfer::LandedItem> items,
               std::optional<std::filesystem::path> spool);
// Removes the pending drop, when there is one, and tears it down.
void tear_down_pending_drop(CoreState& s, const std::string& reason);
void discard_drop_spool(CoreState& s, const PendingDrop& drop);
void finish_native_drop(CoreState& s, const PendingDrop& drop);

// The sender cancelled the pending drop's transfer.
void on_sender_cancel(CoreState& s, const qc::Uuid& from, std::uint64_t id, const std::string& reason);
// A peer's session closed.
void on_session_closed(CoreState& s, const qc::Uuid& peer);

// What the diagnostics report shows of the pending drop.
struct PendingDropReport {
    qc::Uuid from{};
    std::uint64_t id = 0;
    DropTrigger trigger = DropTrigger::RemoteRelease;
    bool native = false;
    bool press_fired = false;
    std::uint8_t press_retries = 0;
    bool os_delivered = false;
    bool already_dropped = false;  // released before the files were complete
    friend bool operator==(const PendingDropReport&, const PendingDropReport&) = default;
};
std::optional<PendingDropReport> pending_drop_report(const CoreState& s);
// The report's drag lines: "pending_drop: …", then, with a capture object,
// "native_drop_awaiting_press=… left_button_held=…". Each ends with a newline.
std::string drag_report_lines(const CoreState& s);

// The device's name, "the other computer" when unknown.
std::string device_name(const CoreState& s, const qc::Uuid& peer);
// Whether the fast tick must run for drags.
bool needs_fast_tick(const CoreState& s);

}  // namespace quillomare::app::core::dragdrop

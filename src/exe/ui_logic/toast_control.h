#pragma once
// When the transfer toast is built, filled, placed, shown, hidden and released, as a state
// machine over plain types: the core's transfer rows, notices and drop results come in, and
// it acts on a toast window and starts timers through the two interfaces below. The Qt side
// implements them over the real window and the UI thread's timers; the tests over a record.

#include "app/core/base/ui_message.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace quillomare::exe::ui_logic {

// What the control writes into the toast and reads back of it.
struct ToastFields {
    std::string title;
    std::string detail;
    std::string state;  // "active", "done", "failed", "landed"
    double progress = 0.0;
    std::string peer_id;
    std::uint64_t transfer_id = 0;
    std::string action_label;
    std::string action_target;
};

// The toast window, which may not exist.
class ToastWindow {
public:
    virtual ~ToastWindow() = default;
    virtual bool exists() const = 0;
    // Builds the (hidden) window when there is none; false when it cannot be built.
    virtual bool create() = 0;
    virtual bool visible() const = 0;
    // What it shows now (only while it exists).
    virtual ToastFields fields() const = 0;
    virtual void fill(const ToastFields& fields) = 0;
    // Puts it in the corner, unless the user moved it, and shows it.
    virtual void place_and_show() = 0;
    virtual void hide() = 0;
    // Drops the window when it exists and is hidden.
    virtual void release_if_hidden() = 0;
};

enum class ToastTimer : std::uint8_t {
    DelayedShow,  // shows a small transfer's toast only when it is still running
    Hide,         // hides the toast unless something newer happened
};

class ToastTimers {
public:
    virtual ~ToastTimers() = default;
    // Calls `TransferToastControl::on_timer(kind, generation)` once `delay` has passed.
    virtual void start(ToastTimer kind, std::chrono::milliseconds delay, std::uint64_t generation) = 0;
};

inline constexpr std::chrono::milliseconds toast_show_delay{800};
inline constexpr std::chrono::milliseconds toast_done_hide{1600};
inline constexpr std::chrono::milliseconds toast_notice_hide{300};
inline constexpr std::chrono::milliseconds toast_result_hide{8000};
// Transfers smaller than this wait before they show, so that a quick one shows nothing.
inline constexpr std::uint64_t toast_small_transfer = 4 * 1024 * 1024;

// "{percent}%", followed by " · " and the notice's detail while a notice is set.
std::string toast_progress_detail(double progress, const std::optional<std::string>& notice_detail);

// A display in physical pixels.
struct DisplayRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool primary = false;
};
// The one flagged primary, else the one at 0, 0, else the first; none for an empty list.
const DisplayRect* primary_display(const std::vector<DisplayRect>& displays);
// The toast's top-left corner in physical pixels: 360 × 130 (scaled, the scale never taken
// below 0.5) in from the display's bottom-right corner. Values that are not numbers become
// 0, too large ones the nearest 32-bit integer.
std::pair<int, int> toast_corner(const DisplayRect& display, double scale);
// The toast's physical position after the user dragged it by (dx, dy) logical pixels.
std::pair<int, int> dragged_position(int x, int y, double dx, double dy, double scale);

class TransferToastControl {
public:
    TransferToastControl(ToastWindow& window, ToastTimers& timers) : window_(window), timers_(timers) {}

    void on_transfer(const app::core::lifecycle::TransferRow& row);
    // A notice with a title and detail; none (empty title) withdraws the one shown.
    void on_notice(const app::core::lifecycle::ui::TransferToast& notice);
    void on_drop_result(const app::core::lifecycle::ui::DropResult& result);
    void on_timer(ToastTimer kind, std::uint64_t generation);
    // The user closed the toast (its Cancel/Close or action button): it hides, and the
    // transfer it showed does not bring it back.
    void on_closed_by_user();

    bool transfers_active() const { return !active_.empty(); }
    bool notice_set() const { return notice_.has_value(); }

private:
    // Incoming and outgoing ids are numbered by different computers: both directions count.
    using Key = std::tuple<std::string, std::uint64_t, bool>;

    void schedule_hide(std::chrono::milliseconds delay);
    void show_result(std::string state, std::string title, std::string detail, std::string action_label);
    void show_now();

    ToastWindow& window_;
    ToastTimers& timers_;
    std::set<Key> active_;
    // Running transfers whose toast was already shown: a failure of one never shown still
    // tells the user.
    std::set<Key> shown_;
    std::set<Key> dismissed_;
    std::optional<Key> filled_;  // the running transfer the toast shows
    // What a small transfer's toast will show once its delay is up; no window until then.
    std::optional<ToastFields> held_;
    bool delay_pending_ = false;
    std::optional<std::pair<std::string, std::string>> notice_;
    std::uint64_t generation_ = 0;
};

}  // namespace quillomare::exe::ui_logic

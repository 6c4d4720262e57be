#include "exe/ui_logic/toast_control.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillomare::exe::ui_logic {

namespace lc = app::core::lifecycle;

std::string toast_progress_detail(double progress, const std::optional<std::string>& notice_detail) {
    const double percent = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) * 100.0 : 0.0;
    std::string text = fmt::format("{:.0f}%", percent);
    if (notice_detail) text += " · " + *notice_detail;
    return text;
}

namespace {
int to_i32(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}
}  // namespace

const DisplayRect* primary_display(const std::vector<DisplayRect>& displays) {
    for (const auto& d : displays)
        if (d.primary) return &d;
    for (const auto& d : displays)
        if (d.x == 0 && d.y == 0) return &d;
    return displays.empty() ? nullptr : &displays.front();
}

std::pair<int, int> toast_corner(const DisplayRect& display, double scale) {
    const double s = std::isfinite(scale) ? std::max(scale, 0.5) : 1.0;
    return {to_i32(display.x + display.width - 360.0 * s), to_i32(display.y + display.height - 130.0 * s)};
}

std::pair<int, int> dragged_position(int x, int y, double dx, double dy, double scale) {
    auto add = [scale](int at, double d) {
        const double by = d * scale;
        return to_i32(static_cast<double>(at) + (std::isfinite(by) ? by : 0.0));
    };
    return {add(x, dx), add(y, dy)};
}

void TransferToastControl::on_transfer(const lc::TransferRow& row) {
    const Key key{row.peer.to_string(), row.id, row.incoming};
    const bool running = row.outcome.kind == lc::TransferOutcomeKind::Running;
    if (running) {
        active_.insert(key);
    } else {
        active_.erase(key);
    }
    const double progress =
        row.total == 0 ? 0.0 : std::min(static_cast<double>(row.done) / static_cast<double>(row.total), 1.0);
    std::optional<std::string> notice_detail;
    if (notice_) notice_detail = notice_->second;

    if (dismissed_.contains(key)) {
        if (!running) {
            dismissed_.erase(key);
            if (!notice_ && active_.empty()) window_.release_if_hidden();
        }
        return;
    }
    if (running) {
        ToastFields fields{row.title, toast_progress_detail(progress, notice_detail), "active", progress,
                           std::get<0>(key), row.id, {}, {}};
        // A small transfer is likely over before its toast would show: it gets no window until
        // then, so a burst of tiny uploads does not build and drop a window each.
        if (!window_.exists() && !notice_ && row.total < toast_small_transfer) {
            held_ = std::move(fields);
            filled_ = key;
            if (!delay_pending_) {
                delay_pending_ = true;
                timers_.start(ToastTimer::DelayedShow, toast_show_delay, generation_);
            }
            return;
        }
        if (!window_.exists() && !window_.create()) return;
        held_.reset();
        window_.fill(fields);
        filled_ = key;
        if (window_.visible()) {
            shown_.insert(key);
        } else if (!notice_ && row.total < toast_small_transfer) {
            // One pending delayed show is enough; it shows whichever transfer is then filled in.
            if (!delay_pending_) {
                delay_pending_ = true;
                timers_.start(ToastTimer::DelayedShow, toast_show_delay, generation_);
            }
        } else {
            show_now();
        }
        return;
    }

    const bool failed = row.outcome.kind == lc::TransferOutcomeKind::Failed;
    const bool was_shown = shown_.erase(key) > 0;
    if (filled_ == key) {
        filled_.reset();
        held_.reset();
    }
    if (failed && !was_shown && !notice_) {
        // It ended before its toast came up: say so anyway, as for a drop result.
        show_result("failed", row.title, row.outcome.text, {});
        return;
    }
    std::string title = row.title, detail;
    if (failed) {
        detail = row.outcome.text;
    } else if (notice_) {
        title = notice_->first;
        detail = notice_->second;
    } else {
        detail = "Done";
    }
    if (window_.exists()) {
        window_.fill({std::move(title), std::move(detail), failed ? "failed" : "done", progress, std::get<0>(key),
                      row.id, {}, {}});
        if (window_.visible() && !notice_) schedule_hide(toast_done_hide);
    }
    if (!notice_ && active_.empty()) window_.release_if_hidden();
}

void TransferToastControl::on_notice(const lc::ui::TransferToast& notice) {
    if (notice.status.empty()) {
        if (!notice_) return;
        notice_.reset();
        if (active_.empty() && window_.exists()) {
            const auto state = window_.fields().state;
            if (state == "landed" || state == "failed") return;
        }
        if (active_.empty()) schedule_hide(toast_notice_hide);
        return;
    }
    notice_ = {notice.status, notice.hint};
    ++generation_;  // pending hides no longer act
    if (!window_.exists() && !window_.create()) return;
    ToastFields f = window_.fields();
    if (!active_.empty()) {
        f.detail = toast_progress_detail(f.progress, notice_->second);
    } else {
        f.title = notice_->first;
        f.detail = notice_->second;
        f.state = "done";
        f.progress = 1.0;
        filled_.reset();
    }
    window_.fill(f);
    if (!window_.visible()) show_now();
}

void TransferToastControl::on_drop_result(const lc::ui::DropResult& result) {
    notice_.reset();
    show_result(result.success ? "landed" : "failed", result.headline, result.detail, result.action_label);
}

void TransferToastControl::on_timer(ToastTimer kind, std::uint64_t generation) {
    if (kind == ToastTimer::DelayedShow) {
        delay_pending_ = false;
        if (held_ && !active_.empty() && (window_.exists() || window_.create())) window_.fill(*held_);
        held_.reset();
        if (!active_.empty() && window_.exists() && !window_.visible()) show_now();
        return;
    }
    if (generation != generation_ || !active_.empty() || notice_) return;
    if (window_.exists()) window_.hide();
    window_.release_if_hidden();
}

void TransferToastControl::on_closed_by_user() {
    if (filled_ && active_.contains(*filled_)) dismissed_.insert(*filled_);
    filled_.reset();
    held_.reset();
    if (window_.exists()) window_.hide();
}

void TransferToastControl::schedule_hide(std::chrono::milliseconds delay) {
    ++generation_;
    timers_.start(ToastTimer::Hide, delay, generation_);
}

void TransferToastControl::show_result(std::string state, std::string title, std::string detail,
                                       std::string action_label) {
    if (window_.exists() || window_.create()) {
        // A result belongs to no running transfer: its Close cancels nothing.
        window_.fill({std::move(title), std::move(detail), std::move(state), 1.0, {}, 0, std::move(action_label), {}});
        filled_.reset();
        if (!window_.visible()) show_now();
    }
    schedule_hide(toast_result_hide);
}

void TransferToastControl::show_now() {
    window_.place_and_show();
    if (filled_ && active_.contains(*filled_)) shown_.insert(*filled_);
}

}  // namespace quillomare::exe::ui_logic

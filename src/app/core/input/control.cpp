#include "app/core/input/control.h"

#include "app/core/loop/state.h"
#include "core/log.h"

namespace quillomare::app::core::control {

asio::awaitable<void> end_controlling_span(CoreState& s) {
    if (!s.control.controlling) co_return;
    if (auto& cap = s.platform.capture) {
        if (auto r = cap->stop_capture_at(std::nullopt); !r)
            qc::log::get("quillomare_app::core::control")->warn("input capture stop failed: {}", r.error().to_string());
    }
    s.control.controlling.reset();
    s.control.edge_armed = false;
    s.motion.sum_x = s.motion.sum_y = 0.0;
    lifecycle::UiMessage none{lifecycle::ui::Controlling{std::nullopt}};
    co_await lifecycle::send_ui(s, std::move(none));
}

void end_controlled_span(CoreState& s) {
    s.control.entry_edge.reset();
    s.control.controller = qc::Uuid{};
    s.control.focus_held = false;
    s.control.edge_armed = false;
}

}  // namespace quillomare::app::core::control

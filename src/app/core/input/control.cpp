#include "app/core/input/control.h"

#include "app/core/loop/state.h"
#include "core/log.h"

namespace quillomare::app::core::control {

asio::awaitable<void> end_controlling_span(CoreState& s) {
    if (!s.input.control.controlling) co_return;
    if (auto& cap = s.input.platform.capture) {
        if (auto r = cap->stop_capture_at(std::nullopt); !r)
            qc::log::get("quillomare_app::core::control")->warn("input capture stop failed: {}", r.error().to_string());
    }
    s.input.control.controlling.reset();
    s.input.control.edge_armed = false;
    s.input.motion.sum_x = s.input.motion.sum_y = 0.0;
    lifecycle::UiMessage none{lifecycle::ui::Controlling{std::nullopt}};
    co_await lifecycle::send_ui(s, std::move(none));
}

void end_controlled_span(CoreState& s) {
    s.input.control.entry_edge.reset();
    s.input.control.controller = qc::Uuid{};
    s.input.control.focus_held = false;
    s.input.control.edge_armed = false;
}

}  // namespace quillomare::app::core::control

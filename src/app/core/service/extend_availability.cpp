#include "app/core/service/extend_availability.h"

#include "app/core/base/state.h"
#include "app/core/base/ui_message.h"

namespace quillomare::app::core::extend_availability {

// The windows' Extend controls start a session as host; they show only when this build can
// host one and this computer has a window to present with.
bool available(const CoreState& s) { return s.extend_control.tasks.hosts && s.extend_capable; }

asio::awaitable<void> set_capable(CoreState& s, bool capable) {
    const bool before = available(s);
    s.extend_capable = capable;
    if (available(s) != before) co_await push(s);
}

asio::awaitable<void> push(CoreState& s) {
    lifecycle::UiMessage msg{lifecycle::ui::ExtendAvailable{available(s)}};
    co_await lifecycle::send_ui(s, std::move(msg));
}

}  // namespace quillomare::app::core::extend_availability

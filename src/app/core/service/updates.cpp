#include "app/core/service/updates.h"

#include "app/core/base/ui_message.h"
#include "app/core/base/state.h"
#include "core/log.h"

namespace quillomare::app::core::updates {

namespace {

asio::awaitable<void> answer(CoreState& s, const char* text) {
    quillomare::core::log::get("quillomare_app::core::updates")->info("{}", text);
    lifecycle::UiMessage msg{lifecycle::ui::UpdateStatus{text, {}, 0}};
    co_await lifecycle::send_ui(s, std::move(msg));
}

}  // namespace

asio::awaitable<void> check_updates(CoreState& s) { co_await answer(s, check_unavailable); }
asio::awaitable<void> self_update(CoreState& s) { co_await answer(s, install_unavailable); }

}  // namespace quillomare::app::core::updates

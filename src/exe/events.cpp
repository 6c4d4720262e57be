#include "exe/events.h"

#include "app/core/loop/queue.h"

#include <asio/this_coro.hpp>

namespace quillomare::exe::events {

asio::awaitable<void> pump_ui_messages(app::core::lifecycle::UiReceiver messages, PostToUi post) {
    auto bell = app::core::queue::Doorbell::make(co_await asio::this_coro::executor);
    messages.attach(bell);
    for (;;) {
        while (auto message = messages.try_receive()) post(std::move(*message));
        if (messages.closed()) co_return;
        co_await bell->wait(std::nullopt);
    }
}

}  // namespace quillomare::exe::events

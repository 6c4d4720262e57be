#pragma once
// The pump that carries the core's messages to the UI thread, one at a time, in the order
// the core sent them.

#include "app/core/loop/ui_message.h"

#include <asio/awaitable.hpp>

#include <functional>

namespace quillomare::exe::events {

using UiMessage = app::core::lifecycle::UiMessage;

// Hands one message to the UI thread (posting it there; it is applied later, in order).
using PostToUi = std::function<void(UiMessage)>;

// Runs until the core has dropped its sender and every message was taken. Must run on a
// strand.
asio::awaitable<void> pump_ui_messages(app::core::lifecycle::UiReceiver messages, PostToUi post);

}  // namespace quillomare::exe::events

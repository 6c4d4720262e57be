#pragma once
// What the windows are told about the extended display: its controls show only while the
// core runs extend sessions and this computer can present one.

#include <asio/awaitable.hpp>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::extend_availability {

bool available(const CoreState& s);

// SetExtendCapable: keeps the flag and tells the windows when what they show changes.
asio::awaitable<void> set_capable(CoreState& s, bool capable);

// Sends ExtendAvailable with the current answer (a new window asks for everything).
asio::awaitable<void> push(CoreState& s);

}  // namespace quillomare::app::core::extend_availability

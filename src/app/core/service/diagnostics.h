#pragma once
// The crash card and the crash report, on the core's side. A crash found at start waits as
// the pending record; the card is offered at start, on every resync of the window and after
// a failed send. Nothing is sent until the user presses "Send report": the report is built
// and posted on the blocking pool, and its result comes back as CrashReportResult.

#include "app/core/base/events.h"

#include <asio/awaitable.hpp>

#include <string_view>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::diagnostics {

inline constexpr std::string_view log_target = "quillomare_app::core::diagnostics";
inline constexpr std::string_view report_sent_hint =
    "Crash report sent — thank you. It helps make Quillomare more stable.";

// Sends CrashReportWaiting when a record is pending; otherwise nothing.
asio::awaitable<void> offer_crash_report(CoreState& s);

// SendCrashReport: starts the one send, unless none is pending or one is running.
void send_crash_report(CoreState& s);

// DismissCrashNotice: the marker and the pending record go; nothing is sent.
void dismiss_crash_notice(CoreState& s);

asio::awaitable<void> on_crash_report_result(CoreState& s, events::CrashReportResult result);

}  // namespace quillomare::app::core::diagnostics

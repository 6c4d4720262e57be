#include "app/core/service/diagnostics.h"

#include "app/core/base/services.h"
#include "app/core/base/state.h"
#include "app/core/base/ui_message.h"
#include "app/crash_report.h"
#include "core/log.h"
#include "net/blocking.h"

#include <fmt/format.h>

namespace quillomare::app::core::diagnostics {

namespace {

quillomare::core::log::Logger log() { return quillomare::core::log::get(log_target); }

asio::awaitable<void> hint(CoreState& s, std::string text) {
    lifecycle::UiMessage msg{lifecycle::ui::Hint{std::move(text)}};
    co_await lifecycle::send_ui(s, std::move(msg));
}

}  // namespace

asio::awaitable<void> offer_crash_report(CoreState& s) {
    const auto& pending = s.service.crash_report;
    if (!pending) co_return;
    lifecycle::UiMessage msg{lifecycle::ui::CrashReportWaiting{pending->summary, pending->crash_log_path}};
    co_await lifecycle::send_ui(s, std::move(msg));
}

void send_crash_report(CoreState& s) {
    if (!s.service.crash_report || s.service.crash_report_in_flight) return;
    s.service.crash_report_in_flight = true;
    log()->info("sending the crash report");
    // The home folder is scrubbed from the report wherever it lies, not only under /home.
    std::string home = s.env->get("HOME").value_or("");
    net::blocking::detach(s.blocking, [config = s.service.cloud, path = s.service.crash_report->crash_log_path,
                                  home = std::move(home), tx = s.queues.events_tx]() mutable {
        auto sent = app::crash::send_crash_report(config, path, home);
        events::CrashReportResult result;
        result.sent = sent.has_value();
        result.text = sent ? std::move(*sent) : std::move(sent.error());
        // A core that has stopped drops it.
        tx.send_blocking(events::CoreEvent{std::move(result)});
    });
}

void dismiss_crash_notice(CoreState& s) {
    s.services->clear_crash_marker();
    s.service.crash_report.reset();
    s.service.crash_report_in_flight = false;
}

asio::awaitable<void> on_crash_report_result(CoreState& s, events::CrashReportResult result) {
    s.service.crash_report_in_flight = false;
    if (result.sent) {
        log()->info("crash report sent fingerprint={}", result.text);
        s.services->clear_crash_marker();
        s.service.crash_report.reset();
        co_await hint(s, std::string(report_sent_hint));
        co_return;
    }
    log()->info("crash report not sent: {}", result.text);
    const std::string where = s.service.crash_report ? s.service.crash_report->crash_log_path : "the logs folder";
    co_await hint(s, fmt::format("The crash report could not be sent: {}. It is still saved at {} — you can try again.",
                                 result.text, where));
    co_await offer_crash_report(s);
}

}  // namespace quillomare::app::core::diagnostics

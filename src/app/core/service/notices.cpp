#include "app/core/service/notices.h"

#include "app/core/base/services.h"
#include "app/core/base/state.h"
#include "app/core/base/ui_message.h"
#include "core/log.h"
#include "net/notices.h"

#include <algorithm>

namespace quillomare::app::core::command {

void fetch_notices(const net::cloud::CloudConfig& cloud, std::optional<std::uint64_t> build, std::string device,
                   events::Sender tx) {
    auto feed = net::cloud::fetch_notices(cloud, build, device);
    events::NoticesResult result;
    if (feed) result.result = std::move(*feed);
    else result.result = std::move(feed.error());
    tx.send_blocking(events::CoreEvent{std::move(result)});
}

asio::awaitable<void> show_next_notice(CoreState& s) {
    if (s.service.notices.empty()) co_return;
    const auto& n = s.service.notices.front();
    lifecycle::ui::Notice shown{n.kind, n.severity, n.title, n.body, std::nullopt, n.id};
    if (n.action) shown.action = lifecycle::NoticeAction{n.action->first, n.action->second};
    lifecycle::UiMessage msg{std::move(shown)};
    co_await lifecycle::send_ui(s, std::move(msg));
}

}  // namespace quillomare::app::core::command

namespace quillomare::app::core::notices {

namespace {

quillomare::core::log::Logger notices_log() { return quillomare::core::log::get(log_target); }

const char* notice_kind_text(events::NoticeDisplay d) {
    switch (d) {
    case events::NoticeDisplay::Modal: return "modal";
    case events::NoticeDisplay::Banner: return "banner";
    case events::NoticeDisplay::Card: break;
    }
    return "card";
}

const char* notice_severity_text(events::NoticeSeverity s) {
    switch (s) {
    case events::NoticeSeverity::Warning: return "warning";
    case events::NoticeSeverity::Critical: return "critical";
    case events::NoticeSeverity::Info: break;
    }
    return "info";
}

}  // namespace

std::atomic<bool>& store_driver_install_refused() {
    static std::atomic<bool> refused{false};
    return refused;
}

asio::awaitable<void> dismiss_notice(CoreState& s, std::uint64_t id) {
    auto& queue = s.service.notices;
    queue.erase(std::remove_if(queue.begin(), queue.end(), [id](const QueuedNotice& n) { return n.id == id; }), queue.end());
    auto& seen = s.settings.seen_notifications;
    if (std::find(seen.begin(), seen.end(), id) == seen.end()) {
        seen.push_back(id);
        if (seen.size() > max_seen) seen.erase(seen.begin(), seen.end() - max_seen);
        if (auto saved = s.services->save_config(s.settings); !saved)
            notices_log()->warn("saving dismissed notification: {}", saved.error());
    }
    co_await command::show_next_notice(s);
}

asio::awaitable<void> on_notices_result(CoreState& s, events::NoticesResult result) {
    if (auto* error = std::get_if<std::string>(&result.result)) {
        notices_log()->info("notification check failed (no retry): {}", *error);
        co_return;
    }
    auto& feed = std::get<events::NoticesFetched>(result.result);
    if (feed.store_vdd_install) {
        notices_log()->info("notices feed: Store driver-install switch stated (ADR-225) allowed={}", *feed.store_vdd_install);
        store_driver_install_refused().store(!*feed.store_vdd_install);
    } else {
        notices_log()->info("notices feed: no Store driver-install switch stated — allowed (ADR-225)");
    }
    const auto& seen = s.settings.seen_notifications;
    std::vector<QueuedNotice> kept;
    for (auto& n : feed.notices) {
        if (std::find(seen.begin(), seen.end(), n.id) != seen.end()) continue;
        QueuedNotice q{n.id, std::move(n.title), std::move(n.body), std::nullopt, notice_kind_text(n.display), notice_severity_text(n.severity)};
        if (n.action) q.action = std::make_pair(std::move(n.action->label), std::move(n.action->url));
        kept.push_back(std::move(q));
    }
    if (kept.empty()) {
        notices_log()->debug("no unseen admin notifications");
        co_return;
    }
    notices_log()->info("admin notifications to show (ADR-087) count={}", kept.size());
    std::reverse(kept.begin(), kept.end());
    for (auto& q : kept) s.service.notices.push_back(std::move(q));
    co_await command::show_next_notice(s);
}

}  // namespace quillomare::app::core::notices

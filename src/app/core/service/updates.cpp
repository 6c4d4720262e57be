/*
 * Compares the published release with the running copy and decides what follows: a status line, a
 * Store notice, an installation or a later check. The manifest request and the installation run on
 * the blocking pool and answer with events, which the handlers at the end turn into UI messages
 * and state changes. A check the user asked for only reports its result, while the startup check
 * can go on to install. Both get their verdict from release_status, and a postponed update is
 * expressed by moving next_update_check in the housekeeping state.
 */
#include "app/core/service/updates.h"

#include "app/core/base/services.h"
#include "app/core/base/state.h"
#include "app/core/base/ui_message.h"
#include "app/core/pairing/support.h"
#include "app/core/service/notices.h"
#include "app/core/service/update_install.h"
#include "core/log.h"
#include "core/peer_name.h"
#include "core/version.h"
#include "net/blocking.h"
#include "net/update_manifest.h"

#include <fmt/format.h>

#include <algorithm>

namespace quillomare::app::core::updates {

namespace {

namespace qc = quillomare::core;
using namespace std::chrono_literals;

qc::log::Logger updates_log() { return qc::log::get(log_target); }
qc::log::Logger schedule_updates_log() { return qc::log::get(schedule_target); }

// Ten minutes. It serves both postponements: a newer build found while the machine is busy, and an
// automatic installation that gave way.
constexpr std::chrono::seconds retry_later{600};
constexpr std::chrono::seconds pull_forward_after{3'600};
// Passed to clean_peer_text for the manifest's version and tag, so that text fetched from the
// network stays bounded in messages and notices.
constexpr std::size_t max_label_chars = 64;

std::string download_page_link(const CoreState& s) { return net::cloud::download_page(s.service.cloud); }

asio::awaitable<void> send_status(CoreState& s, std::string text, std::string link, std::uint8_t state) {
    lifecycle::UiMessage msg{lifecycle::ui::UpdateStatus{std::move(text), std::move(link), state}};
    co_await lifecycle::send_ui(s, std::move(msg));
}

std::optional<std::uint64_t> manifest_build_number(const UpdateManifest& m) { return support::parse_build(m.tag); }

// One body for both kinds of check; only the event type differs, and that type decides which
// handler gets the answer. The event's result holds either the manifest or the error as a string,
// so the handlers tell failure by looking for the string. The send may block, which is why this
// belongs on the blocking pool and not on the core's own executor.
template <class Event>
void manifest_check_task(const net::cloud::CloudConfig& cloud, events::Sender tx) {
    auto manifest = net::cloud::fetch_update_manifest(cloud);
    Event result;
    if (manifest) result.result = std::move(*manifest);
    else result.result = manifest.error().to_string();
    tx.send_blocking(events::CoreEvent{std::move(result)});
}

}  // namespace

// The version decides first and the build number only breaks a tie, so a higher version counts as
// newer whatever its build. Example: running 1.4.0 build 120 against a manifest with 1.4.0 and a
// tag that parses to 121 passes both version tests and ends at "New build available" with newer
// set; with a tag of 120 it ends at "up to date".
ReleaseStatus release_status(const UpdateManifest& m, std::string_view running_version,
                             std::optional<std::uint64_t> running_build) {
    const std::string version = qc::clean_peer_text(m.version, max_label_chars);
    const auto build = support::parse_build(m.tag);
    const std::string label = build ? fmt::format("v{} (b{})", version, *build)
                                    : fmt::format("v{} ({})", version, qc::clean_peer_text(m.tag, max_label_chars));
    // The comparison takes the manifest's version as it came; the cleaned copy above is for the
    // texts alone.
    const auto theirs = qc::version::parse_version(m.version);
    const auto ours = qc::version::parse_version(running_version);
    if (theirs > ours) return {fmt::format("New version available: {}.", label), true};
    if (theirs < ours) return {fmt::format("You're ahead of the public channel (v{}).", running_version), false};
    // At equal versions a copy without a build number has nothing to compare, so it is never told
    // to update. This return also makes the dereferences of running_build below valid.
    if (!running_build) return {fmt::format("You're on a dev build (v{}); latest public build is {}.", running_version, label), false};
    // A tag that yields no build number cannot count as newer here and falls through to "up to
    // date".
    if (build && *running_build < *build) return {fmt::format("New build available: {}.", label), true};
    return {fmt::format("You're up to date — v{} (b{}).", running_version, *running_build), false};
}

ReleaseStatus release_status(const UpdateManifest& m) {
    return release_status(m, qc::version_text, support::local_build());
}

std::uint64_t store_notice_id(std::optional<std::uint64_t> build) {
    // The value is 0xFFFFFFFFFFFEFFFF. Build 300 (0x12C) gives 0xFFFFFFFFFFFEFED3, and the cap
    // keeps the last four hex digits between F000 and FFFF, so the subtraction never borrows from
    // the higher bits.
    constexpr std::uint64_t base = ~std::uint64_t{0} - 65'536;  // every bit but bit 16
    if (!build) return base;
    return base - std::min<std::uint64_t>(*build, 4095);
}

void check_for_update(const net::cloud::CloudConfig& cloud, events::Sender tx) {
    manifest_check_task<events::UpdateCheckResult>(cloud, std::move(tx));
}

void check_at_startup(const net::cloud::CloudConfig& cloud, events::Sender tx) {
    manifest_check_task<events::StartupUpdateCheckResult>(cloud, std::move(tx));
}

void spawn_update_check(CoreState& s) {
    if (!s.services->is_packaged() && !s.settings.auto_update) return;
    s.services->start_update_check(s.queues.events_tx, s.service.cloud);
}

bool automatic_updates_offered(const CoreState& s) {
    const auto& cloud = s.service.cloud;
    return !s.services->is_packaged() && !net::cloud::unconfigured_host(cloud.service_base_url) &&
           !cloud.update_keys.empty();
}

asio::awaitable<void> push_auto_update_offered(CoreState& s) {
    lifecycle::UiMessage msg{lifecycle::ui::AutoUpdateOffered{automatic_updates_offered(s)}};
    co_await lifecycle::send_ui(s, std::move(msg));
}

// The job gets copies of the configuration and the sender, so the task never touches CoreState
// from a pool thread. The fields not set here keep the defaults described at InstallJob.
void spawn_update_install(CoreState& s, bool automatic) {
    InstallJob job;
    job.cloud = s.service.cloud;
    job.events = s.queues.events_tx;
    // Left unset for an installation the user asked for, which therefore does not give way to a
    // busy machine.
    if (automatic) job.idle = s.idle;
    net::blocking::detach(s.blocking, [job = std::move(job)]() mutable { install_update(std::move(job)); });
}

// Moves only the due time and starts no check itself. A copy without a build number of its own
// ignores the announcement, as does one whose build equals or exceeds the peer's.
void pull_update_check_forward(CoreState& s, std::uint64_t peer_build) {
    const auto own = support::local_build();
    if (!own || peer_build <= *own) return;
    const auto now = s.clock->now();
    const auto& last = s.housekeeping.last_update_check;
    // With a last check 40 minutes ago the call does nothing; at exactly 60 minutes it goes
    // through, and so it does when no check has been recorded yet.
    if (last && now - *last < pull_forward_after) return;
    schedule_updates_log()->info("a peer runs a newer build — update check pulled forward peer_build={}", peer_build);
    s.housekeeping.next_update_check = now;
}

// Returns as soon as the task is queued; the answer arrives later as an UpdateCheckResult. The
// lambda owns copies because it outlives this coroutine.
asio::awaitable<void> check_updates(CoreState& s) {
    net::blocking::detach(s.blocking, [cloud = s.service.cloud, tx = s.queues.events_tx]() mutable {
        check_for_update(cloud, std::move(tx));
    });
    co_return;
}

void self_update(CoreState& s) { spawn_update_install(s, false); }

// The user is waiting for an answer, so every outcome sends a status, failure included. The last
// argument is 1 when a newer release exists and 0 otherwise.
asio::awaitable<void> on_update_check_result(CoreState& s, events::UpdateCheckResult result) {
    if (auto* error = std::get_if<std::string>(&result.result)) {
        co_await send_status(s, fmt::format("Update check failed: {}", *error), download_page_link(s), 0);
        co_return;
    }
    const auto st = release_status(std::get<UpdateManifest>(result.result));
    if (st.newer && s.services->is_packaged()) {
        co_await send_status(s,
                        st.text + " This copy updates through the Microsoft Store, which can carry a build a few days "
                                  "after it is out.",
                        std::string(store_product_page), 1);
        co_return;
    }
    co_await send_status(s, st.text, download_page_link(s), st.newer ? 1 : 0);
}

// Nobody asked for this check, so a failure or an up-to-date result is only logged. For a newer
// build the packaged case comes before the idle test, because such a copy must never reach the
// installer.
asio::awaitable<void> on_startup_update_check_result(CoreState& s, events::StartupUpdateCheckResult result) {
    if (auto* error = std::get_if<std::string>(&result.result)) {
        updates_log()->info("startup update check failed (no retry): {}", *error);
        co_return;
    }
    const auto& manifest = std::get<UpdateManifest>(result.result);
    const auto st = release_status(manifest);
    if (!st.newer) {
        updates_log()->debug("startup update check: up to date message={}", st.text);
        co_return;
    }
    if (s.services->is_packaged()) {
        // The id depends on the build alone, so repeated checks that find the same build arrive at
        // the same notice.
        const std::uint64_t id = store_notice_id(manifest_build_number(manifest));
        const auto& seen = s.settings.seen_notifications;
        const bool queued = std::any_of(s.service.notices.begin(), s.service.notices.end(),
                                        [&](const QueuedNotice& n) { return n.id == id; });
        // The id may still wait in the queue or already stand in the settings' seen list; either
        // one keeps the notice from being added twice.
        if (queued || std::find(seen.begin(), seen.end(), id) != seen.end()) co_return;
        const std::string version = qc::clean_peer_text(manifest.version, max_label_chars);
        updates_log()->info("a newer version exists — asking the Store copy to update (ADR-262) found={}", version);
        s.service.notices.push_back(QueuedNotice{
            id, fmt::format("Update to Quillomare {} in the Microsoft Store", version),
            fmt::format("Quillomare {} is out. This copy comes from the Microsoft Store and does not update itself. "
                        "Open the Store and press Update (or Get updates in the Store's Library). Computers on the "
                        "new version cannot connect to this one until you do.",
                        version),
            std::make_pair(std::string("Open Microsoft Store"), std::string(store_product_page)), "card", "info"});
        co_await command::show_next_notice(s);
        co_return;
    }
    if (is_idle(s)) {
        updates_log()->info("update check found a newer build — auto-updating (ADR-086) message={}", st.text);
        // Sent before the task starts, so the installation's own progress texts come after this
        // one.
        co_await send_status(s, "Updating automatically…", download_page_link(s), 0);
        spawn_update_install(s, true);
        co_return;
    }
    schedule_updates_log()->info("a newer build is available — applying once this machine is idle");
    // The manifest is not kept; the later check fetches it again and judges idleness anew.
    s.housekeeping.next_update_check = s.clock->now() + retry_later;
}

asio::awaitable<void> on_update_progress(CoreState& s, events::UpdateProgress progress) {
    co_await send_status(s, std::move(progress.text), download_page_link(s), 0);
}

asio::awaitable<void> on_update_finished(CoreState& s, events::UpdateFinished finished) {
    if (!finished.error) {
        updates_log()->info("self-update applied — restarting (ADR-027)");
        lifecycle::UiMessage msg{lifecycle::ui::Restarting{}};
        co_await lifecycle::send_ui(s, std::move(msg));
        co_return;
    }
    // Compared as text with the constant the install task reports, so both sides must keep using
    // deferred_text. The test has to precede the general failure message, or a mere postponement
    // would be shown as a failed update.
    if (*finished.error == deferred_text) {
        updates_log()->info("automatic update deferred — this machine became busy");
        s.housekeeping.next_update_check = s.clock->now() + retry_later;
        co_await send_status(s, std::string(ready_when_idle), download_page_link(s), 1);
        co_return;
    }
    co_await send_status(s, fmt::format("Update failed: {} — retry, or install from the download page", *finished.error),
                    download_page_link(s), 1);
}

}  // namespace quillomare::app::core::updates

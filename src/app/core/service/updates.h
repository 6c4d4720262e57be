#pragma once
// Update checks and installs on the core's side: what starts them, what the user sees of
// their results, and when the automatic check runs next. The blocking work (the manifest
// request, the installation) runs on the blocking pool and reports back as core events.

#include "app/core/base/events.h"
#include "net/cloud_config.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::updates {

using events::UpdateManifest;

inline constexpr std::string_view log_target = "quillomare_app::core::updates";
inline constexpr std::string_view schedule_target = "quillomare_app::core::update_schedule";
// The install task's one failure that is no failure: the core retries later.
inline constexpr std::string_view deferred_text = "deferred: this machine became busy";
inline constexpr std::string_view ready_when_idle = "A new version is ready — it installs when this computer is idle.";
inline constexpr std::string_view store_product_page = "ms-windows-store://pdp/?ProductId=9NQLMQUILLOMARE";

struct ReleaseStatus {
    std::string text;
    bool newer = false;
    friend bool operator==(const ReleaseStatus&, const ReleaseStatus&) = default;
};

// The manifest's release against the running version and build (the texts name the
// release by its cleaned version and tag).
ReleaseStatus release_status(const UpdateManifest& manifest, std::string_view running_version,
                             std::optional<std::uint64_t> running_build);
// Against this build.
ReleaseStatus release_status(const UpdateManifest& manifest);

// The id of the Store copy's notice about a newer build: every bit set but bit 16, less
// the build number (capped at 4095).
std::uint64_t store_notice_id(std::optional<std::uint64_t> build);

// Blocking tasks: one manifest request, reported as UpdateCheckResult or as
// StartupUpdateCheckResult.
void check_for_update(const net::cloud::CloudConfig& cloud, events::Sender events);
void check_at_startup(const net::cloud::CloudConfig& cloud, events::Sender events);

// The automatic check, when the copy is packaged or `auto_update` is on.
void spawn_update_check(CoreState& s);

// Whether `auto_update` changes anything on this copy: a packaged copy checks whatever it
// says and updates through the Store, a build without an update service has nothing to
// check, and one without update keys refuses every install.
bool automatic_updates_offered(const CoreState& s);
// Tells the windows whether to offer the automatic-update switch.
asio::awaitable<void> push_auto_update_offered(CoreState& s);
// The install task; with the idle flag it is an automatic one, which gives way when the
// computer stops being idle.
void spawn_update_install(CoreState& s, bool automatic);

// A trusted peer announced `peer_build`: a newer build than ours pulls the automatic check
// to now, when the last one started an hour or more ago.
void pull_update_check_forward(CoreState& s, std::uint64_t peer_build);

asio::awaitable<void> check_updates(CoreState& s);  // CheckUpdates
void self_update(CoreState& s);                     // SelfUpdate

asio::awaitable<void> on_update_check_result(CoreState& s, events::UpdateCheckResult result);
asio::awaitable<void> on_startup_update_check_result(CoreState& s, events::StartupUpdateCheckResult result);
asio::awaitable<void> on_update_progress(CoreState& s, events::UpdateProgress progress);
asio::awaitable<void> on_update_finished(CoreState& s, events::UpdateFinished finished);

}  // namespace quillomare::app::core::updates

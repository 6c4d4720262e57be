// Update checks, installs and notices through a real core: the results as the window sees
// them, the automatic check's gates and schedule, the Store copy's notice, and notices
// shown one at a time and remembered once dismissed.

#include "app/config_store.h"
#include "app/core/service/notices.h"
#include "app/core/service/updates.h"
#include "app/harness/core_harness.h"
#include "app/harness/link.h"

#include <gtest/gtest.h>

namespace quillomare::testing::updates_flow_test {
namespace {

namespace cmd = core_ns::command::cmd;
namespace ev = core_ns::events;
namespace ui = core_ns::lifecycle::ui;
namespace updates = core_ns::updates;
using quillomare::core::log::Capture;
using quillomare::core::log::Level;

// This build is 0.1.0 (b155).
ev::UpdateManifest release(std::string version, std::string tag) {
    // The manifest carries no signature or publication time. That is enough here, because the
    // tests hand it to the core as a finished check result and no installation gets as far as
    // verifying it.
    ev::UpdateManifest m;
    m.version = std::move(version);
    m.tag = std::move(tag);
    m.url = "https://service.quillomare.invalid/q.tar.gz";
    m.name = "q.tar.gz";
    m.size = 1;
    m.sha256 = std::string(64, '0');
    return m;
}

CoreOptions options(bool auto_update = true) {
    CoreOptions o;
    o.first_port = 0;
    o.port_end = 0;
    o.own_runtime = true;  // the blocking tasks run on a pool of their own
    o.settings.auto_update = auto_update;
    return o;
}

// Copies the status messages sent to the window so far, in order. The list keeps growing during a
// test, so a size describes the whole history and not what came since the last call.
std::vector<ui::UpdateStatus> statuses(TestCore& c) {
    std::vector<ui::UpdateStatus> out;
    for (auto& m : c.ui().messages())
        if (auto* s = m.get_if<ui::UpdateStatus>()) out.push_back(*s);
    return out;
}

std::vector<ui::Notice> notices(TestCore& c) {
    std::vector<ui::Notice> out;
    for (auto& m : c.ui().messages())
        if (auto* n = m.get_if<ui::Notice>()) out.push_back(*n);
    return out;
}

// Looks through the whole history, not just the latest status. Waiting for a text that was already
// shown succeeds at once, so each step of a test needs a text or state of its own.
bool has_status(TestCore& c, const std::string& text, std::uint8_t state) {
    for (const auto& s : statuses(c))
        if (s.text == text && s.state == state) return true;
    return false;
}

// Reads the settings back from disk, with an empty environment and a lookup that finds nothing, so
// the result shows what the core wrote and not what it holds in memory.
quillomare::core::Config saved_config(TestCore& c) {
    return app::config_store::load_config_from(c.folder() / "config.toml", quillomare::core::FixedEnvironment{},
                                               [] { return std::optional<std::string>{}; });
}

const std::string download = "https://service.quillomare.invalid/download";
const std::string no_service = "cannot reach the update server: no update service is configured in this build";

TEST(ReleaseStatus, EveryRowAgainstThisBuild) {
    // The version decides first and the build number only breaks a tie. So 0.0.9 with b999 is
    // behind 0.1.0, while b156 is newer than b155 at the same version. A tag with no build number,
    // such as rc1, cannot win a tie but does not hold back a higher version. Without a running
    // build number nothing is offered as newer.
    struct Case {
        const char* version;
        const char* tag;
        std::optional<std::uint64_t> running_build;
        const char* text;
        bool newer;
    } cases[] = {
        {"0.1.0", "b156", 155, "New build available: v0.1.0 (b156).", true},
        {"0.1.0", "b155", 155, "You're up to date — v0.1.0 (b155).", false},
        {"0.1.0", "b154", 155, "You're up to date — v0.1.0 (b155).", false},
        {"0.1.0", "rc1", 155, "You're up to date — v0.1.0 (b155).", false},
        {"0.2.0-beta", "b170", 155, "New version available: v0.2.0-beta (b170).", true},
        {"0.2.0", "rc1", 155, "New version available: v0.2.0 (rc1).", true},
        {"0.0.9", "b999", 155, "You're ahead of the public channel (v0.1.0).", false},
        {"0.1.0", "b156", std::nullopt, "You're on a dev build (v0.1.0); latest public build is v0.1.0 (b156).", false},
        // The label reaches the window: no control characters in it.
        {"0.2.0\x1b[1m", "b170", 155, "New version available: v0.2.0 [1m (b170).", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Text and flag are compared together, so a right sentence with the wrong newer flag fails
        // too.
        EXPECT_EQ(updates::release_status(release(c.version, c.tag), "0.1.0", c.running_build),
                  (updates::ReleaseStatus{c.text, c.newer}));
    }
    // Leaves out the running version and build, so the defaults must describe this build.
    EXPECT_EQ(updates::release_status(release("0.1.0", "b156")).text, "New build available: v0.1.0 (b156).");
}

TEST(StoreNoticeId, EveryBitButSixteenLessTheCappedBuild) {
    // The base is all 64 bits set except bit 16: 18446744073709551615 - 65536 =
    // 18446744073709486079. Subtracting build 156 gives the number expected here, so each build up
    // to the cap has an id of its own and a dismissal covers just that build.
    EXPECT_EQ(updates::store_notice_id(156), 18446744073709485923ull);
    EXPECT_EQ(updates::store_notice_id(std::nullopt), 18446744073709486079ull);
    // Builds above 4095 count as 4095 and therefore share one id, which keeps the subtraction
    // within a fixed range.
    EXPECT_EQ(updates::store_notice_id(4095), updates::store_notice_id(99999));
    EXPECT_EQ(updates::store_notice_id(4095), 18446744073709486079ull - 4095);
}

TEST(UpdatesFlow, RequestedCheckShowsItsResult) {
    Harness h;
    auto& c = h.add("a", options());
    c.start();
    ASSERT_TRUE(c.wait_started());
    c.commands.send(cmd::CheckUpdates{});
    // The command runs the real check, which ends here because no service is configured. The other
    // results in this test are sent in as events, since a build without a service cannot produce
    // them.
    EXPECT_TRUE(eventually([&] { return has_status(c, "Update check failed: " + no_service, 0); }));
    c.events.send_blocking(ev::CoreEvent{ev::UpdateCheckResult{release("0.1.0", "b156")}});
    EXPECT_TRUE(eventually([&] { return has_status(c, "New build available: v0.1.0 (b156).", 1); }));
    c.events.send_blocking(ev::CoreEvent{ev::UpdateCheckResult{release("0.1.0", "b155")}});
    EXPECT_TRUE(eventually([&] { return has_status(c, "You're up to date — v0.1.0 (b155).", 0); }));
    // Failed, newer and up-to-date results alike carry the download page, so the user can still
    // get the program by hand.
    for (const auto& s : statuses(c)) EXPECT_EQ(s.detail, download);
    c.events.send_blocking(ev::CoreEvent{ev::UpdateProgress{"Verifying checksum…"}});
    EXPECT_TRUE(eventually([&] { return has_status(c, "Verifying checksum…", 0); }));
}

TEST(UpdatesFlow, InstallOutcomes) {
    // Created before the core starts, so log lines from its other threads are captured from the
    // beginning.
    Capture cap(Level::debug);
    Harness h;
    auto& c = h.add("a", options());
    c.start();
    ASSERT_TRUE(c.wait_started());
    // This build has no service: the install stops at the manifest and says so.
    c.commands.send(cmd::SelfUpdate{});
    EXPECT_TRUE(eventually(
        [&] { return has_status(c, "Update failed: " + no_service + " — retry, or install from the download page", 1); }));
    // Needs no waiting: progress is sent before the failure, which has already been seen.
    EXPECT_TRUE(has_status(c, "Checking the latest release…", 0));
    // The deferral travels as an ordinary error text, and the core recognises it by that exact
    // text. It is then shown as an update that is ready, not as a failure.
    c.events.send_blocking(ev::CoreEvent{ev::UpdateFinished{std::string(updates::deferred_text)}});
    EXPECT_TRUE(eventually([&] { return has_status(c, std::string(updates::ready_when_idle), 1); }));
    EXPECT_TRUE(cap.contains(updates::log_target, "automatic update deferred — this machine became busy"));
    // A finish with no error means the new program is in place, and the window is told about the
    // restart.
    c.events.send_blocking(ev::CoreEvent{ev::UpdateFinished{}});
    EXPECT_TRUE(eventually([&] {
        for (auto& m : c.ui().messages())
            if (m.get_if<ui::Restarting>()) return true;
        return false;
    }));
    EXPECT_TRUE(cap.contains(updates::log_target, "self-update applied — restarting (ADR-027)"));
}

TEST(UpdatesFlow, StartupCheckResults) {
    Capture cap(Level::debug);
    Harness h;
    auto& c = h.add("a", options());
    c.start();
    ASSERT_TRUE(c.wait_started());
    // The result holds either a text, meaning the check failed, or a manifest. Both kinds are sent
    // below.
    c.events.send_blocking(ev::CoreEvent{ev::StartupUpdateCheckResult{std::string("down")}});
    EXPECT_TRUE(eventually([&] { return cap.contains(updates::log_target, "startup update check failed (no retry): down"); }));
    c.events.send_blocking(ev::CoreEvent{ev::StartupUpdateCheckResult{release("0.1.0", "b155")}});
    EXPECT_TRUE(eventually([&] { return cap.contains(updates::log_target, "startup update check: up to date"); }));
    // The two log lines awaited above prove that both results were handled, so the empty list
    // means an automatic check stays silent unless there is something newer.
    EXPECT_TRUE(statuses(c).empty());
    // Newer while idle: installed automatically (and here refused: no service).
    c.events.send_blocking(ev::CoreEvent{ev::StartupUpdateCheckResult{release("0.1.0", "b156")}});
    EXPECT_TRUE(eventually([&] { return has_status(c, "Updating automatically…", 0); }));
    EXPECT_TRUE(cap.contains(updates::log_target, "update check found a newer build — auto-updating (ADR-086)"));
    EXPECT_TRUE(eventually(
        [&] { return has_status(c, "Update failed: " + no_service + " — retry, or install from the download page", 1); }));
}

TEST(UpdatesFlow, AutomaticCheckOnlyWhenWanted) {
    Harness h;
    auto& on = h.add("on", options(true));
    auto& off = h.add("off", options(false));
    // The packaged copy has the setting switched off on purpose: its check is still expected to
    // run, unlike that of the unpackaged copy with the same setting.
    auto& store = h.add("store", options(false));
    store.record().packaged = true;
    for (auto* c : {&on, &off, &store}) c->start();
    // The notices fetch starts in all three cores, so it marks the point where start-up work is
    // done. The counts below are read without waiting and rely on the update check being recorded
    // by then.
    for (auto* c : {&on, &off, &store}) ASSERT_TRUE(eventually([&] { return c->record().in_order({"start_notices_fetch"}); }));
    // Counts exact entries in a snapshot of the recorded calls, so a second run by the schedule
    // shows as 2.
    auto calls = [](TestCore& c) {
        auto all = c.record().snapshot();
        return std::count(all.begin(), all.end(), "start_update_check");
    };
    EXPECT_EQ(calls(on), 1);
    EXPECT_EQ(calls(off), 0);
    EXPECT_EQ(calls(store), 1);
    // A day later the schedule runs the check again, still not for `off`.
    for (auto* c : {&on, &off, &store}) c->advance(std::chrono::hours(24) + std::chrono::seconds(5));
    // Something that must not happen cannot be waited for, so the zero is checked only after the
    // two other cores have run their second check.
    EXPECT_TRUE(eventually([&] { return calls(on) == 2 && calls(store) == 2; }));
    EXPECT_EQ(calls(off), 0);
    // The notices fetch knows the build and the device.
    const auto query = on.record().notices_query;
    ASSERT_TRUE(query);
    EXPECT_EQ(query->first, 155u);
    EXPECT_EQ(query->second, on.uuid().to_string());
}

// The windows offer the automatic-update switch only where it changes something: an
// unpackaged copy with an update service and the keys to check an install against.
TEST(UpdatesFlow, TheAutomaticUpdateSwitchIsOfferedOnlyWhereItDoesSomething) {
    // The first row has all that is needed, and each later row takes away one thing: a usable
    // service, the keys or the unpackaged copy. A host under the reserved invalid domain counts as
    // no service, whatever the case of its letters and with or without a final dot.
    struct Case {
        const char* name;
        const char* service;
        bool keys;
        bool packaged;
        bool offered;
    } cases[] = {
        {"a service and keys", "https://127.0.0.1:9", true, false, true},
        {"no service in the build", "https://service.quillomare.invalid", true, false, false},
        {"a host under invalid., any case", "https://Updates.INVALID./x", true, false, false},
        {"no update keys", "https://127.0.0.1:9", false, false, false},
        {"a Store copy", "https://127.0.0.1:9", true, true, false},
    };
    Harness h;
    std::vector<TestCore*> cores;
    for (const auto& k : cases) {
        auto o = options(true);
        net::cloud::CloudConfig cloud;
        cloud.service_base_url = k.service;
        // One default key is enough, since the rows differ only in whether the list is empty.
        if (k.keys) cloud.update_keys.push_back({});
        o.cloud = cloud;
        auto& c = h.add("u" + std::to_string(cores.size()), std::move(o));
        // Set before start, so the core sees the right kind of copy from its first step.
        c.record().packaged = k.packaged;
        c.start();
        // Kept in the order of the rows, so the same index finds both the core and its expected
        // answer in the second loop.
        cores.push_back(&c);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto& c = *cores[i];
        ASSERT_TRUE(c.wait_started());
        // Every resync says it again, for a window that has just opened.
        for (std::size_t want = 1; want <= 2; ++want) {
            c.commands.send(cmd::ResyncUi{});
            // At least this many, not exactly: the core may also send the message at other times,
            // and the newest one is what gets checked.
            ASSERT_TRUE(eventually([&] { return ui_of<ui::AutoUpdateOffered>(c).size() >= want; }));
            EXPECT_EQ(ui_of<ui::AutoUpdateOffered>(c).back().offered, cases[i].offered);
        }
    }
}

TEST(UpdatesFlow, StoreCopyIsToldOnceAndNeverAgainOnceDismissed) {
    Harness h;
    auto& c = h.add("store", options());
    c.record().packaged = true;
    c.start();
    ASSERT_TRUE(c.wait_started());
    // The id for build 156: 18446744073709486079 - 156. The dismissal and the saved list below
    // must use the same number.
    const std::uint64_t id = 18446744073709485923ull;
    c.events.send_blocking(ev::CoreEvent{ev::StartupUpdateCheckResult{release("0.1.0", "b156")}});
    ASSERT_TRUE(eventually([&] { return notices(c).size() == 1; }));
    const auto n = notices(c)[0];
    EXPECT_EQ(n.id, id);
    EXPECT_EQ(n.title, "Update to Quillomare 0.1.0 in the Microsoft Store");
    ASSERT_TRUE(n.action);
    EXPECT_EQ(n.action->label, "Open Microsoft Store");
    EXPECT_TRUE(n.action->url.starts_with("ms-windows-store://pdp/?ProductId="));
    // Already queued: not again.
    c.events.send_blocking(ev::CoreEvent{ev::StartupUpdateCheckResult{release("0.1.0", "b156")}});
    c.commands.send(cmd::DismissNotice{id});
    // Waiting for the save makes sure the dismissal has been handled before the same release is
    // announced again.
    ASSERT_TRUE(eventually([&] { return c.record().in_order({"save_config"}); }));
    c.events.send_blocking(ev::CoreEvent{ev::StartupUpdateCheckResult{release("0.1.0", "b156")}});
    c.events.send_blocking(ev::CoreEvent{ev::UpdateCheckResult{release("0.1.0", "b156")}});
    // The start-up result gives no status, so the requested check is sent after it as a marker.
    // Once its status appears, the event before it has been handled too and the notice count can
    // be trusted.
    ASSERT_TRUE(eventually([&] { return statuses(c).size() == 1; }));
    EXPECT_EQ(notices(c).size(), 1u);
    // The requested check points the Store copy at the Store.
    EXPECT_EQ(statuses(c)[0].detail, notices(c)[0].action->url);
    EXPECT_EQ(statuses(c)[0].state, 1);
    const auto saved = saved_config(c);
    // The release was announced several times, yet its id is stored once.
    EXPECT_EQ(saved.seen_notifications, std::vector<std::uint64_t>{id});
}

// Only the id, title and body are set. The display and severity keep their defaults, which the
// window later receives as "card" and "info".
ev::Notice feed_notice(std::uint64_t id) {
    ev::Notice n;
    n.id = id;
    n.title = "Title " + std::to_string(id);
    n.body = "Body";
    return n;
}

TEST(NoticesFlow, ShownOneAtATimeAndRememberedWhenDismissed) {
    Capture cap(Level::debug);
    Harness h;
    auto o = options();
    // Notice 2 counts as dismissed from an earlier run, so of the three in the feed only 1 and 3
    // are kept, matching the count of 2 in the log.
    o.settings.seen_notifications = {2};
    auto& c = h.add("a", o);
    c.start();
    ASSERT_TRUE(c.wait_started());
    ev::NoticesFetched feed;
    feed.notices = {feed_notice(1), feed_notice(2), feed_notice(3)};
    feed.notices[2].display = ev::NoticeDisplay::Banner;
    feed.notices[2].severity = ev::NoticeSeverity::Critical;
    feed.notices[2].action = ev::NoticeAction{"Read", "https://x.example/"};
    feed.store_vdd_install = false;
    c.events.send_blocking(ev::CoreEvent{ev::NoticesResult{feed}});
    // The kept list is queued reversed: the last of the feed shows first.
    ASSERT_TRUE(eventually([&] { return notices(c).size() == 1; }));
    EXPECT_EQ(notices(c)[0].id, 3u);
    EXPECT_EQ(notices(c)[0].kind, "banner");
    EXPECT_EQ(notices(c)[0].severity, "critical");
    ASSERT_TRUE(notices(c)[0].action);
    EXPECT_EQ(notices(c)[0].action->url, "https://x.example/");
    EXPECT_TRUE(cap.contains(core_ns::notices::log_target, "admin notifications to show (ADR-087) count=2"));
    EXPECT_TRUE(cap.contains(core_ns::notices::log_target, "Store driver-install switch stated (ADR-225) allowed=false"));
    // The feed's false is stored as a refusal in a flag that belongs to no single core. The last
    // line of the test clears it again so that later tests do not inherit it.
    EXPECT_TRUE(core_ns::notices::store_driver_install_refused().load());
    // A notice holds its place until it is dismissed, so this is what lets notice 1 appear.
    c.commands.send(cmd::DismissNotice{3});
    ASSERT_TRUE(eventually([&] { return notices(c).size() == 2; }));
    EXPECT_EQ(notices(c)[1].id, 1u);
    EXPECT_EQ(notices(c)[1].kind, "card");
    EXPECT_EQ(notices(c)[1].severity, "info");
    c.commands.send(cmd::DismissNotice{3});  // twice: kept once (and the first shown again)
    c.commands.send(cmd::DismissNotice{1});
    auto saved = [&] {
        return saved_config(c).seen_notifications;
    };
    // The saved order is the order of dismissal: 2 from the settings, then 3, then 1. The repeated
    // 3 neither adds an entry nor moves the old one.
    ASSERT_TRUE(eventually([&] { return saved() == std::vector<std::uint64_t>{2, 3, 1}; }));
    // Nothing left: nothing more shown; a failed fetch is only logged.
    const auto shown = notices(c).size();
    EXPECT_EQ(notices(c).back().id, 1u);
    c.events.send_blocking(ev::CoreEvent{ev::NoticesResult{std::string("HTTP 500")}});
    EXPECT_TRUE(eventually([&] { return cap.contains(core_ns::notices::log_target, "notification check failed (no retry): HTTP 500"); }));
    // The same feed now holds nothing unseen. Waiting for the log line proves it was handled
    // before the count is compared.
    c.events.send_blocking(ev::CoreEvent{ev::NoticesResult{feed}});  // all dismissed now
    EXPECT_TRUE(eventually([&] { return cap.contains(core_ns::notices::log_target, "no unseen admin notifications"); }));
    EXPECT_EQ(notices(c).size(), shown);
    core_ns::notices::store_driver_install_refused().store(false);
}

TEST(NoticesFlow, SixtyFifthDismissalForgetsTheOldest) {
    Harness h;
    auto& c = h.add("a", options());
    c.start();
    ASSERT_TRUE(c.wait_started());
    // The last id is this plus 64, which still lies below 2^64, so the sequence does not wrap
    // round to small numbers.
    const std::uint64_t high = 18446744073709551000ull;  // above 2^63: kept as it is
    // The command queue drops what does not fit: each one is sent once there is room.
    for (std::uint64_t i = 0; i < 65; ++i)
        ASSERT_TRUE(eventually([&] { return c.commands.send(cmd::DismissNotice{high + i}); }));
    auto saved = [&] {
        return saved_config(c).seen_notifications;
    };
    // The size alone would not do, as it is already 64 after the 64th dismissal. The last id shows
    // that the 65th has been saved as well.
    ASSERT_TRUE(eventually([&] { return saved().size() == 64 && saved().back() == high + 64; }));
    // The first id has dropped out and the second now leads, so the list gives up its oldest entry
    // and keeps the order of the rest.
    EXPECT_EQ(saved().front(), high + 1);
}

}  // namespace
}  // namespace quillomare::testing::updates_flow_test

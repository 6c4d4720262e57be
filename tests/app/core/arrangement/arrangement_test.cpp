// The core's arrangement upkeep on one core state: the measured desktop and the size hold,
// committing, the three commands and the housekeeping duty.

#include "app/config_store.h"  // first: it names quillomare::core as core::

#include "app/core/arrangement/arrangement.h"
#include "app/core/base/services.h"
#include "app/core/base/state.h"
#include "app/harness/core_harness.h"
#include "platform/sim/input.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

namespace quillomare::testing::arrangement_test {
namespace {

using namespace std::chrono_literals;
namespace qc = quillomare::core;
namespace ql = quillomare::core::layout;
namespace arr = core_ns::arrangement;
using core_ns::devices::DeviceState;

// Only the first byte differs between ids, so two calls with the same n name the same machine and
// different values of n never collide.
qc::Uuid uuid_of(std::uint8_t n) {
    qc::Uuid u{};
    u.bytes[0] = n;
    return u;
}

class Arrangement : public ::testing::Test {
protected:
    // The screen source is shared between the fixture and the state, so a test can change the
    // desktop between two calls and the code under test measures the new one. The state also
    // receives a bare pointer to the fixture's clock, which is how advancing that clock moves its
    // deadlines.
    void SetUp() override {
        s.own_uuid = uuid_of(0x10);
        s.clock = &clock;
        screens = std::make_shared<platform::sim::ScreenSource>();
        s.input.platform.screens = screens;
        s.services = std::make_unique<RecordingServices>(dir.path(), record, std::make_shared<platform::sim::CallLog>());
        s.devices.trust.path = dir.path() / "trusted_devices.toml";
        std::tie(s.queues.ui, ui) = core_ns::lifecycle::make_ui_queue();
        s.executor = io.get_executor();
    }

    // Spawning only queues the coroutine; it runs inside io.run, on the test's own thread, so the
    // state can be read without a lock as soon as this returns. An exception in the coroutine is
    // rethrown out of io.run and fails the test instead of getting lost.
    void run(asio::awaitable<void> a) {
        asio::co_spawn(io, std::move(a), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
        // An io_context that ran out of work stays stopped, so without the restart the second call
        // in a test would return at once and run nothing.
        io.restart();
        io.run();
    }

    // A trusted peer whose session is coming back: present without a live session.
    void present_peer(qc::Uuid u) {
        core_ns::devices::DiscoveredDevice row;
        row.uuid = u;
        row.name = "peer";
        row.trusted = true;
        row.state = DeviceState::Reconnecting;
        // Both entries are made: the row is what makes the peer present, and the trust entry below
        // is what lets its place survive tidying.
        s.devices.rows.insert(row);
        s.devices.trust.devices[u] = app::trust_store::TrustedDevice{"peer", "", 1, {}, std::nullopt};
    }

    // Counts from the start of the test, since the record is copied and not emptied. A second
    // commit therefore shows as 2, not as 1.
    std::size_t saves() {
        auto calls = record->snapshot();
        return std::count(calls.begin(), calls.end(), "save_config");
    }
    // Empties the queue as it counts, so a call covers only what was sent since the previous call.
    // Messages of other kinds are thrown away on the way.
    std::size_t layouts_sent() {
        std::size_t n = 0;
        while (auto m = ui.try_receive()) n += m->is<core_ns::lifecycle::ui::Layout>() ? 1 : 0;
        return n;
    }

    // Members are destroyed in reverse order, so the state goes before the io_context, clock and
    // folder it refers to. Keep those declared above it.
    TempDir dir;
    qc::ManualClock clock;
    std::shared_ptr<ServiceRecord> record = std::make_shared<ServiceRecord>();
    std::shared_ptr<platform::sim::ScreenSource> screens;
    asio::io_context io;
    core_ns::CoreState s;
    core_ns::lifecycle::UiReceiver ui;
};

TEST_F(Arrangement, MeasuresTheBoundingBoxOfAllScreens) {
    screens->set_screens({{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}});
    // The second screen starts 200 above the first, so the height runs from -200 to 1080, which is
    // 1280, and the width is 1920 + 1280 = 3200.
    EXPECT_EQ(arr::measure_desktop(s), (ql::Size{3200, 1280}));
    screens->set_screens({});
    // With no screens, and below with no screen source either, the measurement falls back to
    // 1920×1080 rather than to an empty size, so a layout can still be built.
    EXPECT_EQ(arr::measure_desktop(s), (ql::Size{1920, 1080}));
    s.input.platform.screens.reset();
    EXPECT_EQ(arr::measure_desktop(s), (ql::Size{1920, 1080}));
}

TEST_F(Arrangement, TheHeldSizeLastsUntilTenSecondsAfterTheSessionOrTheDesktopReturns) {
    screens->set_screens({{0, 0, 2560, 1440}});
    // The hold takes the size at this moment, 2560×1440, so it has to start before the extra
    // screen appears. Until it ends, own_desktop_size answers with that size whatever is measured.
    arr::start_size_hold(s);
    screens->set_screens({{0, 0, 2560, 1440}, {2560, 0, 1920, 1080}});  // the virtual display arrives
    EXPECT_EQ(arr::own_desktop_size(s), (ql::Size{2560, 1440}));
    run(arr::housekeeping_duty(s));
    EXPECT_TRUE(s.arrangement.size_hold);  // no deadline yet
    // This call is what gives the hold its deadline, ten seconds from the current clock. The tick
    // at 9 s leaves the hold alone, and the tick at exactly 10 s ends it, so the deadline itself
    // counts as passed.
    arr::hold_size_briefly(s);
    clock.advance(9s);
    run(arr::housekeeping_duty(s));
    EXPECT_TRUE(s.arrangement.size_hold);
    clock.advance(1s);
    run(arr::housekeeping_duty(s));
    EXPECT_FALSE(s.arrangement.size_hold);
    // With the hold gone the measured size shows again: 2560 + 1920 = 4480 wide, and 1440 high
    // from the taller screen.
    EXPECT_EQ(arr::own_desktop_size(s), (ql::Size{4480, 1440}));

    // Hosting again: the hold ends as soon as the real desktop is back at the held size.
    arr::start_size_hold(s);
    arr::hold_size_briefly(s);
    // One screen now covers the same 4480×1440 as the two did. The clock has not moved since the
    // deadline was set, so the hold can end here only because the sizes match.
    screens->set_screens({{0, 0, 4480, 1440}});
    run(arr::housekeeping_duty(s));
    EXPECT_FALSE(s.arrangement.size_hold);
}

TEST_F(Arrangement, TheFirstTickCommitsThisComputerAloneAtRevisionTwo) {
    run(arr::housekeeping_duty(s));
    const auto& l = s.settings.layout;
    // A commit adds one, so 2 stands for a single commit on top of a default layout at revision 1.
    EXPECT_EQ(l.revision, 2u);
    EXPECT_EQ(l.edited_by, s.own_uuid);
    ASSERT_EQ(l.places.size(), 1u);
    EXPECT_EQ(l.places.at(s.own_uuid), (qc::Place{0, 0, 1920, 1080}));
    EXPECT_EQ(saves(), 1u);
    // Nothing changed: the next tick commits nothing.
    run(arr::housekeeping_duty(s));
    EXPECT_EQ(s.settings.layout.revision, 2u);
    EXPECT_EQ(saves(), 1u);
}

TEST_F(Arrangement, MigratesOldEdgePinsOnce) {
    const auto right = uuid_of(0x20), top = uuid_of(0x30), any = uuid_of(0x40);
    // An edge and a fraction become coordinates on a 1920×1080 desktop. Right at 0.5 gives x =
    // 1920 and y = 0.5 × 1080 = 540; Top at 0.25 gives x = 0.25 × 1920 = 480 and y = -1080, one
    // screen height above. A machine whose size is not known yet is taken as 1920×1080.
    s.settings.devices[right.to_string()] = qc::DeviceSettings{qc::EdgePreference::Right, 0.5};
    s.settings.devices[top.to_string()] = qc::DeviceSettings{qc::EdgePreference::Top, 0.25};
    s.settings.devices[any.to_string()] = qc::DeviceSettings{};
    s.settings.devices["not-a-uuid"] = qc::DeviceSettings{qc::EdgePreference::Left, 0.0};
    run(arr::housekeeping_duty(s));
    const auto& l = s.settings.layout;
    // One revision covers the three migrated machines and this computer together, so the migration
    // does not cost a commit per device.
    EXPECT_EQ(l.revision, 2u);
    EXPECT_EQ(l.places.at(right), (qc::Place{1920, 540, 1920, 1080}));
    EXPECT_EQ(l.places.at(top), (qc::Place{480, -1080, 1920, 1080}));
    ASSERT_TRUE(l.places.contains(any));
    // This computer and three devices make four. The key that does not parse as an id is passed
    // over and does not stop the others from being placed.
    EXPECT_EQ(l.places.size(), 4u);
}

TEST_F(Arrangement, ResizingTheDesktopCommitsOnceAndTellsThePeers) {
    run(arr::housekeeping_duty(s));
    const auto rev = s.settings.layout.revision;
    // Two screens side by side make 3840×1080. The next tick finds that this differs from the
    // committed place and updates the width under one new revision.
    screens->set_screens({{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}});
    run(arr::housekeeping_duty(s));
    EXPECT_EQ(s.settings.layout.revision, rev + 1);
    EXPECT_EQ(s.settings.layout.places.at(s.own_uuid).w, 3840);
    EXPECT_EQ(saves(), 2u);
}

TEST_F(Arrangement, CommandsThatChangeNothingCommitNothing) {
    run(arr::housekeeping_duty(s));
    // Throws away the message from the first tick's commit, so the count at the end covers the
    // three commands alone.
    layouts_sent();
    const auto before = s.settings.layout;
    // Three requests without effect: moving this computer itself, removing an id that has no
    // place, and removing this computer. The whole layout is compared afterwards, so a bare
    // revision bump would fail too.
    run(arr::place_device(s, s.own_uuid, 500, 500));
    run(arr::unplace_device(s, uuid_of(0x77)));
    run(arr::unplace_device(s, s.own_uuid));
    EXPECT_EQ(s.settings.layout, before);
    EXPECT_EQ(saves(), 1u);
    EXPECT_EQ(layouts_sent(), 0u);
}

TEST_F(Arrangement, PlacingSnapsAgainstPresentMachinesOnly) {
    run(arr::housekeeping_duty(s));
    const auto peer = uuid_of(0x20), absent = uuid_of(0x30);
    present_peer(peer);
    // Written straight into the layout, with no device row, so this place adds no revision and
    // sends no message.
    s.settings.layout.places[absent] = qc::Place{1920, 0, 1920, 1080};  // not present
    // The wanted x of 1925 is 5 away from this computer's right edge at 1920 and is pulled onto
    // it.
    run(arr::place_device(s, peer, 1925, 10));
    // Snapped flush against this computer, even though that overlaps the absent screen.
    EXPECT_EQ(s.settings.layout.places.at(peer).x, 1920);
    EXPECT_EQ(s.settings.layout.places.at(absent), (qc::Place{1920, 0, 1920, 1080}));
    EXPECT_EQ(s.settings.layout.revision, 3u);
    EXPECT_EQ(layouts_sent(), 2u);  // the first tick's commit and this one
}

TEST_F(Arrangement, TidyLaysOutRowsAndDropsUntrustedPlaces) {
    // Counting this computer there are 2, 3 and 5 machines, and the expected columns equal the
    // square root of that number rounded up: 2, 2 and 3.
    struct Case {
        int peers;
        std::size_t columns;
    };
    for (const Case c : {Case{1, 2}, Case{2, 2}, Case{4, 3}}) {
        SCOPED_TRACE(c.peers);
        // The rounds share one fixture, so layout, rows and trust are emptied first. The tick that
        // follows then puts this computer back at the origin before the peers are added.
        s.settings.layout = {};
        s.devices.rows = core_ns::devices::DeviceTable{};
        s.devices.trust.devices.clear();
        run(arr::housekeeping_duty(s));
        std::vector<qc::Uuid> peers;
        for (int i = 0; i < c.peers; ++i) {
            peers.push_back(uuid_of(static_cast<std::uint8_t>(0x20 + i)));
            present_peer(peers.back());
            // The peers start 5000 apart and far below this computer, touching nothing, so the
            // connectedness checked at the end has to come from tidying.
            s.settings.layout.places[peers.back()] = qc::Place{double(5000 * (i + 1)), 3000, 1920, 1080};
        }
        s.settings.layout.places[uuid_of(0xee)] = qc::Place{-4000, 0, 1920, 1080};  // never trusted
        run(arr::tidy_layout(s));
        const auto& l = s.settings.layout;
        EXPECT_FALSE(l.places.contains(uuid_of(0xee)));
        EXPECT_EQ(l.places.at(s.own_uuid), (qc::Place{0, 0, 1920, 1080}));
        // Row by row: the first row has `columns` screens, the next starts below this one.
        std::size_t first_row = 0;
        for (const auto& u : peers) first_row += l.places.at(u).y == 0 ? 1 : 0;
        // This computer is not in the peers list, hence the + 1. With 4 peers the first row must
        // hold min(3, 5) = 3 screens, two of them peers.
        EXPECT_EQ(first_row + 1, std::min<std::size_t>(c.columns, peers.size() + 1));
        if (peers.size() + 1 > c.columns) {
            bool below = false;
            // The second row starts at the left edge, one screen height down. Which peer lands
            // there is left open, so the check accepts any of them.
            for (const auto& u : peers) below |= l.places.at(u) == qc::Place{0, 1080, 1920, 1080};
            EXPECT_TRUE(below);
        }
        for (const auto& u : peers) EXPECT_TRUE(ql::connected_set(l, s.own_uuid).contains(u));
    }
}

TEST_F(Arrangement, RevisionsStopAtTheLargestTheSettingsFileHolds) {
    // Starting one below the limit, the first commit reaches it and the second stays there.
    // Wrapping round would make the newest layout look like the oldest.
    s.settings.layout.revision = arr::max_revision - 1;
    s.settings.layout.places[s.own_uuid] = qc::Place{0, 0, 1920, 1080};
    run(arr::commit_layout(s));
    EXPECT_EQ(s.settings.layout.revision, arr::max_revision);
    run(arr::commit_layout(s));
    EXPECT_EQ(s.settings.layout.revision, arr::max_revision);
    const auto saved = app::config_store::load_config_from(dir.path() / "config.toml", qc::FixedEnvironment{},
                                                           [] { return std::optional<std::string>{}; });
    // The limit is 2^63 - 1, the largest signed 64-bit integer, which is also what a TOML integer
    // can hold. Loading the file again shows that the value survives being written and parsed.
    EXPECT_EQ(saved.layout.revision, 9223372036854775807ull);
}

}  // namespace
}  // namespace quillomare::testing::arrangement_test

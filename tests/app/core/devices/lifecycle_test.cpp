/*
 * Checks the rules that move a device row through its states, from being heard on the network to a
 * live session and back to offline. Most tests build a small DeviceTable, change it through the
 * free functions and read the row back, so both the return value and the stored row are pinned.
 * Later tests take the decisions built around such rows: whether to dial unasked, what the device
 * list shows and how often it is sent, and which sessions to rotate. Time is passed in as plain
 * numbers or taken from a manual clock, so no test sleeps.
 */
#include "app/core/devices/lifecycle.h"

#include <gtest/gtest.h>

#include <set>

#include <random>

namespace quillomare::app::core::lifecycle::lifecycle_test {
namespace {

using namespace std::chrono_literals;
using S = DeviceState;

// The second argument sets the last byte, which gives distinct UUIDs that share their first byte.
// The flood test uses it for its own devices and the rotation test for its comparison.
qc::Uuid uuid_of(std::uint8_t first, std::uint8_t last = 0) {
    qc::Uuid u;
    u.bytes[0] = first;
    u.bytes[15] = last;
    return u;
}

SocketAddress addr(const char* ip, std::uint16_t port) { return SocketAddress(asio::ip::make_address(ip), port); }

// The defaults describe an untrusted device heard at 1000 ms. The address is the same for every
// row, so a test that checks address changes has to overwrite it.
DiscoveredDevice row(const qc::Uuid& uuid, std::string name, S state = S::Discovered, bool trusted = false,
                     std::uint64_t heard = 1000) {
    DiscoveredDevice d;
    d.uuid = uuid;
    d.name = std::move(name);
    d.state = state;
    d.trusted = trusted;
    d.last_heard_ms = heard;
    d.address = addr("10.0.0.1", 41420);
    return d;
}

TEST(DeviceState, SetReportsOnlyRealChanges) {
    const struct {
        std::optional<S> initial;  // none: no row
        S target;
        bool changed;
    } cases[] = {
        {S::Discovered, S::Connecting, true},    {S::Connecting, S::Connecting, false},
        {S::Connecting, S::Authenticating, true}, {S::Authenticating, S::Connected, true},
        {S::Connected, S::Reconnecting, true},   {S::Reconnecting, S::Discovered, true},
        {S::Offline, S::Offline, false},         {std::nullopt, S::Connected, false},
    };
    for (const auto& c : cases) {
        DeviceTable table;
        const auto id = uuid_of(1);
        if (c.initial) table.insert(row(id, "a", *c.initial));
        EXPECT_EQ(set_device_state(table, id, c.target), c.changed) << to_string(c.target);
        // When nothing changed, the state must still be the initial one.
        if (c.initial) {
            EXPECT_EQ(table.find(id)->state, c.changed ? c.target : *c.initial);
        }
        // With no initial row the table must stay without one: setting a state does not create a
        // device.
        EXPECT_EQ(table.contains(id), c.initial.has_value());
    }
}

TEST(MergeDevice, Rule) {
    const auto id = uuid_of(7);
    const struct {
        const char* what;
        S state;
        std::string heard_name;
        bool changed;
        S after;
        // False while a dial, a pairing or a session is using the stored address: a new
        // announcement must not swap it underneath them. The heard time and the name still move in
        // those states.
        bool address_moves;
    } cases[] = {
        {"same name again", S::Discovered, "desk", false, S::Discovered, true},
        {"renamed", S::Discovered, "desk 2", true, S::Discovered, true},
        {"back from offline", S::Offline, "desk", true, S::Discovered, true},
        {"reconnecting", S::Reconnecting, "desk", false, S::Reconnecting, true},
        {"dial under way", S::Connecting, "desk", false, S::Connecting, false},
        {"pairing shown", S::Authenticating, "desk", false, S::Authenticating, false},
        {"connected", S::Connected, "desk", false, S::Connected, false},
    };
    for (const auto& c : cases) {
        DeviceTable table;
        // The old row is trusted and carries a version, label and system of its own, so that any
        // field the merge overwrites by mistake shows up below.
        auto old = row(id, "desk", c.state, true, 1000);
        old.version = "0.1.0";
        old.host_label = "label";
        old.os = qc::OsKind::Linux;
        table.insert(old);

        // Differs from the old row in address, version, system, trust and heard time. Its state is
        // Discovered, which must not replace Connecting, Authenticating, Connected or
        // Reconnecting.
        auto heard = row(id, c.heard_name, S::Discovered, false, 5000);
        heard.address = addr("10.0.0.99", 41421);
        heard.version = "9.9.9";
        heard.os = qc::OsKind::Windows;
        EXPECT_EQ(merge_device(table, heard), c.changed) << c.what;

        const auto& now = *table.find(id);
        EXPECT_EQ(now.state, c.after) << c.what;
        EXPECT_EQ(now.name, c.heard_name) << c.what;
        EXPECT_EQ(now.last_heard_ms, 5000u) << c.what;
        EXPECT_EQ(now.address, c.address_moves ? heard.address : old.address) << c.what;
        // what discovery does not own stays
        EXPECT_EQ(now.version, "0.1.0") << c.what;
        EXPECT_EQ(now.host_label, "label") << c.what;
        EXPECT_EQ(now.os, qc::OsKind::Linux) << c.what;
        EXPECT_TRUE(now.trusted) << c.what;
    }
}

TEST(MergeDevice, NewRowIsInsertedAsItCame) {
    DeviceTable table;
    const auto heard = row_from_discovery("Laptop", "macos", "0.1.0", uuid_of(3), asio::ip::make_address("10.1.1.5"),
                                          41422, 777, true);
    EXPECT_TRUE(merge_device(table, heard));
    const auto& r = *table.find(uuid_of(3));
    // Compares the whole row, so a first announcement keeps its version, system and trust, the
    // fields that a merge into an existing row leaves alone.
    EXPECT_EQ(r, heard);
    EXPECT_EQ(r.os, qc::OsKind::Macos);
    EXPECT_EQ(r.address, addr("10.1.1.5", 41422));
    EXPECT_EQ(r.state, S::Discovered);
    EXPECT_TRUE(r.host_label.empty());

    const struct {
        const char* word;
        qc::OsKind os;
    } words[] = {{"macos", qc::OsKind::Macos}, {"windows", qc::OsKind::Windows}, {"linux", qc::OsKind::Linux},
                 {"Linux", qc::OsKind::Other}, {"", qc::OsKind::Other},        {"beos", qc::OsKind::Other}};
    // The match is exact and case-sensitive: "linux" gives Linux, while "Linux", an empty word and
    // an unknown word all give Other instead of failing.
    for (const auto& w : words)
        EXPECT_EQ(row_from_discovery("n", w.word, "", uuid_of(1), asio::ip::make_address("::1"), 1, 0, false).os,
                  w.os)
            << w.word;
}

TEST(DeviceTable, IntroRowsAndLabels) {
    DeviceTable table;
    add_device_from_intro(table, "Desk", "0.1.0", qc::OsKind::Windows, uuid_of(4), 1234);
    const auto& r = *table.find(uuid_of(4));
    EXPECT_EQ(r.name, "Desk");
    EXPECT_EQ(r.version, "0.1.0");
    EXPECT_EQ(r.os, qc::OsKind::Windows);
    EXPECT_FALSE(r.address);
    EXPECT_FALSE(r.trusted);
    EXPECT_EQ(r.state, S::Discovered);
    EXPECT_EQ(r.last_heard_ms, 1234u);

    // Moves the row away from its starting state first; if the second introduction replaced the
    // row, both the name and the Connected state would be lost.
    set_device_state(table, uuid_of(4), S::Connected);
    add_device_from_intro(table, "Other name", "9", qc::OsKind::Linux, uuid_of(4), 9999);
    EXPECT_EQ(table.find(uuid_of(4))->name, "Desk");
    EXPECT_EQ(table.find(uuid_of(4))->state, S::Connected);

    EXPECT_EQ(device_label(table, uuid_of(4)), "Desk");

    // A greeting's version text is the peer's own words: controls go, length is capped.
    net::PeerIntro intro;
    intro.device_name = "Laptop";
    // 210 characters in all: 5 of version, 5 of a terminal colour sequence that starts with the
    // escape control, and 200 of padding. The stored text must keep the leading "0.1.0", lose the
    // escape and end up shorter than 40.
    intro.version = "0.1.0\x1b[31m" + std::string(200, 'x');
    intro.uuid = uuid_of(6);
    intro.os = qc::OsKind::Macos;
    add_device_from_intro(table, intro, 55);
    const auto& greeted = *table.find(uuid_of(6));
    EXPECT_EQ(greeted.name, "Laptop");
    EXPECT_EQ(greeted.os, qc::OsKind::Macos);
    EXPECT_EQ(greeted.version.find('\x1b'), std::string::npos);
    EXPECT_LT(greeted.version.size(), 40u);
    EXPECT_TRUE(greeted.version.starts_with("0.1.0"));
    // A UUID without a row still gets words that can be shown to a user.
    EXPECT_EQ(device_label(table, uuid_of(5)), "the other computer");

    set_trusted(table, uuid_of(4), true);
    EXPECT_TRUE(table.find(uuid_of(4))->trusted);
    set_trusted(table, uuid_of(5), true);  // no row, no effect
    EXPECT_FALSE(table.contains(uuid_of(5)));
}

TEST(DeviceTable, SilentRowsGoOffline) {
    const struct {
        S state;
        std::uint64_t age_ms;
        S after;
    } cases[] = {
        {S::Discovered, 10'000, S::Discovered},    {S::Discovered, 10'001, S::Offline},
        {S::Reconnecting, 10'001, S::Offline},     {S::Connected, 1'000'000, S::Connected},
        {S::Connecting, 1'000'000, S::Connecting}, {S::Authenticating, 1'000'000, S::Authenticating},
    };
    for (const auto& c : cases) {
        DeviceTable table;
        // Heard at 50'000, so the age in each case is the whole distance to the time passed below.
        // At 60'000 the row is 10'000 ms old and stays; at 60'001 it goes offline. Rows with a
        // dial, pairing or session under way do not age out even after 1'000'000 ms.
        table.insert(row(uuid_of(1), "a", c.state, false, 50'000));
        // The return value tells whether a row changed, so it must be false for the states that
        // are left alone.
        EXPECT_EQ(mark_silent_offline(table, 50'000 + c.age_ms), c.after != c.state) << to_string(c.state);
        EXPECT_EQ(table.find(uuid_of(1))->state, c.after) << to_string(c.state) << " " << c.age_ms;
    }
}

// Forged announcements: anyone can make up UUIDs.
TEST(DeviceTable, FloodOfUntrustedRowsStaysWithinTheCap) {
    DeviceTable table;
    const auto trusted = uuid_of(0xEE, 1);
    const auto genuine = uuid_of(0xEE, 2);
    merge_device(table, row(trusted, "trusted", S::Connected, true, 0));
    // Heard at 0, so genuine is older than each forged row. Eviction by age alone would remove it
    // first.
    merge_device(table, row(genuine, "genuine", S::Discovered, false, 0));

    // The fixed seed gives the same UUIDs on every run, so a failure can be repeated.
    std::mt19937_64 rng(42);
    std::size_t added = 0;
    for (std::uint64_t i = 0; i < 10'000; ++i) {
        qc::Uuid u;
        for (auto& b : u.bytes) b = static_cast<std::uint8_t>(rng());
        added += merge_device(table, row(u, "forged", S::Discovered, false, 100 + i)) ? 1 : 0;
        // Checked after every merge, since an excess in the middle of the flood would not show in
        // the final count.
        ASSERT_LE(table.untrusted_count(), max_untrusted_rows);
    }
    // Fresh rows are never pushed out: the first ones fill the table and the rest are turned away.
    EXPECT_EQ(added, max_untrusted_rows - 1);
    // The cap counts untrusted rows alone: the genuine row takes one place, forged rows take the
    // rest, and the trusted row comes on top.
    EXPECT_EQ(table.size(), max_untrusted_rows + 1);
    EXPECT_TRUE(table.contains(trusted));
    EXPECT_TRUE(table.contains(genuine));

    // Once they fall silent, offline untrusted rows make room, oldest first; the genuine
    // device, heard again meanwhile, stays.
    merge_device(table, row(genuine, "genuine", S::Discovered, false, 20'000));
    // Must run before the newcomer is merged, because merging makes room from offline rows. At
    // 20'000 the row heard at 100 is 19'900 ms old and goes offline; genuine has age 0 and trusted
    // is Connected, so both keep their state.
    mark_silent_offline(table, 20'000);
    const auto newcomer = uuid_of(0xEE, 3);
    EXPECT_TRUE(merge_device(table, row(newcomer, "new", S::Discovered, false, 20'001)));
    // One row left and one came in, so the count is still exactly at the cap.
    EXPECT_EQ(table.untrusted_count(), max_untrusted_rows);
    EXPECT_TRUE(table.contains(genuine));
    EXPECT_TRUE(table.contains(trusted));
    std::uint64_t oldest_left = UINT64_MAX;
    for (const auto& [u, r] : table)
        if (r.name == "forged") oldest_left = std::min(oldest_left, r.last_heard_ms);
    EXPECT_EQ(oldest_left, 101u);  // the row heard at 100 made room

    // Recounts the untrusted rows one by one, which would reveal a count that drifted during the
    // inserts, refusals and the eviction.
    std::size_t count = 0;
    for (const auto& entry : table) count += entry.second.trusted ? 0 : 1;
    EXPECT_EQ(count, table.untrusted_count());
}

TEST(DeviceTable, GreetingRowFindsRoomEvenWhenFull) {
    // A cap of two untrusted rows, so that the two inserts below fill the table.
    DeviceTable table(2);
    table.insert(row(uuid_of(1), "a", S::Discovered, false, 10));
    // Older than row 1 (heard at 5 against 10) but Connected. Choosing by age alone would drop
    // this one and lose a live session's row.
    table.insert(row(uuid_of(2), "b", S::Connected, false, 5));
    // An announcement is refused here because neither row is offline. The introduction below may
    // push out a Discovered row, which an announcement may not.
    EXPECT_FALSE(merge_device(table, row(uuid_of(3), "c", S::Discovered, false, 20)));
    // A peer that connected needs a row for its pairing prompt: the oldest Discovered row
    // (never one with a session) makes room.
    add_device_from_intro(table, "peer", "", qc::OsKind::Linux, uuid_of(4), 30);
    EXPECT_TRUE(table.contains(uuid_of(4)));
    EXPECT_FALSE(table.contains(uuid_of(1)));
    EXPECT_TRUE(table.contains(uuid_of(2)));
    EXPECT_EQ(table.untrusted_count(), 2u);
    // Trusted rows are not capped, and trusting or forgetting moves the count.
    EXPECT_TRUE(merge_device(table, row(uuid_of(5), "t", S::Discovered, true, 40)));
    // The count follows the flag both ways: trusting row 4 leaves only row 2 untrusted, and
    // untrusting row 5 brings the count back to two.
    set_trusted(table, uuid_of(4), true);
    EXPECT_EQ(table.untrusted_count(), 1u);
    set_trusted(table, uuid_of(5), false);
    EXPECT_EQ(table.untrusted_count(), 2u);
}

TEST(AutoDial, Conditions) {
    // Every condition for a dial is met here. Each case below changes one or two facts, so a
    // refusal can be put down to the fact that was changed.
    const AutoDialFacts base{.lost_unexpectedly = false,
                             .auto_connect = true,
                             .trusted = true,
                             .suppressed = false,
                             .backing_off = false,
                             .session_live = false,
                             .pairing_pending = false,
                             .state = S::Discovered};
    using I = qc::DialIntent;
    struct Case {
        const char* what;
        AutoDialFacts f;
        std::optional<I> intent;
    };
    // Works on a copy of base, so a change made for one case does not reach the next.
    auto with = [&](auto change) {
        auto f = base;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"trusted, auto_connect on", base, I::Auto},
        {"reconnecting", with([](auto& f) { f.state = S::Reconnecting; }), I::Auto},
        {"auto_connect off", with([](auto& f) { f.auto_connect = false; }), std::nullopt},
        {"lost without goodbye, auto_connect off", with([](auto& f) {
             // An unexpected loss is dialled again even with auto_connect off, and under the
             // intent Recover. The next case shows that Recover also wins when auto_connect is on.
             f.auto_connect = false;
             f.lost_unexpectedly = true;
         }),
         I::Recover},
        {"lost, auto_connect on", with([](auto& f) { f.lost_unexpectedly = true; }), I::Recover},
        {"not trusted", with([](auto& f) { f.trusted = false; }), std::nullopt},
        {"suppressed", with([](auto& f) { f.suppressed = true; }), std::nullopt},
        {"backing off", with([](auto& f) { f.backing_off = true; }), std::nullopt},
        {"session live", with([](auto& f) { f.session_live = true; }), std::nullopt},
        {"pairing pending", with([](auto& f) { f.pairing_pending = true; }), std::nullopt},
        {"connecting", with([](auto& f) { f.state = S::Connecting; }), std::nullopt},
        {"authenticating", with([](auto& f) { f.state = S::Authenticating; }), std::nullopt},
        {"connected", with([](auto& f) { f.state = S::Connected; }), std::nullopt},
        {"offline", with([](auto& f) { f.state = S::Offline; }), std::nullopt},
        {"no row", with([](auto& f) { f.state.reset(); }), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(auto_dial_intent(c.f), c.intent) << c.what;
}

TEST(DeviceViews, PlacementExtendAndVersionNotes) {
    const auto own = uuid_of(1), left = uuid_of(2), apart = uuid_of(3), unplaced = uuid_of(4);
    qc::Config settings;
    auto& layout = settings.layout;
    layout.places[own] = {0, 0, 1920, 1080};
    // The right edge is at -1920 + 1920 = 0, which meets the left edge of the own screen; this is
    // the one neighbour that touches. apart lies far off on both axes.
    layout.places[left] = {-1920, 0, 1920, 1080};
    layout.places[apart] = {5000, 5000, 800, 600};
    // Device settings are keyed by the UUID's text, whereas the layout is keyed by the UUID
    // itself.
    settings.devices[left.to_string()].pointer_gain = 2.5;

    DeviceTable table;
    for (auto u : {left, apart, unplaced}) table.insert(row(u, "d", S::Connected));
    int notes_asked = 0;
    const std::set<qc::Uuid> present{own, left};
    // The context points at settings and present, and its callbacks capture locals by reference,
    // so all of these must outlive the call to build_rows.
    RowContext ctx{.own_uuid = own,
                   .settings = &settings,
                   .extend_peer = apart,
                   .present = &present,
                   .has_session = [&](const qc::Uuid& u) { return u != unplaced; },
                   .version_note = [&](const qc::Uuid& u) -> std::optional<std::string> {
                       ++notes_asked;
                       if (u == left) return "older version (build 150) — update that computer";
                       return std::nullopt;
                   }};
    auto rows = build_rows(table, ctx);
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& r : rows) {
        const auto& u = r.device.uuid;
        EXPECT_EQ(r.device, *table.find(u));
        EXPECT_EQ(r.placed, u != unplaced);
        // A device without an entry in the settings gets the default values rather than an error.
        EXPECT_EQ(r.settings.pointer_gain, u == left ? 2.5 : qc::DeviceSettings{}.pointer_gain);
        // 4 stands for no touching side; it is expected both for the placed but distant device and
        // for the one with no place at all.
        EXPECT_EQ(r.touching_side, u == left ? 0 : 4);
        // Extending follows extend_peer alone: apart is extending although it touches nothing.
        EXPECT_EQ(r.extending, u == apart);
        EXPECT_EQ(r.version_note.has_value(), u == left);
        EXPECT_EQ(r.present, u == left);
    }
    EXPECT_EQ(notes_asked, 2);  // never for a device without a session
}

TEST(DeviceViews, SortedByNameBytesThenUuid) {
    DeviceTable table;
    // Byte order: upper case before lower case, "é" (0xC3 0xA9) after every ASCII letter.
    const std::pair<int, const char*> rows[] = {{5, "beta"}, {2, "Zed"}, {9, "alpha"}, {3, "alpha"}, {7, "\xC3\xA9t\xC3\xA9"},
                                                {4, ""}};
    // Inserted out of order, with two rows named "alpha", so that the UUID has to break the tie: 3
    // comes before 9.
    for (auto [id, name] : rows) table.insert(row(uuid_of(static_cast<std::uint8_t>(id)), name, S::Discovered));
    // An empty context is enough: rows are built and sorted without settings, presence or
    // callbacks.
    const auto views = build_rows(table, RowContext{});
    std::vector<std::pair<std::string, qc::Uuid>> got;
    for (const auto& v : views) got.emplace_back(v.device.name, v.device.uuid);
    const std::vector<std::pair<std::string, qc::Uuid>> expected = {
        {"", uuid_of(4)},        {"Zed", uuid_of(2)}, {"alpha", uuid_of(3)},
        {"alpha", uuid_of(9)},   {"beta", uuid_of(5)}, {"\xC3\xA9t\xC3\xA9", uuid_of(7)}};
    EXPECT_EQ(got, expected);
}

TEST(ListPacer, BurstThenOnePerInterval) {
    qc::ManualClock clock;
    ListPacer pacer(3, 500ms);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pacer.take(clock.now()));
    // The refused fourth request is remembered as pending, so the change is not lost but waits for
    // a later flush.
    EXPECT_FALSE(pacer.take(clock.now()));
    EXPECT_TRUE(pacer.pending());
    EXPECT_FALSE(pacer.flush(clock.now()));
    clock.advance(499ms);
    EXPECT_FALSE(pacer.flush(clock.now()));
    clock.advance(1ms);
    // One interval after the burst a single send is earned. flush spends it and clears the pending
    // mark, so the caller sends once for however many requests were held back.
    EXPECT_TRUE(pacer.flush(clock.now()));
    EXPECT_FALSE(pacer.pending());
    EXPECT_FALSE(pacer.flush(clock.now()));  // nothing pending
    // A quiet spell refills the burst, no more.
    clock.advance(1h);
    // An hour holds 7'200 intervals of 500 ms, yet only the burst of three is available.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pacer.take(clock.now()));
    EXPECT_FALSE(pacer.take(clock.now()));
    // The refused take above left a request pending; sent() clears it without using up an
    // allowance.
    pacer.sent();
    EXPECT_FALSE(pacer.pending());
}

TEST(Rotation, OlderThanAnHourSmallerSideIdleOnly) {
    qc::ManualClock clock;
    const auto t0 = clock.now();
    const auto own = uuid_of(0x50);
    const auto bigger = uuid_of(0x60), bigger_busy = uuid_of(0x70), smaller = uuid_of(0x40),
               young = uuid_of(0x80), exact = uuid_of(0x90);
    // The first differing byte decides, compared unsigned.
    const auto high_byte = uuid_of(0x50, 0xFF);
    const std::vector<LiveSession> sessions = {
        {bigger, t0}, {bigger_busy, t0}, {smaller, t0}, {young, t0 + 2s}, {exact, t0 + 1ms}, {high_byte, t0}};
    // Makes the limit exact: a session begun at t0 is 1 ms over an hour old and qualifies, exact
    // is 3'600 s old to the millisecond and does not, and young is about two seconds short.
    const auto now = t0 + 3600s + 1ms;
    auto idle = [&](const qc::Uuid& u) { return u != bigger_busy; };
    // Of the three sessions that are old enough with a larger peer UUID, bigger_busy drops out for
    // not being idle. smaller is old and idle, but there the own UUID is the larger one.
    EXPECT_EQ(sessions_to_rotate(own, sessions, now, idle), (std::vector<qc::Uuid>{bigger, high_byte}));
    // From the other side's point of view only the peer rotates.
    EXPECT_TRUE(sessions_to_rotate(bigger, {{own, t0}}, now, idle).empty());
    // The same session is chosen once the idle check says yes, so being busy was all that held it
    // back above.
    EXPECT_EQ(sessions_to_rotate(own, {{bigger_busy, t0}}, now, [](const qc::Uuid&) { return true; }),
              std::vector<qc::Uuid>{bigger_busy});
}

}  // namespace
}  // namespace quillomare::app::core::lifecycle::lifecycle_test

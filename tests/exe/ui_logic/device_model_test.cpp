// The device list's rows and the arrangement models built from the core's device rows and
// the stored arrangement.

#include "exe/ui_logic/device_model.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillomare::exe::ui_logic::device_model_test {
namespace {

using core::Uuid;

// Repeats one byte through the whole UUID, so a test can name a computer by a small number and
// different numbers give different ids.
Uuid uuid(std::uint8_t b) {
    Uuid u;
    u.bytes.fill(b);
    return u;
}

// Builds a row whose present flag agrees with its link word. A test that needs the two to disagree
// has to overwrite the flag afterwards.
DeviceRow row(std::uint8_t id, std::string state, std::string name = "peer") {
    DeviceRow r;
    r.name = std::move(name);
    r.id = uuid(id).to_string();
    // Has to come before the next line, which moves the string away and leaves it with no
    // dependable content.
    r.present = is_live_link_state(state);
    r.state = std::move(state);
    r.os = "Linux";
    return r;
}

// If a UUID is listed twice, the later place replaces the earlier one.
core::Layout layout_of(std::initializer_list<std::pair<Uuid, core::Place>> places) {
    core::Layout l;
    l.revision = 3;
    for (const auto& [u, p] : places) l.places[u] = p;
    return l;
}

TEST(DeviceRows, WordsForEveryStateOsAndSide) {
    using S = DeviceState;
    const std::pair<S, const char*> states[] = {{S::Discovered, "discovered"},   {S::Connecting, "connecting"},
                                                {S::Authenticating, "authenticating"}, {S::Connected, "connected"},
                                                {S::Reconnecting, "reconnecting"}, {S::Offline, "offline"}};
    for (auto [s, w] : states) {
        EXPECT_EQ(state_word(s), w);
        // Links still being set up or restored count as live, so row() marks "connecting",
        // "authenticating" and "reconnecting" as present, just like "connected".
        const bool live = s != S::Discovered && s != S::Offline;
        EXPECT_EQ(is_live_link_state(w), live) << w;
    }
    EXPECT_EQ(os_label(core::OsKind::Macos), "macOS");
    EXPECT_EQ(os_label(core::OsKind::Windows), "Windows");
    EXPECT_EQ(os_label(core::OsKind::Linux), "Linux");
    EXPECT_EQ(os_label(core::OsKind::Other), "Unknown");
    const char* sides[] = {"left", "right", "top", "bottom", ""};
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(edge_label(i), sides[i]);
    // An index past the four sides gives an empty label instead of reading outside the names.
    EXPECT_EQ(edge_label(200), "");
}

TEST(DeviceRows, ARowCarriesTheViewsFieldsAndTheTrustedFlag) {
    DeviceView v;
    v.device.name = "Desk <b>";
    v.device.uuid = uuid(0xab);
    v.device.state = DeviceState::Reconnecting;
    v.device.os = core::OsKind::Macos;
    v.device.trusted = true;
    v.version_note = "b150";
    v.settings.pointer_gain = 1.1;  // stays exactly 1.1: no float narrowing on the way
    v.settings.pointer_accel = 2.0;
    v.settings.scroll_speed = 0.5;
    v.settings.scroll_natural = true;
    v.settings.translate_modifiers = true;
    v.placed = true;
    // Sides use the numbering of edge_label, so 2 must come out as "top" in the row.
    v.touching_side = 2;
    v.extending = true;
    const DeviceRow r = device_row(v);
    EXPECT_EQ(r.name, "Desk <b>");
    EXPECT_EQ(r.id, uuid(0xab).to_string());
    EXPECT_EQ(r.state, "reconnecting");
    EXPECT_EQ(r.os, "macOS");
    EXPECT_EQ(r.version_note, "b150");
    EXPECT_EQ(r.edge, "top");
    EXPECT_EQ(r.pointer_speed, 1.1);
    EXPECT_EQ(r.fast_move_boost, 2.0);
    EXPECT_EQ(r.scroll_speed, 0.5);
    // Two of these change name on the way: translate_modifiers arrives as swap_cmd_ctrl, and
    // trusted arrives as flag.
    EXPECT_TRUE(r.natural_scroll && r.swap_cmd_ctrl && r.placed && r.extending && r.flag);
    // An absent note and side 4, which stands for no side, both become empty strings in the row.
    v.version_note.reset();
    v.touching_side = 4;
    EXPECT_EQ(device_row(v).version_note, "");
    EXPECT_EQ(device_row(v).edge, "");
}

TEST(DeviceModel, CasesOfTilesListsBoundsAndCounts) {
    const Uuid me = uuid(1);
    struct Case {
        const char* what;
        std::vector<DeviceRow> rows;
        core::Layout layout;
        std::string name;
        // expected
        std::vector<std::string> tile_names;
        // Runs parallel to tile_names: entry i tells whether tile i can be reached.
        std::vector<bool> reachable;
        std::vector<std::string> unplaced_names;
        // Counts distinct UUIDs including this computer's own, so it is 1 even when no peer is
        // live.
        std::size_t present;
        // The connected count takes only rows whose word is exactly "connected"; "connecting" and
        // "reconnecting" rows add nothing to it.
        int unreachable, connected;
        // Bounds enclose the tiles, and the largest width and height are taken over them. In the
        // far tile case x runs from -400 to 200 and y from 0 to 380, giving 600 by 380, while the
        // largest tile is 200 by 80.
        double x, y, w, h, max_w, max_h;
    };
    const std::vector<Case> cases = {
        {"no tiles: six zeros",
         {row(2, "discovered")}, {}, "Desk", {}, {}, {}, 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {"an empty name labels this computer's tile",
         {}, layout_of({{me, {0, 0, 1920, 1080}}}), "", {"This computer"}, {true}, {}, 1, 0, 0, 0, 0, 1920, 1080,
         1920, 1080},
        {"a connected device without a place is a 1920 x 1080 entry",
         {row(2, "connected", "bravo")}, layout_of({{me, {0, 0, 1280, 720}}}), "Desk", {"Desk"}, {true}, {"bravo"},
         2, 0, 1, 0, 0, 1280, 720, 1280, 720},
        {"an offline device with a place has no tile and is not unreachable",
         {row(2, "offline")}, layout_of({{me, {0, 0, 100, 100}}, {uuid(2), {500, 0, 100, 100}}}), "Desk",
         {"Desk"}, {true}, {}, 1, 0, 0, 0, 0, 100, 100, 100, 100},
        {"a tile far from this computer is unreachable; bounds span both",
         {row(2, "connected", "near"), row(3, "connecting", "far")},
         layout_of({{me, {0, 0, 100, 50}}, {uuid(2), {100, 0, 100, 50}}, {uuid(3), {-400, 300, 200, 80}}}), "Desk",
         {"Desk", "near", "far"}, {true, true, false}, {}, 3, 1, 1, -400, 0, 600, 380, 200, 80},
        {"without a place of its own every peer tile is unreachable",
         {row(2, "connected", "bravo")}, layout_of({{uuid(2), {0, 0, 100, 100}}}), "Desk", {"bravo"}, {false}, {}, 2,
         1, 1, 0, 0, 100, 100, 100, 100},
        {"two rows with one UUID give one present entry",
         {row(2, "connected", "a"), row(2, "reconnecting", "a")}, {}, "Desk", {}, {}, {"a", "a"}, 2, 0, 1, 0, 0, 0,
         0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto m = device_model(c.rows, c.layout, me, c.name);
        std::vector<std::string> names, unplaced;
        std::vector<bool> reach;
        for (const auto& t : m.tiles) names.push_back(t.name), reach.push_back(t.reachable);
        for (const auto& t : m.unplaced) {
            unplaced.push_back(t.name);
            EXPECT_EQ(t.x, 0);
            EXPECT_EQ(t.width, 1920);
            EXPECT_EQ(t.height, 1080);
            EXPECT_FALSE(t.reachable);
        }
        EXPECT_EQ(names, c.tile_names);
        EXPECT_EQ(reach, c.reachable);
        EXPECT_EQ(unplaced, c.unplaced_names);
        EXPECT_EQ(m.present.size(), c.present);
        // Holds in every case, also where the layout has no place for this computer and it
        // therefore has no tile.
        EXPECT_TRUE(m.present.contains(me));
        EXPECT_EQ(m.unreachable_count, c.unreachable);
        EXPECT_EQ(m.connected_count, c.connected);
        EXPECT_EQ(m.x, c.x);
        EXPECT_EQ(m.y, c.y);
        EXPECT_EQ(m.width, c.w);
        EXPECT_EQ(m.height, c.h);
        EXPECT_EQ(m.max_screen_width, c.max_w);
        EXPECT_EQ(m.max_screen_height, c.max_h);
    }
}

// Tiles follow the core's own "present" flag, not the link word: the snap preview then
// snaps against exactly the screens the core's placement does.
TEST(DeviceModel, OnlyRowsTheCoreCountsAsPresentGetTilesAndADegeneratePlaceIsNoPlace) {
    const Uuid me = uuid(1);
    DeviceRow untrusted = row(2, "connecting", "stranger");
    // The link word stays "connecting", which row() would count as present, and the layout below
    // gives this device a valid place. Only the cleared flag can keep it from getting a tile.
    untrusted.present = false;
    DeviceRow flat = row(3, "connected", "flat");
    DeviceRow odd = row(4, "connected", "odd");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The place of "flat" has width 0 and that of "odd" has an x that is not a number. Both
    // devices are present, so they must turn up as unplaced instead of vanishing.
    const auto m = device_model(std::vector{untrusted, flat, odd},
                                layout_of({{me, {0, 0, 1920, 1080}},
                                           {uuid(2), {1920, 0, 1920, 1080}},
                                           {uuid(3), {-1920, 0, 0, 1080}},
                                           {uuid(4), {nan, 0, 1920, 1080}}}),
                                me, "Desk");
    EXPECT_FALSE(m.present.contains(uuid(2)));
    EXPECT_TRUE(m.present.contains(uuid(3)));
    ASSERT_EQ(m.tiles.size(), 1u);
    EXPECT_EQ(m.tiles[0].name, "Desk");
    ASSERT_EQ(m.unplaced.size(), 2u);
    EXPECT_EQ(m.unplaced[0].name, "flat");
    EXPECT_EQ(m.unplaced[1].name, "odd");
    // The bounds cover this computer's tile alone. Had the stranger's place at 1920 counted, the
    // width would be 3840, and the flat place at -1920 would have moved x.
    EXPECT_EQ(m.width, 1920);
    EXPECT_EQ(m.x, 0);
}

TEST(DeviceModel, ThisComputersTileComesFirstAndARowWithABadIdOnlyInTheList) {
    const Uuid me = uuid(1);
    DeviceRow bad = row(2, "connected");
    // The id no longer parses as a UUID, so the row can be matched neither to a place nor to an
    // entry in the present set.
    bad.id = "not-a-uuid";
    const auto m = device_model(std::vector{bad, row(3, "connected", "c")},
                                layout_of({{uuid(3), {100, 0, 10, 10}}, {me, {0, 0, 100, 10}}}), me, "Desk");
    ASSERT_EQ(m.tiles.size(), 2u);
    EXPECT_TRUE(m.tiles[0].this_computer);
    EXPECT_EQ(m.tiles[0].os, "Linux");
    // No row describes this computer, yet its own tile still carries the link word "connected".
    EXPECT_EQ(m.tiles[0].link_state, "connected");
    EXPECT_EQ(m.tiles[1].name, "c");
    // The bad row is connected and has no place, but without a usable id it is not offered as
    // unplaced either.
    EXPECT_TRUE(m.unplaced.empty());
    // These are this computer and "c"; the row with the bad id adds none.
    EXPECT_EQ(m.present.size(), 2u);
    EXPECT_EQ(m.connected_count, 2);  // the device list still counts it
}

}  // namespace
}  // namespace quillomare::exe::ui_logic::device_model_test

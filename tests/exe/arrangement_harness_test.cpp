// The arrangement page against real cores over loopback: a tile dragged with synthesized
// mouse events ends as the core's stored arrangement on both paired computers, chips place
// computers (one of them beyond the panel's width), and Auto-arrange on one computer is
// seen on the other.

#include "ui_computer.h"

#include <gtest/gtest.h>

namespace quillomare::exe::testing::arrangement_harness_test {
namespace {

using quillomare::testing::Harness;

core::Config stored_config(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return core::default_config(core::FixedEnvironment{});
    auto parsed = core::parse_config(quillomare::testing::read_all(file), core::FixedEnvironment{});
    return parsed ? *parsed : core::default_config(core::FixedEnvironment{});
}
std::optional<core::Place> stored_place(const Computer& c, const core::Uuid& who) {
    const auto cfg = stored_config(c.core.folder() / "config.toml");
    auto it = cfg.layout.places.find(who);
    if (it == cfg.layout.places.end()) return std::nullopt;
    return it->second;
}
QString id_of(const Computer& c) { return QString::fromStdString(c.core.uuid().to_string()); }

// Connect on `a`'s row for `b`, Trust on both windows.
void pair(Computer& a, Computer& b) {
    a.hears(b);
    ASSERT_TRUE(wait_until([&] { return a.row_is(b.core.uuid(), "discovered"); }));
    a.fx.settle();
    auto* row = a.fx.device_row(id_of(b));
    ASSERT_NE(row, nullptr);
    a.fx.click_shown(a.fx.find_in(row, "device_connect_button"));
    ASSERT_TRUE(wait_until([&] { return a.fx.mw().trust_prompt_visible() && b.fx.mw().trust_prompt_visible(); }));
    // Past the short pause in which a freshly changed prompt ignores clicks.
    a.fx.timers.advance(std::chrono::seconds(1));
    b.fx.timers.advance(std::chrono::seconds(1));
    a.fx.click(a.fx.find("trust_accept"));
    b.fx.click(b.fx.find("trust_accept"));
    ASSERT_TRUE(wait_until([&] { return a.row_is(b.core.uuid(), "connected") && b.row_is(a.core.uuid(), "connected"); }));
}

QQuickItem* tile_of(UiFixture& fx, const QString& id) {
    QQuickItem* found = nullptr;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == QStringLiteral("screen_tile") && item->property("device_id").toString() == id)
            found = item;
        for (auto* c : item->childItems()) walk(c);
    };
    walk(fx.window().contentItem());
    return found;
}

QQuickItem* first_drawn(QQuickItem* root, const char* name) {
    if (!root) return nullptr;
    if (root->objectName() == QString::fromUtf8(name)) return root;
    for (auto* c : root->childItems())
        if (auto* f = first_drawn(c, name)) return f;
    return nullptr;
}

double tile_value(UiFixture& fx, const QString& id, const char* role) {
    auto* tiles = fx.mw().arrangement_tiles();
    for (int i = 0; i < tiles->count(); ++i)
        if (tiles->value(i, "device_id").toString() == id) return tiles->value(i, role).toDouble();
    return std::numeric_limits<double>::quiet_NaN();
}

TEST(ArrangementHarness, ADragPlacesOnceChipsPlaceAndAutoArrangeIsSharedBetweenCores) {
    Harness h;
    Computer a(h, "alpha");
    Computer b(h, "bravo");
    Computer c(h, "charlie");
    a.fx.config.device_name = "alpha";
    b.fx.config.device_name = "bravo";
    c.fx.config.device_name = "charlie";
    ASSERT_NE(a.fx.open(), nullptr);
    ASSERT_NE(b.fx.open(), nullptr);
    ASSERT_NE(c.fx.open(), nullptr);
    pair(a, b);
    pair(a, c);
    const QString bid = id_of(b), cid = id_of(c);
    // Both peers get a place when they connect; alpha's window shows three tiles.
    ASSERT_TRUE(wait_until([&] { return a.fx.mw().arrangement_tiles()->count() == 3; }));
    a.fx.mw().set_arrangement_open(true);
    a.fx.settle();
    a.fx.shot("harness-arrange-three-dark");

    // Remove charlie through the bar, then place it back with its chip.
    auto* ct = tile_of(a.fx, cid);
    ASSERT_NE(ct, nullptr);
    a.fx.click(ct);
    auto* bar = a.fx.loaded("selected_bar");
    ASSERT_NE(bar, nullptr);
    a.fx.click(a.fx.find_in(bar, "selected_remove"));
    ASSERT_TRUE(wait_until([&] { return a.fx.mw().unplaced_devices()->count() == 1 && !stored_place(a, c.core.uuid()); }));
    a.fx.settle();
    a.fx.click(first_drawn(a.fx.loaded("not_arranged"), "chip"));
    ASSERT_TRUE(wait_until([&] { return a.fx.mw().unplaced_devices()->count() == 0 && stored_place(a, c.core.uuid()); }));
    EXPECT_EQ(a.fx.mw().unreachable_count(), 0);  // the core put it touching the others

    // Drag bravo below alpha's screen: one placement, the stored place is the snapped one,
    // and bravo's own core holds the same arrangement.
    a.fx.settle();
    auto* bt = tile_of(a.fx, bid);
    auto* at = tile_of(a.fx, id_of(a));
    ASSERT_NE(bt, nullptr);
    ASSERT_NE(at, nullptr);
    const QPoint from = bt->mapToScene(QPointF(bt->width() / 2, bt->height() / 2)).toPoint();
    const QPoint to = at->mapToScene(QPointF(at->width() / 2, at->height() * 1.5 + 3)).toPoint();
    QTest::mousePress(&a.fx.window(), Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 6; ++i) {
        QTest::mouseMove(&a.fx.window(), from + (to - from) * i / 6);
        a.fx.settle();
    }
    auto* page = a.fx.loaded("ArrangementPage");
    const auto preview = page->property("preview").value<ui::SnapPreview>();
    ASSERT_TRUE(preview.free);
    EXPECT_EQ(preview.side, "bottom");
    QTest::mouseRelease(&a.fx.window(), Qt::LeftButton, Qt::NoModifier, to);
    a.fx.settle();
    ASSERT_TRUE(wait_until([&] {
        auto p = stored_place(a, b.core.uuid());
        return p && p->x == preview.snapped_x && p->y == preview.snapped_y;
    }));
    ASSERT_TRUE(wait_until([&] {
        return tile_value(a.fx, bid, "tile_x") == preview.snapped_x && tile_value(a.fx, bid, "tile_y") == preview.snapped_y;
    }));
    ASSERT_TRUE(wait_until([&] {
        auto p = stored_place(b, b.core.uuid());
        return p && p->x == preview.snapped_x && p->y == preview.snapped_y;
    }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(bt->y() - (at->y() + at->height())) < 0.5; }, 3000));
    a.fx.shot("harness-arrange-dropped-dark");

    // Auto-arrange on bravo (which keeps its own screen where it is and lays out the
    // others beside it); alpha's core takes the result and its window follows.
    b.fx.mw().set_arrangement_open(true);
    b.fx.settle();
    const core::Place before = *stored_place(b, a.core.uuid());
    b.fx.click(b.fx.find("arrangement_tidy"));
    ASSERT_TRUE(wait_until([&] {
        auto p = stored_place(b, a.core.uuid());
        return p && !(*p == before);
    }));
    const core::Place tidied = *stored_place(b, a.core.uuid());
    EXPECT_TRUE(wait_until([&] {
        auto p = stored_place(a, a.core.uuid());
        return p && *p == tidied && tile_value(a.fx, id_of(a), "tile_x") == tidied.x &&
               tile_value(a.fx, id_of(a), "tile_y") == tidied.y;
    }));
    b.fx.shot("harness-arrange-tidied-dark");
}

}  // namespace
}  // namespace quillomare::exe::testing::arrangement_harness_test

// The arrangement page in a real window fed by real Devices and Layout messages: dragging a
// tile with synthesized mouse events (what the snap preview shows, what the drop sends),
// the view's wheel, pan and Fit, the panels and the preview card on the devices page.

#include "ui_fixture.h"

#include "exe/ui_pump.h"
#include "exe/ui_wiring.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

namespace quillomare::exe::testing::arrangement_page_test {
namespace {

namespace ui_msg = app::core::lifecycle::ui;
namespace cmd = app::core::command::cmd;
using app::core::devices::DeviceState;
using app::core::devices::DeviceView;

core::Uuid uuid(std::uint8_t b) {
    core::Uuid u;
    u.bytes.fill(b);
    return u;
}
QString id_text(std::uint8_t b) { return QString::fromStdString(uuid(b).to_string()); }

DeviceView view(std::uint8_t id, std::string name, DeviceState state = DeviceState::Connected) {
    DeviceView v;
    v.device.uuid = uuid(id);
    v.device.name = std::move(name);
    v.device.state = state;
    v.device.trusted = true;
    v.device.os = core::OsKind::Windows;
    v.present = state != DeviceState::Discovered && state != DeviceState::Offline;
    return v;
}

core::Layout layout_of(std::initializer_list<std::pair<std::uint8_t, core::Place>> places) {
    core::Layout l;
    l.revision = 1;
    for (const auto& [b, p] : places) l.places[uuid(b)] = p;
    return l;
}

// Whether a tile glides from the moment this is made (the tile standing still then): the
// glide lasts 130 ms, which a busy machine can spend before the test looks, so each change
// of `moving` is recorded.
struct Glide {
    QQuickItem* tile;
    QSignalSpy changes;
    explicit Glide(QQuickItem* t) : tile(t), changes(t, SIGNAL(movingChanged())) {
        EXPECT_FALSE(t->property("moving").toBool()) << "the tile was gliding already";
    }
    bool ran() const { return tile->property("moving").toBool() || !changes.isEmpty(); }
};

struct Page {
    UiFixture fx;
    ui_pump::ApplyContext ctx{*fx.cells, {}, fx.sender};
    std::vector<QPointF> snap_requests;

    explicit Page(QSize size = {}, core::Theme theme = core::Theme::Dark) {
        fx.config.theme = theme;
        fx.config.device_name = "Desk";
        fx.cells->this_device = uuid(1);
        EXPECT_NE(fx.open(size), nullptr);
        (void)fx.commands();
        fx.mw().set_snap_preview_handler([this](const QString& id, double x, double y) {
            snap_requests.emplace_back(x, y);
            return ui_wiring::on_snap_preview(*fx.cells, id, x, y);
        });
    }
    void apply(ui_pump::UiMessage m) {
        ui_pump::apply_message(std::move(m), ctx);
        fx.settle();
    }
    void show(std::vector<DeviceView> rows, core::Layout layout) {
        apply(ui_msg::Layout{std::move(layout)});
        apply(ui_msg::Devices{std::move(rows)});
    }
    void open_page() {
        fx.mw().set_arrangement_open(true);
        fx.settle();
    }
    QQuickItem* page() const { return fx.loaded("ArrangementPage"); }
    QQuickItem* tile(std::uint8_t id) const {
        QQuickItem* found = nullptr;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == QStringLiteral("screen_tile") &&
                item->property("device_id").toString() == id_text(id))
                found = item;
            for (auto* c : item->childItems()) walk(c);
        };
        walk(fx.window().contentItem());
        return found;
    }
    QPoint centre(QQuickItem* item) const {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    ui::SnapPreview preview() const { return page()->property("preview").value<ui::SnapPreview>(); }
    QString dragged() const { return page()->property("dragged_id").toString(); }
    QObject* view() const { return page()->property("view").value<QObject*>(); }
    double scale() const { return view()->property("view_scale").toDouble(); }
    std::vector<cmd::PlaceDevice> places() {
        std::vector<cmd::PlaceDevice> out;
        for (auto& c : fx.commands())
            if (auto* p = std::get_if<cmd::PlaceDevice>(&c)) out.push_back(*p);
        return out;
    }
    void press(QPoint at) { QTest::mousePress(&fx.window(), Qt::LeftButton, Qt::NoModifier, at); }
    void move(QPoint at) {
        QTest::mouseMove(&fx.window(), at);
        fx.settle();
    }
    void release(QPoint at) {
        QTest::mouseRelease(&fx.window(), Qt::LeftButton, Qt::NoModifier, at);
        fx.settle();
    }
};

// This computer at (0, 0, 1920, 1080), B to its right. With `selected`, B is selected, so
// the selected-computer bar (which shrinks the canvas, and so moves a fitted view) is there
// before a drag's press.
void two_screens(Page& p, bool selected = true) {
    p.show({view(2, "bravo")}, layout_of({{1, {0, 0, 1920, 1080}}, {2, {1920, 0, 1920, 1080}}}));
    p.open_page();
    if (selected) {
        p.page()->setProperty("selected_id", id_text(2));
        p.fx.settle();
    }
}

TEST(ArrangementPage, ADragShowsTheSnapPreviewAndTheDropSendsOnePlacementAtTheSnappedSpot) {
    Page p;
    two_screens(p);
    auto* a = p.tile(1);
    auto* b = p.tile(2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const double tw = b->width();
    EXPECT_NEAR(tw, 1920 * p.scale(), 1e-6);
    EXPECT_EQ(p.fx.find_in(a, "tile_caption")->property("text").toString(), "This computer  ·  1920 × 1080");
    EXPECT_EQ(p.fx.find_in(a, "tile_dot")->property("opacity").toDouble(), 0.0);

    const QPoint start = p.centre(b);
    p.press(start);
    for (int i = 1; i <= 5; ++i) p.move(start - QPoint(static_cast<int>(3 * tw * i / 5), 0));
    EXPECT_EQ(p.dragged(), id_text(2));
    const auto pv = p.preview();
    EXPECT_EQ(pv.side, "left");
    EXPECT_DOUBLE_EQ(pv.span_start, 0.0);
    EXPECT_DOUBLE_EQ(pv.span_end, 1.0);
    EXPECT_TRUE(pv.free);
    // B is drawn at the snapped spot; a 3 px green bar runs down the inside of A's left edge.
    EXPECT_NEAR(b->x(), a->x() - tw, 1e-6);
    auto* marker = p.fx.find_in(a, "tile_side_marker");
    ASSERT_TRUE(marker->isVisible());
    EXPECT_EQ(marker->width(), 3);
    EXPECT_NEAR(marker->height(), a->height(), 1e-6);
    const QImage img = p.fx.grab();
    const QPoint inside = a->mapToScene(QPointF(1, a->height() / 2)).toPoint();
    EXPECT_TRUE(colour_near(img.pixelColor(inside * img.devicePixelRatio()), QColor("#30D158")));
    auto* guide = p.fx.find("guide_vertical");
    EXPECT_EQ(guide->isVisible(), pv.has_guide_x);
    p.fx.shot("arrange-drag-dark");

    const Glide back(b);
    p.release(start - QPoint(static_cast<int>(3 * tw), 0));
    const auto sent = p.places();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].peer, uuid(2));
    EXPECT_EQ(sent[0].x, -1920);
    EXPECT_EQ(sent[0].y, 0);
    EXPECT_EQ(p.dragged(), "");
    EXPECT_FALSE(marker->isVisible());
    EXPECT_FALSE(guide->isVisible());  // the stale preview draws nothing once the drag ended
    // Until the core republishes, B goes back to its record, animated.
    EXPECT_TRUE(back.ran());
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(b->x() - (a->x() + tw)) < 1e-6; }, 20000));

    // The core's answer moves the same tile object to the new place.
    p.apply(ui_msg::Layout{layout_of({{1, {0, 0, 1920, 1080}}, {2, {-1920, 0, 1920, 1080}}})});
    EXPECT_EQ(p.tile(2), b);
}

TEST(ArrangementPage, ADropOnThisComputerIsRedSendsNothingAndAPlainClickOnlySelects) {
    Page p;
    two_screens(p, false);
    auto* a = p.tile(1);
    auto* b = p.tile(2);
    const QPoint start = p.centre(b);
    p.press(start);
    p.release(start);
    EXPECT_TRUE(p.places().empty());
    EXPECT_EQ(p.page()->property("selected_id").toString(), id_text(2));
    ASSERT_NE(p.fx.loaded("selected_bar"), nullptr);
    EXPECT_EQ(p.fx.find_in(b, "tile_body")->property("border").value<QObject*>()->property("width").toInt(), 2);

    // Pressing this computer's tile neither selects nor drags: it pans.
    p.page()->setProperty("selected_id", "");
    const QPoint own = p.centre(a);
    const double origin = p.view()->property("view_origin_x").toDouble();
    p.press(own);
    p.move(own + QPoint(40, 0));
    p.release(own + QPoint(40, 0));
    EXPECT_EQ(p.page()->property("selected_id").toString(), "");
    EXPECT_TRUE(p.view()->property("manual_view").toBool());
    EXPECT_NEAR(p.view()->property("view_origin_x").toDouble(), origin - 40 / p.scale(), 1e-6);
    p.fx.click(p.fx.find("arrangement_fit"));
    EXPECT_FALSE(p.view()->property("manual_view").toBool());

    // A spot the preview calls taken: the tile is red there and the drop sends nothing.
    p.fx.mw().set_snap_preview_handler([](const QString&, double, double) {
        ui::SnapPreview taken;
        taken.snapped_x = 0;
        taken.snapped_y = 0;
        taken.free = false;
        return taken;
    });
    const QPoint from = p.centre(b);
    p.press(from);
    p.move(from - QPoint(10, 0));
    p.move(p.centre(a));
    EXPECT_TRUE(p.fx.find_in(b, "tile_body")->property("color").value<QColor>() ==
                QColor::fromRgbF(1, 0x45 / 255.0, 0x3A / 255.0, 0.45));
    EXPECT_NEAR(b->x(), a->x(), 1e-6);
    // Red at 45 % over this computer's own fill, near a corner away from the texts.
    const QPoint corner = a->mapToScene(QPointF(8, 8)).toPoint();
    EXPECT_TRUE(colour_near(p.fx.grab().pixelColor(corner), blend(QColor(0xFF, 0x45, 0x3A, 115), p.fx.window().color()), 4));
    p.fx.shot("arrange-drop-taken-dark");
    const Glide back(b);
    p.release(p.centre(a));
    EXPECT_TRUE(p.places().empty());
    EXPECT_EQ(p.dragged(), "");
    EXPECT_TRUE(back.ran());
}

TEST(ArrangementPage, ACancelledPressEndsTheDragAndTheNextDragStartsWhereTheTileIs) {
    Page p;
    two_screens(p);
    auto* b = p.tile(2);
    QPoint start = p.centre(b);
    p.press(start);
    p.move(start + QPoint(0, 30));
    ASSERT_EQ(p.dragged(), id_text(2));
    // The grab is taken away: the tile's press is cancelled.
    b->findChild<QQuickItem*>("tile_touch")->ungrabMouse();
    p.fx.settle();
    EXPECT_EQ(p.dragged(), "");
    EXPECT_FALSE(p.fx.find("guide_vertical")->isVisible());
    QTest::mouseRelease(&p.fx.window(), Qt::LeftButton, Qt::NoModifier, start + QPoint(0, 30));
    p.fx.settle();
    EXPECT_TRUE(p.places().empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !b->property("moving").toBool(); }, 20000));

    // Two drags in a row: the second's first request is the corner the pointer implies,
    // not the first drag's last preview.
    for (int round = 0; round < 2; ++round) {
        start = p.centre(b);
        p.snap_requests.clear();
        p.press(start);
        p.move(start + QPoint(12, 8));
        ASSERT_FALSE(p.snap_requests.empty());
        const double s = p.scale();
        EXPECT_NEAR(p.snap_requests.front().x(), 1920 + 12 / s, 1.0 / s) << round;
        EXPECT_NEAR(p.snap_requests.front().y(), 0 + 8 / s, 1.0 / s) << round;
        p.move(start + QPoint(30, 400));
        p.release(start + QPoint(30, 400));
        (void)p.fx.commands();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !b->property("moving").toBool(); }, 20000));
    }
}

// The first drag of a screen that was not selected: the press selects it and the bar comes
// up under the canvas, which shrinks; a purely horizontal drag still moves the screen only
// sideways, and the view fits the smaller canvas once the drag is over.
TEST(ArrangementPage, AHorizontalFirstDragStaysLevelWhileTheSelectedBarAppears) {
    Page p;
    two_screens(p, false);
    auto* canvas = p.fx.find("arrangement_canvas");
    ASSERT_NE(canvas, nullptr);
    const double canvas_before = canvas->height();
    auto* b = p.tile(2);
    const QPoint start = p.centre(b);
    const double s = p.scale();
    const double origin_y = p.view()->property("view_origin_y").toDouble();
    p.press(start);
    p.fx.settle();
    ASSERT_NE(p.fx.loaded("selected_bar"), nullptr);
    EXPECT_LT(canvas->height(), canvas_before - 10);  // the bar took room from the canvas
    for (int dx : {10, 25, 40}) {
        p.snap_requests.clear();
        p.move(start + QPoint(dx, 0));
        ASSERT_FALSE(p.snap_requests.empty());
        EXPECT_NEAR(p.snap_requests.back().x(), 1920 + dx / s, 1.0 / s) << dx;
        EXPECT_NEAR(p.snap_requests.back().y(), 0, 1.0 / s) << dx;
    }
    EXPECT_EQ(p.scale(), s);
    p.release(start + QPoint(40, 0));
    (void)p.fx.commands();
    // Released: the view fits the canvas it has now.
    EXPECT_FALSE(p.view()->property("manual_view").toBool());
    EXPECT_NE(p.view()->property("view_origin_y").toDouble(), origin_y);
}

TEST(ArrangementPage, WheelZoomsOncePerEventAndADeltaOfZeroIsLeftAlone) {
    Page p;
    two_screens(p);
    auto* bg = p.fx.find("arrangement_background");
    ASSERT_NE(bg, nullptr);
    const float fitted = static_cast<float>(p.scale());
    auto wheel = [&](int dy) {
        const QPointF at = bg->mapToScene(QPointF(10, 10));
        QWheelEvent e(at, at, QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&p.fx.window(), &e);
        p.fx.settle();
        return e.isAccepted();
    };
    EXPECT_FALSE(wheel(0));
    EXPECT_FALSE(p.view()->property("manual_view").toBool());
    EXPECT_TRUE(wheel(120));
    EXPECT_FLOAT_EQ(static_cast<float>(p.scale()), fitted * 1.1f);
    EXPECT_TRUE(wheel(-720));
    EXPECT_FLOAT_EQ(static_cast<float>(p.scale()), fitted * 1.1f * 0.90909094f);
    // A new arrangement does not move a manual view; Fit brings it back.
    const double x = p.view()->property("view_origin_x").toDouble();
    p.apply(ui_msg::Layout{layout_of({{1, {0, 0, 1920, 1080}}, {2, {1920, 0, 2560, 1440}}})});
    EXPECT_EQ(p.view()->property("view_origin_x").toDouble(), x);
    p.fx.click(p.fx.find("arrangement_fit"));
    EXPECT_FALSE(p.view()->property("manual_view").toBool());
}

TEST(ArrangementPage, PanelsWarnOfferChipsForEveryUnplacedComputerAndShowTheSelection) {
    Page p;
    std::vector<DeviceView> rows{view(2, "bravo")};
    for (std::uint8_t i = 0; i < 7; ++i) rows.push_back(view(static_cast<std::uint8_t>(10 + i), "chip" + std::to_string(i)));
    // C far away: unreachable.
    rows.push_back(view(3, "charlie"));
    rows[0].device.os = core::OsKind::Linux;
    p.show(rows, layout_of({{1, {0, 0, 1920, 1080}}, {2, {1920, 0, 2560, 1440}}, {3, {9000, 9000, 1366.4, 768.6}}}));
    p.open_page();
    auto* warning = p.fx.loaded("unreachable_warning");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(p.fx.find_in(warning, "unreachable_text")->property("text").toString(),
              "1 computer is placed where the cursor can't reach it — Auto-arrange fixes this.");

    // Seven chips at the default width: the last lies beyond the panel, and is reachable.
    auto* row = p.fx.find("chip_row");
    ASSERT_NE(row, nullptr);
    EXPECT_GT(row->property("contentWidth").toDouble(), row->width());
    std::vector<QQuickItem*> chips;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
        if (i->objectName() == QStringLiteral("chip")) chips.push_back(i);
        for (auto* c : i->childItems()) walk(c);
    };
    walk(row);
    ASSERT_EQ(chips.size(), 7u);
    EXPECT_EQ(chips[0]->width(), 116);
    EXPECT_EQ(chips[1]->x() - chips[0]->x(), 122);
    auto* last = chips.back();
    EXPECT_GT(last->mapToItem(row, QPointF(0, 0)).x(), row->width());
    row->setProperty("contentX", row->property("contentWidth").toDouble() - row->width());
    p.fx.settle();
    p.fx.click(last);
    auto sent = p.places();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].peer, uuid(16));
    EXPECT_EQ(sent[0].x, 0);
    EXPECT_EQ(sent[0].y, 0);

    // The selected bar: detail line in orange for the unreachable one.
    p.page()->setProperty("selected_id", id_text(3));
    p.fx.settle();
    auto* bar = p.fx.loaded("selected_bar");
    ASSERT_NE(bar, nullptr);
    QQuickItem* detail = nullptr;
    std::function<void(QQuickItem*)> find_shown = [&](QQuickItem* i) {
        if (i->objectName() == QStringLiteral("selected_detail") && i->isVisible()) detail = i;
        for (auto* c : i->childItems()) find_shown(c);
    };
    find_shown(bar);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->property("text").toString(),
              "Windows  ·  1366 × 769  ·  unreachable — no path from this computer");
    EXPECT_EQ(detail->property("color").value<QColor>(), QColor("#FF9F0A"));
    p.fx.shot("arrange-panels-dark");
    // Remove hides the bar at once and asks the core.
    p.fx.click(p.fx.find_in(bar, "selected_remove"));
    EXPECT_EQ(p.fx.loaded("selected_bar"), nullptr);
    const auto after = p.fx.commands();
    ASSERT_EQ(after.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<cmd::UnplaceDevice>(after[0]));
    EXPECT_EQ(std::get<cmd::UnplaceDevice>(after[0]).peer, uuid(3));

    // Auto-arrange, the subtitle, and Done.
    p.fx.click(p.fx.find("arrangement_tidy"));
    const auto tidy = p.fx.commands();
    ASSERT_EQ(tidy.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cmd::TidyLayout>(tidy[0]));
    EXPECT_EQ(p.fx.find("arrangement_subtitle")->property("text").toString(),
              "Shared with 9 connected computers — arrange once, everywhere.");
    p.fx.click(p.fx.find("arrangement_done"));
    EXPECT_FALSE(p.fx.mw().arrangement_open());
    EXPECT_EQ(p.page(), nullptr);
}

TEST(ArrangementPage, ReopeningStartsFittedWithNothingSelected) {
    Page p;
    two_screens(p);
    p.page()->setProperty("selected_id", id_text(2));
    p.fx.click(p.fx.find("arrangement_zoom_in"));
    EXPECT_TRUE(p.view()->property("manual_view").toBool());
    p.fx.mw().set_arrangement_open(false);
    p.fx.settle();
    p.open_page();
    EXPECT_EQ(p.page()->property("selected_id").toString(), "");
    EXPECT_FALSE(p.view()->property("manual_view").toBool());
    EXPECT_EQ(p.fx.loaded("selected_bar"), nullptr);
}

TEST(ArrangementPage, NoTilesShowTheEmptyTextAndGridLinesThroughTheCentre) {
    Page p;
    p.open_page();
    auto* empty = p.fx.loaded("arrangement_empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->property("text").toString(), "No computers to arrange yet.");
    auto* canvas = p.fx.find("arrangement_canvas");
    const QPointF c = empty->mapToItem(canvas, QPointF(empty->width() / 2, empty->height() / 2));
    EXPECT_NEAR(c.x(), canvas->width() / 2, 1.0);
    EXPECT_NEAR(c.y(), canvas->height() / 2, 1.0);
    EXPECT_NEAR(p.view()->property("grid_spacing").toDouble(), 28.8, 1e-4);
    const double r = p.view()->property("grid_offset_x").toDouble();
    const double k = std::round((canvas->width() / 2 - r) / 28.8);
    EXPECT_NEAR(r + k * 28.8, canvas->width() / 2, 1e-3);
}

// Preview card on the devices page: geometry, colours, rounded corners and the click.
TEST(ArrangementPreview, GeometryTablePixelsAndTheClickOpensTheArrangement) {
    struct Case {
        const char* what;
        core::Layout layout;
    };
    const Case cases[] = {
        {"wide", layout_of({{1, {0, 0, 1920, 1080}}, {2, {1920, 0, 1920, 1080}}, {3, {3840, 0, 1920, 1080}}})},
        {"tall", layout_of({{1, {0, 0, 1920, 1080}}, {2, {0, 1080, 1920, 1080}}, {3, {0, 2160, 1920, 1080}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Page p;
        p.show({view(2, "bravo"), view(3, "charlie", DeviceState::Reconnecting)}, c.layout);
        auto* card = p.fx.loaded("arrangement_preview");
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->height(), 128);
        const double cw = card->width();
        const double bw = p.fx.mw().arrangement_width(), bh = p.fx.mw().arrangement_height();
        const double k = std::min((cw - 28) / bw, 94 / bh);
        std::vector<QQuickItem*> tiles;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
            if (i->objectName() == QStringLiteral("preview_tile")) tiles.push_back(i);
            for (auto* ch : i->childItems()) walk(ch);
        };
        walk(card);
        ASSERT_EQ(tiles.size(), 3u);
        double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
        for (auto* t : tiles) {
            EXPECT_NEAR(t->width(), 1920 * k, 1e-6);
            EXPECT_NEAR(t->height(), 1080 * k, 1e-6);
            left = std::min(left, t->x());
            right = std::max(right, t->x() + t->width());
            top = std::min(top, t->y());
            bottom = std::max(bottom, t->y() + t->height());
        }
        EXPECT_NEAR(left, cw - right, 1e-6);  // centred across
        EXPECT_NEAR(top, 116 - bottom, 1e-6);  // centred in the top 116 px
        const QImage img = p.fx.grab();
        const QPointF corner = card->mapToScene(QPointF(1, 1));
        EXPECT_TRUE(colour_near(img.pixelColor(corner.toPoint()), p.fx.window().color()));
        // The connected tile: #0A84FF at 70 % over the card.
        QQuickItem* bravo = tiles[1];
        const QPointF mid = bravo->mapToScene(QPointF(bravo->width() / 2, 2));
        EXPECT_TRUE(colour_near(img.pixelColor(mid.toPoint()), blend(QColor(0x0A, 0x84, 0xFF, 178), QColor("#2C2C2C")), 3));
        p.fx.shot(std::string("preview-card-") + c.what);
        p.fx.click(tiles[0]);
        EXPECT_TRUE(p.fx.mw().arrangement_open());
    }
    // Bounds of 0 x 0 keep the scale finite: the card is there only with two tiles, so
    // give it two degenerate-free screens of size 1 at one spot.
    Page p;
    p.show({view(2, "bravo")}, layout_of({{1, {0, 0, 1, 1}}, {2, {1, 0, 1, 1}}}));
    auto* card = p.fx.loaded("arrangement_preview");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(std::isfinite(card->property("scale_k").toDouble()));
    EXPECT_NE(p.fx.find_in(card, "preview_hint"), nullptr);
}

TEST(ArrangementPreview, TheHintTurnsOrangeWhenAComputerIsUnreachable) {
    Page p;
    p.show({view(2, "bravo")}, layout_of({{1, {0, 0, 1920, 1080}}, {2, {5000, 5000, 1920, 1080}}}));
    auto* hint = p.fx.find_in(p.fx.loaded("arrangement_preview"), "preview_hint");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->property("text").toString(), "Some computers are unreachable — open Arrange");
    EXPECT_EQ(hint->property("color").value<QColor>(), QColor("#FF9F0A"));
    p.fx.click(p.fx.find_in(p.fx.loaded("arrangement_preview"), "preview_arrange"));
    EXPECT_TRUE(p.fx.mw().arrangement_open());
}

}  // namespace
}  // namespace quillomare::exe::testing::arrangement_page_test

namespace quillomare::exe::testing::arrangement_page_test {
namespace {

// Three computers in both schemes, narrow and wide: the subtitle gives way, the five
// buttons keep their widths, and the canvas keeps room.
TEST(ArrangementPage, NarrowAndWideInBothSchemes) {
    struct Case {
        const char* name;
        QSize size;
        core::Theme theme;
    };
    const Case cases[] = {
        {"arrange-three-dark", {560, 820}, core::Theme::Dark},
        {"arrange-three-light", {560, 820}, core::Theme::Light},
        {"arrange-three-narrow-dark", {360, 480}, core::Theme::Dark},
        {"arrange-three-narrow-light", {360, 480}, core::Theme::Light},
        {"arrange-three-wide-light", {1000, 700}, core::Theme::Light},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Page p(c.size, c.theme);
        p.show({view(2, "bravo"), view(3, "charlie", DeviceState::Reconnecting), view(4, "delta")},
               layout_of({{1, {0, 0, 1920, 1080}}, {2, {1920, 0, 2560, 1440}}, {3, {-1280, 200, 1280, 800}}}));
        p.open_page();
        p.page()->setProperty("selected_id", id_text(2));
        p.fx.settle();
        for (const char* b : {"arrangement_tidy", "arrangement_fit", "arrangement_zoom_out", "arrangement_zoom_in",
                              "arrangement_done"}) {
            auto* button = p.fx.find(b);
            ASSERT_NE(button, nullptr);
            EXPECT_GE(button->width(), 32) << b;
            // The labelled buttons are never squeezed below their text.
            if (std::string_view(b).find("zoom") == std::string_view::npos) {
                EXPECT_GE(button->width(), button->property("contentItem").value<QQuickItem*>()->implicitWidth()) << b;
            }
        }
        auto* subtitle = p.fx.find("arrangement_subtitle");
        if (c.size.width() < 560) { EXPECT_TRUE(subtitle->property("truncated").toBool()); }
        if (c.size.width() > 900) { EXPECT_FALSE(subtitle->property("truncated").toBool()); }
        EXPECT_GT(p.fx.find("arrangement_canvas")->height(), 48);
        p.fx.shot(c.name);
        // The devices page's picture of the same arrangement.
        p.fx.mw().set_arrangement_open(false);
        p.fx.settle();
        p.fx.shot(std::string(c.name) + "-preview");
    }
}

}  // namespace
}  // namespace quillomare::exe::testing::arrangement_page_test

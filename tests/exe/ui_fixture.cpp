// The receiver's header carries core headers: before Qt's, whose keyword macros they trip on.
#include "exe/receiver_window.h"

#include "ui_fixture.h"

#include "exe/ui_logic/window_look.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTest>

#include <algorithm>

namespace quillomare::exe::testing {

namespace command = app::core::command;

// Stores an absolute due time. When called from a firing callback, `now_` is already that
// callback's own due time, so chained delays add up exactly. The context is held weakly, and a
// null one means the callback never runs.
void ManualUiTimers::single_shot(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) {
    entries_.push_back({now_ + delay, context, std::move(fn)});
}

// Searches afresh on each turn because a callback may add timers, and those due within the span
// fire in the same call. With advance(1000ms) from 0, a timer due at 400 that starts one of 500 ms
// sees it fire at 900; one of 700 ms would be due at 1100 and wait. A callback that keeps rearming
// itself with no delay would never let the loop end.
void ManualUiTimers::advance(std::chrono::milliseconds by) {
    const auto until = now_ + by;
    for (;;) {
        // min_element returns the first of equal entries, so timers due at the same moment fire in
        // the order they were added.
        auto next = std::min_element(entries_.begin(), entries_.end(),
                                     [](const Entry& a, const Entry& b) { return a.due < b.due; });
        // An entry due exactly at `until` still fires.
        if (next == entries_.end() || next->due > until) break;
        // Taken out before it runs: the callback may push to `entries_`, which can invalidate
        // `next`.
        Entry e = std::move(*next);
        entries_.erase(next);
        now_ = e.due;
        if (e.context) e.fn();
    }
    now_ = until;
}

// Gives the time left from now, in the order the timers were added and not by due time. Entries
// whose context has gone are still listed until they fall due.
std::vector<std::chrono::milliseconds> ManualUiTimers::pending_delays() const {
    std::vector<std::chrono::milliseconds> out;
    for (const auto& e : entries_) out.push_back(e.due - now_);
    return out;
}

// Both window factories and the other callbacks capture `this` and run later, so they see the
// fixture's members as they are at that time, and the fixture must stay at one address.
UiFixture::UiFixture(QUrl main_window) : config(core::default_config()) {
    config.device_name = "Desk";
    engine = std::make_unique<ui_engine::Engine>(main_window);
    cells = std::make_unique<ui_cell::UiCells>(timers);
    // Counts requests to quit instead of ending the test process.
    cells->quit = [this] { ++quit_calls; };
    // As on a desktop with a notification area; tests of the fallback clear it.
    cells->tray_available = [] { return true; };
    auto [tx, rx] = command::make_queue();
    sender = tx;
    receiver = std::move(rx);
    cells->set_main_window_factory([this] {
        window_factory::MainWindowInputs inputs{config, sender, config.cloud};
        return window_factory::create_main_window(inputs, *engine, *cells);
    });
    cells->set_transfer_window_factory([this] { return transfer_toast::create_transfer_toast(sender, *engine, *cells); });
    cells->receiver().set_window_factory([this](ui::DisplayWindowModel* m) { return engine->create_display_window(m); });
}

// The cells go first, while the engine that built their windows still exists. Resetting them here
// also means the queue ends, timers and config outlive them; the default member order would
// destroy the queue ends before the cells.
UiFixture::~UiFixture() {
    cells.reset();
    engine.reset();
}

// Returns null when the factory gives no window. Callers must check that before using mw() or
// window(), which dereference the host unchecked. A default QSize is -1 x -1 and so invalid, which
// selects the preferred size.
ui_cell::MainWindowHost* UiFixture::open(QSize size) {
    auto* host = cells->get_or_create_main_window();
    if (!host) return nullptr;
    // The offscreen screen is 800 x 600, which the window fits itself to: tests see it at
    // its own size unless they ask for another.
    host->window().resize(size.isValid() ? size : QSize(ui_logic::main_window_preferred.width,
                                                        ui_logic::main_window_preferred.height));
    settle();
    return host;
}

// Needs an existing main window; the reference dies with the host, so fetch it again after a
// release and reopening.
ui::MainWindowModel& UiFixture::mw() const { return cells->main_window()->model(); }
QQuickWindow& UiFixture::window() const { return cells->main_window()->window(); }

// Handling events can post more of them, and a grab can change the layout and create or drop
// items, so one round may not be enough. Three fixed rounds also end when an animation keeps
// posting events.
void UiFixture::settle() const {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // Items of a Loader that went inactive are deleted later; let them go now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A grab runs the layouts' polish pass and a frame now, not at the next vsync.
        if (auto* host = cells->main_window(); host && host->window().isVisible()) (void)host->window().grabWindow();
        if (auto* toast = cells->transfer_window(); toast && toast->window().isVisible())
            (void)toast->window().grabWindow();
    }
}

// Follows QObject parents, not the visual tree, and so misses list delegates; device_row() is the
// way to those.
QQuickItem* UiFixture::find_in(QObject* root, const char* object_name) const {
    return root ? root->findChild<QQuickItem*>(QString::fromUtf8(object_name)) : nullptr;
}

QQuickItem* UiFixture::find(const char* object_name) const {
    return find_in(&window(), object_name);
}

// Goes depth first and returns the first match, whether visible or not, unlike device_rows().
QQuickItem* UiFixture::device_row(const QString& device_id) const {
    // A list's delegates have no object parent: walk the item tree.
    std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* item) -> QQuickItem* {
        if (item->objectName() == QStringLiteral("device_row") && item->property("device_id").toString() == device_id)
            return item;
        for (auto* child : item->childItems())
            if (auto* found = walk(child)) return found;
        return nullptr;
    };
    return walk(window().contentItem());
}

// Rows come in item-tree order, which need not be their order on screen. isVisible() also takes
// hidden ancestors into account.
std::vector<QQuickItem*> UiFixture::device_rows() const {
    std::vector<QQuickItem*> rows;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == QStringLiteral("device_row") && item->isVisible()) rows.push_back(item);
        for (auto* child : item->childItems()) walk(child);
    };
    walk(window().contentItem());
    return rows;
}

// Null either when there is no such Loader or when it holds no item.
QQuickItem* UiFixture::loaded(const char* loader_name) const {
    auto* loader = find(loader_name);
    return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
}

// Takes what is queued without waiting. Each call empties the queue, so a test can discard earlier
// commands by calling it once before the step it checks.
std::vector<command::Command> UiFixture::commands() {
    std::vector<command::Command> out;
    while (auto c = receiver.try_receive()) out.push_back(std::move(*c));
    return out;
}

// A fatal assertion leaves only this helper, so the calling test goes on after a null item. Scene
// coordinates are window coordinates: an item of 100 x 40 at (20, 300) is clicked at (70, 320). An
// item scrolled out of view needs reveal() first.
void UiFixture::click(QQuickItem* item) const {
    ASSERT_NE(item, nullptr);
    settle();  // the item where it is drawn, not where it was before the last change
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier, centre);
    settle();
}

void UiFixture::hover(QQuickItem* item) const {
    ASSERT_NE(item, nullptr);
    settle();
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    // A move to where the pointer already is (as the last test left it) is no move.
    QTest::mouseMove(&window(), centre + QPoint(1, 1));
    QTest::mouseMove(&window(), centre);
    settle();
}

// Does nothing for a null item or one outside any Flickable. The search starts at the parent, so
// an item that is itself a Flickable is scrolled within the one around it.
void UiFixture::reveal(QQuickItem* item) const {
    QQuickItem* view = item ? item->parentItem() : nullptr;
    while (view && !view->inherits("QQuickFlickable")) view = view->parentItem();
    if (!view) return;
    auto* content = view->property("contentItem").value<QQuickItem*>();
    const double top = item->mapToItem(content, QPointF(0, 0)).y();
    const double room = view->height();
    // The furthest scroll position, held at 0 when the content is shorter than the view;
    // std::clamp needs an upper bound no lower than its lower one.
    const double end = std::max(0.0, view->property("contentHeight").toDouble() - room);
    // Centres the item where the content allows. In a 400 high view on 1000 of content, a 40 high
    // item at 700 gives 700 - 180 = 520; one at 50 gives -130, held at 0, and one at 950 gives
    // 770, held at 600.
    view->setProperty("contentY", std::clamp(top - (room - item->height()) / 2, 0.0, end));
    settle();
}

// Text must be Latin-1: toLatin1() yields 0 for other characters.
void UiFixture::type(const QString& text) const {
    for (QChar c : text) QTest::keyClick(&window(), c.toLatin1());
    settle();
}

QImage UiFixture::grab() const {
    settle();
    return window().grabWindow();
}

// Does nothing unless the variable is set, so calls can stay in tests at no cost to ordinary runs.
void UiFixture::shot(const std::string& name) const {
    const QByteArray dir = qgetenv("QM_UI_SHOTS_DIR");
    if (dir.isEmpty()) return;
    QTest::qWait(300);  // let the controls' state animations finish before the picture
    QDir().mkpath(QString::fromUtf8(dir));
    grab().save(QString::fromUtf8(dir) + QStringLiteral("/") + QString::fromStdString(name) + QStringLiteral(".png"));
}

void check_toast_with_x_tools(const std::string& shot_name) {
    const QString expected = QString::fromUtf8(qgetenv("QM_X11_TOOLS"));
    if (expected.isEmpty()) return;
    const QStringList want = expected.split(' ');
    ASSERT_EQ(want.size(), 2) << "QM_X11_TOOLS must read \"X,Y WxH\"";
    QProcess search;
    // The anchored pattern matches the whole title, so windows that merely contain these words are
    // not picked up.
    search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^Quillomare transfer$"});
    // Also false when xdotool cannot be started, so a missing tool fails the test once
    // QM_X11_TOOLS is set.
    ASSERT_TRUE(search.waitForFinished(10000));
    // Takes the first match; value(0) on an empty list gives an empty string, which the next
    // assertion reports.
    const QString id = QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).value(0);
    ASSERT_FALSE(id.isEmpty()) << "no visible X window named \"Quillomare transfer\"";
    QProcess geometry;
    geometry.start(QStringLiteral("xdotool"), {"getwindowgeometry", id});
    ASSERT_TRUE(geometry.waitForFinished(10000));
    const QString out = QString::fromUtf8(geometry.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("Position: ") + want[0])) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Geometry: ") + want[1])) << out.toStdString();
    // The checks above are not fatal, so the picture is also saved when position or size is wrong.
    const QByteArray dir = qgetenv("QM_UI_SHOTS_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(QString::fromUtf8(dir));
        QProcess::execute(QStringLiteral("import"), {"-window", id, QString::fromUtf8(dir) + QStringLiteral("/") +
                                                                        QString::fromStdString(shot_name) + ".png"});
    }
}

::testing::AssertionResult colour_near(QColor actual, QColor expected, int tolerance) {
    // Compares each channel by itself, so differences do not add up; alpha is ignored.
    const int dr = std::abs(actual.red() - expected.red());
    const int dg = std::abs(actual.green() - expected.green());
    const int db = std::abs(actual.blue() - expected.blue());
    if (dr <= tolerance && dg <= tolerance && db <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.name().toStdString() << " is not near "
                                         << expected.name().toStdString();
}

// The result is opaque, and the alpha of `bottom` plays no part. Adding 0.5 before the cast rounds
// to nearest: white at alpha 0.2 over 28 gives 51 + 22.4 = 73.4, hence 73.
QColor blend(QColor top, QColor bottom) {
    const double a = top.alphaF();
    auto mix = [a](int t, int b) { return static_cast<int>(t * a + b * (1 - a) + 0.5); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

}  // namespace quillomare::exe::testing

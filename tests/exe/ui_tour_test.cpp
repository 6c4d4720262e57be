// Every page of the main window as a user with three computers sees it, in both schemes, at
// the default size and at the minimum: no visible text is cut at the default size, the page
// title is whole at the minimum, and nothing drawn reaches past the window's right edge.
// With QM_UI_SHOTS_DIR set each view is kept as tour-<page>-<scheme>-<width>.png.

#include "ui_computer.h"

#include "exe/ui/theme.h"

#include <gtest/gtest.h>

#include <QQuickItem>

#include <functional>
#include <string>
#include <vector>

namespace quillomare::exe::testing::ui_tour_test {
namespace {

using quillomare::testing::Harness;

QString id_of(const Computer& c) { return QString::fromStdString(c.core.uuid().to_string()); }

void pair(Computer& a, Computer& b) {
    a.hears(b);
    ASSERT_TRUE(wait_until([&] { return a.row_is(b.core.uuid(), "discovered"); }));
    a.fx.settle();
    auto* row = a.fx.device_row(id_of(b));
    ASSERT_NE(row, nullptr);
    a.fx.click_shown(a.fx.find_in(row, "device_connect_button"));
    ASSERT_TRUE(wait_until([&] { return a.fx.mw().trust_prompt_visible() && b.fx.mw().trust_prompt_visible(); }));
    a.fx.timers.advance(std::chrono::seconds(1));
    b.fx.timers.advance(std::chrono::seconds(1));
    a.fx.click(a.fx.find("trust_accept"));
    b.fx.click(b.fx.find("trust_accept"));
    ASSERT_TRUE(wait_until([&] { return a.row_is(b.core.uuid(), "connected") && b.row_is(a.core.uuid(), "connected"); }));
}

bool shown(QQuickItem* item) {
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() == 0) return false;
    return true;
}

// The visible texts the window draws cut short, as "name: text".
std::vector<std::string> truncated_texts(QQuickWindow& w) {
    std::vector<std::string> out;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!item->isVisible()) return;
        const QVariant cut = item->property("truncated");
        if (cut.isValid() && cut.toBool() && shown(item))
            out.push_back(item->objectName().toStdString() + ": " + item->property("text").toString().toStdString());
        for (auto* c : item->childItems()) walk(c);
    };
    walk(w.contentItem());
    return out;
}

// Visible texts and controls whose right edge lies past the window's (1 px of rounding
// allowed); items inside a clipping parent count only up to that parent.
std::vector<std::string> past_right_edge(QQuickWindow& w) {
    std::vector<std::string> out;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!item->isVisible() || item->clip()) return;
        const bool drawn = item->inherits("QQuickText") || item->inherits("QQuickControl");
        if (drawn && item->width() > 0 && shown(item)) {
            const double right = item->mapToScene(QPointF(item->width(), 0)).x();
            if (right > w.width() + 1)
                out.push_back(item->objectName().toStdString() + " (" + item->metaObject()->className() +
                              ") ends at " + std::to_string(static_cast<int>(right)));
        }
        for (auto* c : item->childItems()) walk(c);
    };
    walk(w.contentItem());
    return out;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += "\n  " + x;
    return s;
}

struct View {
    const char* page;
    std::function<void(Computer&)> open;
    std::function<void(Computer&)> close;
};

TEST(UiTour, EveryPageInBothSchemesAtTheDefaultAndTheMinimumSize) {
    Harness h;
    Computer a(h, "Studio Workstation");
    Computer b(h, "Render Box");
    Computer c(h, "Travel Laptop");
    a.fx.config.device_name = "Studio Workstation";
    b.fx.config.device_name = "Render Box";
    c.fx.config.device_name = "Travel Laptop";
    ASSERT_NE(a.fx.open(), nullptr);
    ASSERT_NE(b.fx.open(), nullptr);
    ASSERT_NE(c.fx.open(), nullptr);
    pair(a, b);
    pair(a, c);
    ASSERT_TRUE(wait_until([&] { return a.fx.mw().arrangement_tiles()->count() == 3; }));
    const QString bid = id_of(b);

    const std::vector<View> views{
        {"devices", [](Computer&) {}, [](Computer&) {}},
        {"arrangement",
         [&](Computer& x) {
             x.fx.mw().set_arrangement_open(true);
             x.fx.settle();
             QQuickItem* tile = nullptr;
             std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
                 if (i->objectName() == QStringLiteral("screen_tile") && i->property("device_id").toString() == bid)
                     tile = i;
                 for (auto* ch : i->childItems()) walk(ch);
             };
             walk(x.fx.window().contentItem());
             ASSERT_NE(tile, nullptr);
             x.fx.click(tile);
         },
         [](Computer& x) { x.fx.mw().set_arrangement_open(false); }},
        {"device-settings",
         [&](Computer& x) {
             auto* row = x.fx.device_row(bid);
             ASSERT_NE(row, nullptr);
             x.fx.click_shown(row);
             ASSERT_TRUE(x.fx.mw().device_settings_open());
         },
         [](Computer& x) { x.fx.mw().set_device_settings_open(false); }},
        {"settings", [](Computer& x) { x.fx.mw().set_settings_open(true); },
         [](Computer& x) { x.fx.mw().set_settings_open(false); }},
        {"setup", [](Computer& x) { x.fx.mw().set_setup_open(true); },
         [](Computer& x) { x.fx.mw().set_setup_open(false); }},
    };

    UiFixture lone;  // a computer that has found nobody yet
    lone.config.device_name = "Studio Workstation";
    ASSERT_NE(lone.open(), nullptr);

    for (int theme : {1, 2}) {
        const std::string scheme = theme == 1 ? "light" : "dark";
        for (QSize size : {QSize(560, 820), QSize(360, 480)}) {
            const std::string suffix = scheme + "-" + std::to_string(size.width());
            a.fx.mw().set_theme_index(theme);
            for (const auto& v : views) {
                SCOPED_TRACE(std::string(v.page) + " " + suffix);
                a.fx.window().resize(size);
                v.open(a);
                a.fx.settle();
                a.fx.shot(std::string("tour-") + v.page + "-" + suffix);
                auto cut = truncated_texts(a.fx.window());
                // The one text its page lets go with an ellipsis.
                std::erase_if(cut, [](const std::string& t) { return t.starts_with("arrangement_subtitle:"); });
                if (size.width() == 560) {
                    EXPECT_TRUE(cut.empty()) << "cut texts:" << joined(cut);
                }
                const auto wide = past_right_edge(a.fx.window());
                EXPECT_TRUE(wide.empty()) << "past the right edge:" << joined(wide);
                if (auto* title = a.fx.find("header_title")) {
                    EXPECT_FALSE(title->property("truncated").toBool()) << title->property("text").toString().toStdString();
                }
                v.close(a);
                a.fx.settle();
            }
            SCOPED_TRACE("empty " + suffix);
            lone.window().resize(size);
            lone.settle();
            lone.shot("tour-empty-" + suffix);
            const auto wide = past_right_edge(lone.window());
            EXPECT_TRUE(wide.empty()) << "past the right edge:" << joined(wide);
        }
    }
}

}  // namespace
}  // namespace quillomare::exe::testing::ui_tour_test

// Which of the main window's children exist for which properties, in which order, and how
// the stack shares the window's height between them.
#include "ui_fixture.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>
#include <functional>

namespace quillomare::exe::testing::main_window_composition_test {
namespace {

using ui::MainWindowModel;
using ui::RowListModel;

// The present children, top to bottom (the two dialogs where they lie: first and last).
std::vector<std::string> present(const UiFixture& f) {
    // Settling here lets the window catch up with the properties just set, so callers can set and
    // compare at once.
    f.settle();
    std::vector<std::string> out;
    // The dialogs are looked up by name and judged by their `active` property, since the walk over
    // the stack's children does not report them.
    auto loader_active = [&f](const char* name) {
        auto* item = f.find(name);
        return item && item->property("active").toBool();
    };
    if (loader_active("NoticeModal")) out.push_back("NoticeModal");
    for (QQuickItem* child : f.find("stack")->childItems()) {
        const std::string name = child->objectName().toStdString();
        // Skips unnamed items, hidden children and the `TransferStrips` item; the single strips
        // are named `TransferStrip` and are counted one by one.
        if (name.empty() || name == "TransferStrips" || !child->isVisible()) continue;
        out.push_back(name);
    }
    // The dialogs' places in the list are fixed by this function: the notice first, the trust
    // prompt last. A match shows that they are present, not how they are stacked on screen.
    if (loader_active("TrustPrompt")) out.push_back("TrustPrompt");
    return out;
}

// The second field is the same for every row, and the text stays "50%" whatever `progress` says,
// so rows differ just in what the arguments change.
RowListModel::Row transfer(const char* title, const char* id, const char* state = "active", double progress = 0.5) {
    return {QString::fromUtf8(title), QStringLiteral("6b1334b2-2dd8-525a-8dea-19408a89874b"), QString::fromUtf8(id),
            QString::fromUtf8(state), QString(), progress, QStringLiteral("50%")};
}

// `set` runs on a window that is already open, so a case tests how the children react to a change,
// not how the window starts.
struct PresenceCase {
    const char* what;
    std::function<void(MainWindowModel&)> set;
    std::vector<std::string> expected;
};

// The lists are compared whole, so a case fails on a missing child, an extra one or a wrong order.
// A child added to the stack needs its place in the expected lists here.
TEST(MainWindowComposition, ChildrenFollowTheirConditionsInStackOrder) {
    const std::vector<PresenceCase> cases = {
        {"fresh window", [](MainWindowModel&) {}, {"Header", "DevicesPage"}},
        {"arrangement hides the header and every other page",
         [](MainWindowModel& m) {
             // All four pages are asked for at once; the arrangement wins and the flags of the
             // others have no visible effect.
             m.set_arrangement_open(true);
             m.set_settings_open(true);
             m.set_setup_open(true);
             m.set_device_settings_open(true);
         },
         {"ArrangementPage"}},
        {"arrangement keeps the status children",
         [](MainWindowModel& m) {
             // The hint and the crash card are not pages, so they stay, above the arrangement,
             // while the header goes.
             m.set_arrangement_open(true);
             m.set_hint_text(QStringLiteral("hint"));
             m.set_crash_card_visible(true);
         },
         {"HintCard", "CrashCard", "ArrangementPage"}},
        {"setup above settings, no devices page",
         [](MainWindowModel& m) {
             // The setup panel does not replace the settings page as one page replaces another:
             // both are shown, and the devices page gives way.
             m.set_setup_open(true);
             m.set_settings_open(true);
         },
         {"Header", "SetupPanel", "SettingsPage"}},
        {"device settings", [](MainWindowModel& m) { m.set_device_settings_open(true); },
         {"Header", "DeviceSettingsPage"}},
        {"every status card",
         [](MainWindowModel& m) {
             // Two transfer rows give two strips, which is why `TransferStrip` appears twice. The
             // order expected below is the stack's own, not the order of these calls: the crash
             // card is set last here and still stands above the page.
             m.set_hint_text(QStringLiteral("hint"));
             m.set_extending_peer(QStringLiteral("Laptop"));
             m.set_controlled_peer(QStringLiteral("Laptop"));
             m.set_input_locked(true);
             m.transfers()->reset({transfer("a.txt", "1"), transfer("b.txt", "2")});
             m.set_crash_card_visible(true);
         },
         {"Header", "HintCard", "ExtendStrip", "EdgeHint", "InputLockBanner", "TransferStrip", "TransferStrip",
          "CrashCard", "DevicesPage"}},
        {"permission notice while controlling stays hidden",
         [](MainWindowModel& m) {
             // Both conditions hold at once, and the controlled peer's hint takes precedence over
             // the permission banner.
             m.set_permission_notice(QStringLiteral("Input cannot reach elevated windows"));
             m.set_controlled_peer(QStringLiteral("Laptop"));
         },
         {"Header", "EdgeHint", "DevicesPage"}},
        {"permission notice", [](MainWindowModel& m) { m.set_permission_notice(QStringLiteral("x")); },
         {"Header", "PermissionBanner", "DevicesPage"}},
        {"notice card",
         [](MainWindowModel& m) {
             // Visibility and style work together: the flag says whether there is a notice, the
             // style picks which of three children shows it.
             m.set_notice_visible(true);
             m.set_notice_style(QStringLiteral("card"));
         },
         {"Header", "NoticeCard", "DevicesPage"}},
        {"notice banner",
         [](MainWindowModel& m) {
             m.set_notice_visible(true);
             m.set_notice_style(QStringLiteral("banner"));
         },
         {"Header", "NoticeBanner", "DevicesPage"}},
        {"modal notice over the window",
         [](MainWindowModel& m) {
             m.set_notice_visible(true);
             m.set_notice_style(QStringLiteral("modal"));
         },
         {"NoticeModal", "Header", "DevicesPage"}},
        {"notice with an empty style",
         [](MainWindowModel& m) {
             // A visible notice without a style matches none of the three children, so nothing
             // appears and there is no default.
             m.set_notice_visible(true);
             m.set_notice_style(QString());
         },
         {"Header", "DevicesPage"}},
        {"notice with a style in other case",
         [](MainWindowModel& m) {
             // Styles are compared exactly, with case: "Card" is not "card".
             m.set_notice_visible(true);
             m.set_notice_style(QStringLiteral("Card"));
         },
         {"Header", "DevicesPage"}},
        {"a styled notice that is not visible", [](MainWindowModel& m) { m.set_notice_style(QStringLiteral("modal")); },
         {"Header", "DevicesPage"}},
        {"trust prompt above everything",
         [](MainWindowModel& m) {
             // The trust prompt does not push out a modal notice; both dialogs are present
             // together.
             m.set_trust_prompt_visible(true);
             m.set_notice_visible(true);
             m.set_notice_style(QStringLiteral("modal"));
         },
         {"NoticeModal", "Header", "DevicesPage", "TrustPrompt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh window for each case, so properties set by one cannot leak into the next.
        UiFixture f;
        ASSERT_NE(f.open(), nullptr);
        c.set(f.mw());
        EXPECT_EQ(present(f), c.expected);
        // The case's description becomes the picture's name with dashes for spaces: "notice card"
        // gives `presence-notice-card`. Two cases with the same description would share a name.
        std::string name = std::string("presence-") + c.what;
        std::replace(name.begin(), name.end(), ' ', '-');
        f.shot(name);
    }
}

// The notice is set while a peer is controlled and never set again. Its text must therefore
// survive in the model while hidden, and clearing the peer's name is enough to bring the banner
// up.
TEST(MainWindowComposition, HiddenPermissionBannerShowsOnceControlEnds) {
    UiFixture f;
    ASSERT_NE(f.open(), nullptr);
    f.mw().set_controlled_peer(QStringLiteral("Laptop"));
    f.mw().set_permission_notice(QStringLiteral("x"));
    EXPECT_EQ(present(f), (std::vector<std::string>{"Header", "EdgeHint", "DevicesPage"}));
    f.mw().set_controlled_peer(QString());
    EXPECT_EQ(present(f), (std::vector<std::string>{"Header", "PermissionBanner", "DevicesPage"}));
}

TEST(MainWindowComposition, AChildThatGoesLosesItsState) {
    UiFixture f;
    ASSERT_NE(f.open(), nullptr);
    f.mw().set_settings_open(true);
    f.settle();
    // The named item is a loader, and the page itself is its `item`. The `QPointer` turns null
    // when the page is destroyed, which a plain pointer could not show.
    QPointer<QQuickItem> settings = f.find("SettingsPage")->property("item").value<QQuickItem*>();
    ASSERT_FALSE(settings.isNull());
    // A dynamic property marks this very object. A rebuilt page lacks it, while a page that was
    // merely hidden would still have it.
    settings->setProperty("scratch", 42);

    // The arrangement covers the settings page, which goes; closing it brings a fresh one.
    f.mw().set_arrangement_open(true);
    f.settle();
    // Qt destroys objects released with `deleteLater` when their deferred delete event is
    // delivered. Delivering it here makes the null check below certain instead of dependent on
    // timing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(settings.isNull());
    f.mw().set_arrangement_open(false);
    f.settle();
    auto* again = f.find("SettingsPage")->property("item").value<QQuickItem*>();
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->property("scratch").isValid());
    // What the page held is lost, but the flag that opens it lives in the model and stays true
    // while the arrangement covers it. That is why the page returns without being asked for again.
    EXPECT_TRUE(f.mw().settings_open());
}

TEST(MainWindowComposition, TransferStripsKeepTheirIdentityAcrossRowChangesButNotAcrossANewList) {
    UiFixture f;
    ASSERT_NE(f.open(), nullptr);
    auto* list = f.mw().transfers();
    list->reset({transfer("a", "1"), transfer("b", "2"), transfer("c", "3")});
    f.settle();
    // Collects the strips as they are now, in child order. The pointers are guarded, so an earlier
    // result can be asked later which of its strips were destroyed.
    auto strips = [&f] {
        std::vector<QPointer<QQuickItem>> out;
        for (QQuickItem* child : f.find("stack")->childItems())
            if (child->objectName() == QStringLiteral("TransferStrip")) out.emplace_back(child);
        return out;
    };
    auto first = strips();
    ASSERT_EQ(first.size(), 3u);

    // Two rows removed: the strip of the remaining row is the same object.
    list->remove_row(2);
    // The higher row was removed first, so index 0 still means "a". What remains is "b", whose
    // strip was `first[1]`.
    list->remove_row(0);
    f.settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto second = strips();
    ASSERT_EQ(second.size(), 1u);
    // The same address as before means that the strip moved up with its row and was not built
    // again for its new position.
    EXPECT_EQ(second[0].data(), first[1].data());
    EXPECT_TRUE(first[0].isNull());
    EXPECT_TRUE(first[2].isNull());

    // A row whose progress changed is updated in place.
    list->set_row(0, transfer("b", "2", "active", 0.9));
    f.settle();
    // The new progress reaches the existing object, so whatever state the strip holds is kept
    // through an update.
    EXPECT_EQ(strips()[0].data(), first[1].data());
    EXPECT_DOUBLE_EQ(first[1]->property("progress").toDouble(), 0.9);
    // An appended row leaves the existing strip alone.
    list->append_row(transfer("d", "4"));
    f.settle();
    ASSERT_EQ(strips().size(), 2u);
    EXPECT_EQ(strips()[0].data(), first[1].data());

    // A different list of one row: every strip goes and one fresh strip is built.
    list->reset({transfer("b", "2", "active", 0.9)});
    // The new list has the same content as the row before it, and still its strip is rebuilt:
    // `reset` replaces rows without matching them by id. Progress updates have to go through
    // `set_row` to keep a strip.
    f.settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto third = strips();
    ASSERT_EQ(third.size(), 1u);
    EXPECT_TRUE(first[1].isNull());
    EXPECT_NE(third[0].data(), nullptr);
}

// Checks the layout in window coordinates: 16 of padding at each edge and 12 between neighbours.
// The four items are the header, the hint, the lock banner and the devices page.
TEST(MainWindowComposition, StackChildrenArePaddedAndSpaced) {
    UiFixture f;
    ASSERT_NE(f.open(), nullptr);
    f.mw().set_hint_text(QStringLiteral("A short hint"));
    f.mw().set_input_locked(true);
    f.settle();
    const qreal w = f.window().width();
    std::vector<QQuickItem*> items;
    for (QQuickItem* child : f.find("stack")->childItems())
        if (child->isVisible() && !child->objectName().isEmpty() && child->objectName() != "TransferStrips")
            items.push_back(child);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]->objectName(), QStringLiteral("Header"));
    // `y` is the top edge expected of the next item. It starts at the top padding and is carried
    // on from the real bottom of each item, so a single wrong gap is reported at the item where it
    // occurs.
    qreal y = 16;
    for (QQuickItem* item : items) {
        SCOPED_TRACE(item->objectName().toStdString());
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        EXPECT_DOUBLE_EQ(r.x(), 16);
        EXPECT_DOUBLE_EQ(r.width(), w - 32);
        EXPECT_NEAR(r.y(), y, 0.5);
        y = r.bottom() + 12;
    }
    // The last child (the page) reaches the bottom padding.
    EXPECT_NEAR(y - 12, f.window().height() - 16, 0.5);
}

// Cards keep their own height, the banner 32, and the page takes whatever is left; the
// same at the preferred size and at the minimum size.
class StackHeights : public ::testing::TestWithParam<QSize> {};

// Runs once for each window size. The long texts put pressure on both children that could take
// height from the page: the hint has to grow with its text, the banner must not.
TEST_P(StackHeights, CardsKeepTheirHeightAndThePageTakesTheRest) {
    UiFixture f;
    ASSERT_NE(f.open(GetParam()), nullptr);
    auto& mw = f.mw();
    mw.set_hint_text(QStringLiteral("This hint is long enough to wrap onto several lines in a narrow window, so "
                                    "that the card has to grow with its text and nothing else."));
    mw.set_notice_visible(true);
    mw.set_notice_style(QStringLiteral("banner"));
    mw.set_notice_title(QStringLiteral("A banner whose text is far longer than one line could ever hold, "
                                       "however wide the window is made by the user"));
    f.settle();
    auto* hint = f.find("HintCard");
    auto* hint_card = hint->property("item").value<QQuickItem*>();
    auto* banner = f.find("NoticeBanner");
    auto* header = f.find("Header");
    auto* page = f.find("DevicesPage");
    ASSERT_TRUE(hint_card && banner && header && page);

    const qreal hint_h = hint->height();
    // The loader is exactly as high as its card asks to be, so the stack neither stretches nor
    // squeezes it.
    EXPECT_DOUBLE_EQ(hint_h, hint_card->implicitHeight());
    EXPECT_GT(hint_h, 3 * 12.0);  // it wrapped
    EXPECT_DOUBLE_EQ(banner->height(), 32);
    // The first 32 is the top and bottom padding, the second the banner, and 3 * 12 the gaps
    // between four children. At a height of 820 that leaves 720 less the header and the hint; at
    // 480 it leaves 380. The window's height is read at each call, so the same formula serves
    // after the resize.
    auto expected_page = [&] { return f.window().height() - 32 - header->height() - hint_h - 32 - 3 * 12; };
    EXPECT_NEAR(page->height(), expected_page(), 0.5);

    // A taller window: every extra pixel goes to the page.
    f.window().resize(f.window().width(), f.window().height() + 300);
    f.settle();
    EXPECT_DOUBLE_EQ(hint->height(), hint_h);
    EXPECT_DOUBLE_EQ(banner->height(), 32);
    EXPECT_NEAR(page->height(), expected_page(), 0.5);
    // The picture is named after the size the window was opened with, although it is 300 taller by
    // now.
    f.shot("stack-heights-" + std::to_string(GetParam().width()) + "x" + std::to_string(GetParam().height()));
}

// The suffix, such as `560x820`, keeps to letters and digits because GoogleTest accepts no other
// characters in it but the underscore. It must also differ for each size.
INSTANTIATE_TEST_SUITE_P(PreferredAndMinimum, StackHeights, ::testing::Values(QSize(560, 820), QSize(360, 480)),
                         [](const auto& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

}  // namespace
}  // namespace quillomare::exe::testing::main_window_composition_test

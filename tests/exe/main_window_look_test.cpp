// The main window's look as drawn: the cards' tints over the window background in both
// schemes, the theme index rules, and what each card's buttons do.
#include "ui_fixture.h"

#include "exe/ui/theme.h"

#include <gtest/gtest.h>

#include <QScreen>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>

namespace quillomare::exe::testing::main_window_look_test {
namespace {

using ui::MainWindowModel;

// Each channel is 250 in light and 28 in dark. The tint expectations are computed over these, so a
// change of window background in either scheme has to be made here too.
const QColor light_background(0xFA, 0xFA, 0xFA);
const QColor dark_background(0x1C, 0x1C, 0x1C);

// The colour comes in by value, so the caller's copy keeps its own alpha. The table's colours are
// built from plain RGB numbers, which QColor makes opaque, so the opacity has to be put on
// separately here.
QColor with_alpha(QColor c, double a) {
    c.setAlphaF(static_cast<float>(a));
    return c;
}

// Null has two causes here: no item has the slot's name, or the slot is there but holds nothing
// because its card is not shown. Callers that dereference the result need the card's condition set
// and the window settled first.
QQuickItem* loaded(const UiFixture& f, const char* slot) {
    auto* loader = f.find(slot);
    return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
}

// A point in the card's left padding, halfway down, clear of its text and corners.
QColor card_pixel(const UiFixture& f, const QImage& image, const char* slot) {
    auto* card = loaded(f, slot);
    // With nothing loaded there is no item to map from, so the default, invalid QColor goes back
    // to the comparison instead of a null being dereferenced.
    if (!card) return {};
    // The scene position is used directly as a pixel position, which holds while the grabbed image
    // has one pixel per scene unit. On a scaled screen the point would have to be multiplied by
    // the device pixel ratio.
    const QPointF p = card->mapToScene(QPointF(4, card->height() / 2));
    return image.pixelColor(p.toPoint());
}

// One row of the tint table: the slot that holds the card, the model writes that make it appear,
// and the colour and opacity it is expected to lay over the window background.
struct TintCase {
    const char* slot;
    std::function<void(MainWindowModel&)> show;
    QColor colour;
    double opacity;
};

TEST(MainWindowLook, CardTintsBlendOverTheWindowBackgroundInBothSchemes) {
    // The returned lambda copies the two pointers, not the characters, so it may outlive this call
    // only because the arguments are string literals.
    auto notice = [](const char* style, const char* severity) {
        return [=](MainWindowModel& m) {
            m.set_notice_visible(true);
            m.set_notice_style(QString::fromUtf8(style));
            m.set_notice_severity(QString::fromUtf8(severity));
            m.set_notice_title(QStringLiteral("Notice"));
        };
    };
    // The severity is matched with its exact case: "critical" gives red, while "Critical" is an
    // unknown word and falls back to the blue of "info". The notice's opacity goes with its style,
    // 0.15 as a card and 0.12 as a banner.
    const std::vector<TintCase> cases = {
        {"HintCard", [](MainWindowModel& m) { m.set_hint_text(QStringLiteral("hint")); }, QColor(0xD9534F), 0.18},
        {"ExtendStrip", [](MainWindowModel& m) { m.set_extending_peer(QStringLiteral("Laptop")); }, QColor(0x0A84FF),
         0.15},
        {"EdgeHint", [](MainWindowModel& m) { m.set_controlled_peer(QStringLiteral("Laptop")); }, QColor(0x0A84FF),
         0.18},
        {"InputLockBanner", [](MainWindowModel& m) { m.set_input_locked(true); }, QColor(0xFF9F0A), 0.18},
        {"PermissionBanner", [](MainWindowModel& m) { m.set_permission_notice(QStringLiteral("x")); },
         QColor(0xFF9F0A), 0.18},
        {"CrashCard", [](MainWindowModel& m) { m.set_crash_card_visible(true); }, QColor(0xF59E0B), 0.15},
        {"NoticeCard", notice("card", "critical"), QColor(0xEF4444), 0.15},
        {"NoticeCard", notice("card", "warning"), QColor(0xF59E0B), 0.15},
        {"NoticeCard", notice("card", "Critical"), QColor(0x3B82F6), 0.15},
        {"NoticeBanner", notice("banner", "info"), QColor(0x3B82F6), 0.12},
    };
    // Ten rows in two schemes open twenty windows. A new fixture per row keeps a card shown by one
    // row from still being there, or moving things, in the next.
    for (int theme : {1, 2}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.slot) + " theme " + std::to_string(theme) + " " +
                         c.colour.name().toStdString());
            UiFixture f;
            // The theme goes into the configuration before the window is opened, so this covers
            // the scheme at start; switching it in an open window is covered by the theme index
            // test.
            f.config.theme = static_cast<core::Theme>(theme);
            ASSERT_NE(f.open(), nullptr);
            c.show(f.mw());
            const QImage image = f.grab();
            const QColor background = theme == 2 ? dark_background : light_background;
            // The corner pixel lies outside the cards and proves the background first; if it is
            // wrong, a failing tint below says little about the card itself.
            EXPECT_TRUE(colour_near(image.pixelColor(3, 3), background));
            // For the hint card, red is 217 * 0.18 + 250 * 0.82, about 244, in light, and 217 *
            // 0.18 + 28 * 0.82, about 62, in dark. A card drawn opaque would show 217 in both.
            EXPECT_TRUE(colour_near(card_pixel(f, image, c.slot), blend(with_alpha(c.colour, c.opacity), background)));
        }
    }
}

TEST(MainWindowLook, TheThemeIndexPicksTheSchemeAndAnEqualValueWritesNothing) {
    UiFixture f;
    ASSERT_NE(f.open(), nullptr);
    // Counts palette changes of the application by watching its events. It needs no Q_OBJECT
    // because it only overrides a virtual method and declares no signals or slots.
    struct PaletteWrites : QObject {
        int count = 0;
        bool eventFilter(QObject* o, QEvent* e) override {
            // A filter on the application object sees the events of other objects as well, so the
            // receiver is compared too; otherwise a palette event sent on to another object could
            // be counted again.
            if (o == qApp && e->type() == QEvent::ApplicationPaletteChange) ++count;
            // False lets the event go on to its receiver, so counting does not keep the new
            // palette from taking effect.
            return false;
        }
    } writes;
    // Installed once the window is open, so palette writes made while opening it are not in the
    // count and the first switch to dark can be expected to give exactly 1.
    qApp->installEventFilter(&writes);
    auto& mw = f.mw();
    auto* theme = ui::Theme::instance();

    mw.set_theme_index(2);
    EXPECT_TRUE(theme->dark());
    EXPECT_EQ(writes.count, 1);
    // The same index again must leave the count at 1: a palette write makes the controls take
    // their colours anew, so it is kept for real changes of scheme.
    mw.set_theme_index(2);
    EXPECT_EQ(writes.count, 1);
    EXPECT_TRUE(colour_near(f.grab().pixelColor(3, 3), dark_background));

    // Anything but 1 and 2 follows the system; with no desktop preference that is light.
    for (int index : {3, -1, 0}) {
        // Back to dark before each index, so that the index under test has to bring about the
        // change. Without this, -1 and 0 would find the scheme already light from the pass before
        // and prove nothing.
        mw.set_theme_index(2);
        mw.set_theme_index(index);
        EXPECT_FALSE(theme->dark()) << index;
    }
    EXPECT_TRUE(colour_near(f.grab().pixelColor(3, 3), light_background));
    // The loop ends on index 0, which is light by way of the system. Going to 1 changes the index
    // but not the scheme, so this shows that the write depends on the resulting scheme and not on
    // the number.
    const int before = writes.count;
    mw.set_theme_index(1);  // light again: the same scheme, no write
    EXPECT_EQ(writes.count, before);
    qApp->removeEventFilter(&writes);

    // The foreground is white in dark, black at alpha 230 in light.
    mw.set_theme_index(2);
    EXPECT_EQ(theme->foreground(), QColor(255, 255, 255));
    mw.set_theme_index(1);
    EXPECT_EQ(theme->foreground(), QColor(0, 0, 0, 230));
}

// The offscreen screen (800 x 600) is shorter than the window's own size: the window opens
// as tall as its free area, all of it on the screen, never below the minimum.
TEST(MainWindowLook, TheWindowFitsAScreenShorterThanItsOwnSize) {
    UiFixture f;
    // The window is taken straight from the cells instead of through the fixture's open(), and its
    // geometry is read as creation left it.
    auto* host = f.cells->get_or_create_main_window();
    ASSERT_NE(host, nullptr);
    QQuickWindow& w = host->window();
    const QRect free = w.screen()->availableGeometry();
    // The precondition of the whole test: with 820 or more free, the window would not need to
    // shrink and the checks below would not exercise the fitting.
    ASSERT_LT(free.height(), 820) << "the offscreen screen has room for the whole window";
    EXPECT_EQ(w.width(), 560);
    // With all 600 free the height is max(480, 600) = 600. The minimum wins only under 480, and
    // there the later check against the free height could not hold, so the test needs a screen
    // with at least 480 free.
    EXPECT_EQ(w.height(), std::max(480, free.height()));
    EXPECT_GE(w.y(), free.top());
    EXPECT_LE(w.height(), free.height());
    EXPECT_EQ(w.minimumHeight(), 480);
}

// Luminance as WCAG defines it, from 0 for black to 1 for white; the three weights add up to 1.
// Alpha is ignored, so the colours passed in should be ones already drawn, such as grabbed pixels.
double relative_luminance(QColor c) {
    // Undoes the sRGB encoding of one channel in the range 0 to 1: a straight line near black and
    // a power curve above it. Weighting the encoded values directly would misjudge the contrast of
    // mid tones.
    auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
}
// The lighter colour goes on top whatever the argument order, so the result is never below 1.
// Equal colours give 1, and white against black gives 1.05 / 0.05 = 21. The added 0.05 also keeps
// black from causing a division by zero.
double contrast_ratio(QColor a, QColor b) {
    const double x = relative_luminance(a), y = relative_luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// Keyboard focus is seen: after Tabs the focused control has its ring drawn, in the focus
// colour, at least 3:1 against what the same pixels showed without the focus.
TEST(MainWindowLook, TabShowsAFocusRingThatStandsOutInBothSchemes) {
    for (core::Theme theme : {core::Theme::Light, core::Theme::Dark}) {
        SCOPED_TRACE(theme == core::Theme::Dark ? "dark" : "light");
        UiFixture f;
        f.config.theme = theme;
        ASSERT_NE(f.open(), nullptr);
        f.window().requestActivate();
        // Taken once, before the first Tab, and used for all three stops. The comparison is of the
        // same pixels with and without focus, so it relies on the layout not moving while the
        // focus travels.
        const QImage before = f.grab();
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(&f.window(), Qt::Key_Tab);
            f.settle();
            QQuickItem* focused = f.window().activeFocusItem();
            // The item is dereferenced next, so this has to be an ASSERT. It ends the whole test:
            // a failure in light leaves dark unrun.
            ASSERT_NE(focused, nullptr) << "Tab " << i + 1 << " reached nothing";
            // The search goes down through the focused item's own children by object name, so a
            // ring drawn by a sibling or by the window as an overlay would not be found.
            auto* ring = focused->findChild<QQuickItem*>("focus_ring");
            ASSERT_NE(ring, nullptr) << focused->objectName().toStdString() << " has no focus ring";
            const QImage after = f.grab();
            EXPECT_TRUE(ring->isVisible()) << focused->objectName().toStdString();
            // The middle of the ring's left side.
            const QPoint p = ring->mapToScene(QPointF(1, ring->height() / 2)).toPoint();
            EXPECT_TRUE(colour_near(after.pixelColor(p), ui::Theme::instance()->focus_ring(), 8))
                << focused->objectName().toStdString();
            // Matching the focus colour is not enough, as that colour could be close to what lies
            // under it. This compares the pixel with its own earlier value, which is the change a
            // user sees.
            EXPECT_GE(contrast_ratio(after.pixelColor(p), before.pixelColor(p)), 3.0)
                << focused->objectName().toStdString();
        }
    }
}

TEST(MainWindowLook, ControlsTakeTheThemePalette) {
    UiFixture f;
    f.config.theme = core::Theme::Dark;
    ASSERT_NE(f.open(), nullptr);
    auto* button = f.find("header_button");
    ASSERT_NE(button, nullptr);
    const QImage image = f.grab();
    // The button's face, left of its label: the dark palette's button colour, not Fusion's light one.
    const QPointF p = button->mapToScene(QPointF(4, button->height() / 2));
    const QColor face = image.pixelColor(p.toPoint());
    // Lightness runs from 0 to 255 and is the mean of the largest and smallest channel, so the
    // dark background itself has 28. The bound leaves room for a face lighter than the window but
    // not for a light palette's button.
    EXPECT_LT(face.lightness(), 90) << face.name().toStdString();
    f.shot("main-window-dark");
}

// Texts from outside the program are shown as they are, never as markup.
TEST(MainWindowLook, OutsideTextsAreShownLiterally) {
    UiFixture f;
    ASSERT_NE(f.open(), nullptr);
    auto& mw = f.mw();
    // By default a QML Text decides for itself whether a string is markup, and tags like these
    // would make it so: the bold would be applied and the image looked up on the local disk. That
    // makes it a good probe for a text item whose format was left unset.
    const QString markup = QStringLiteral("<img src=file:///etc/hostname><b>x</b>");
    mw.set_hint_text(markup);
    mw.set_trust_prompt_name(markup);
    mw.set_trust_prompt_visible(true);
    mw.set_notice_visible(true);
    mw.set_notice_style(QStringLiteral("card"));
    mw.set_notice_title(markup);
    mw.set_notice_action_label(markup);
    mw.set_device_settings_name(markup);
    // The header shows the device's name only while its settings page is open, so the page is
    // opened to bring the string into header_title.
    mw.set_device_settings_open(true);
    f.settle();
    struct Expect {
        const char* item;
        QString text;
    };
    // The trust line wraps the name in a sentence and curly quotes, so its expectation is put
    // together around the markup; the others show it bare.
    const Expect cases[] = {
        {"hint_text", markup},
        {"trust_name", QStringLiteral("It calls itself “") + markup + QStringLiteral("”")},
        {"notice_card_title", markup},
        {"header_title", markup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        auto* item = f.find(c.item);
        ASSERT_NE(item, nullptr);
        // The text property returns the source string whatever the format, so this alone would
        // pass for rendered markup too. It shows that nothing was stripped or escaped; the format
        // check after it shows that the tags are not interpreted.
        EXPECT_EQ(item->property("text").toString(), c.text);
        EXPECT_EQ(item->property("textFormat").toInt(), 0);  // Text.PlainText
    }
    // The card's action link shows markup as text.
    auto* action = f.find("notice_card_action");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->property("text").toString(), markup);
    EXPECT_EQ(action->property("textFormat").toInt(), 0);
    (void)f.grab();
}

TEST(MainWindowLook, FixedTextsOfTheCards) {
    UiFixture f;
    ASSERT_NE(f.open(), nullptr);
    auto& mw = f.mw();
    // The cards are all made visible before the texts are read, since a card's items can be found
    // only once it has been created. The peer's name also feeds edge_title.
    mw.set_controlled_peer(QStringLiteral("Laptop"));
    mw.set_input_locked(true);
    mw.set_crash_card_visible(true);
    mw.set_crash_report_path(QStringLiteral("/tmp/c.txt"));
    mw.set_trust_prompt_visible(true);
    mw.set_setup_open(true);
    f.settle();
    // These are the exact words a user sees, including the hard line break in trust_note; a change
    // of wording in the interface has to be repeated here.
    const std::pair<const char*, const char*> texts[] = {
        {"edge_title", "Controlling Laptop"},
        {"edge_detail", "Move to the shared edge or double-tap Ctrl to come back."},
        {"lock_title", "Input locked to this screen"},
        {"lock_detail", "Edge crossings are off. Ctrl+Alt+L or the switch chords still work."},
        {"lock_unlock", "Unlock"},
        {"crash_title", "Quillomare quit unexpectedly last session"},
        {"crash_send", "Send report"},
        {"crash_dismiss", "Dismiss"},
        {"setup_title", "One-time setup for this computer"},
        {"setup_subtitle", "You can reopen this anytime with the Setup button."},
        {"trust_title", "Trust this computer?"},
        {"trust_note", "Only trust it if the other screen\nshows the same code."},
        {"trust_reject", "Reject"},
        {"trust_accept", "Trust"},
    };
    for (auto [name, text] : texts) {
        SCOPED_TRACE(name);
        auto* item = f.find(name);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->property("text").toString(), QString::fromUtf8(text));
    }
    // Only the beginning is compared, up to the sentence that nothing has been sent; the text may
    // go on after it.
    EXPECT_TRUE(f.find("crash_detail")->property("text").toString().startsWith(
        QStringLiteral("A report was saved to /tmp/c.txt. Nothing has been sent.")));
    // The trust prompt's lines are 260 wide, its buttons 8 apart.
    for (const char* line : {"trust_title", "trust_name", "trust_code", "trust_note"})
        EXPECT_DOUBLE_EQ(f.find(line)->width(), 260) << line;
    auto* reject = f.find("trust_reject");
    auto* accept = f.find("trust_accept");
    // The gap runs from the right edge of Reject to the left edge of Trust: with Reject at 0 and
    // 100 wide, Trust has to start at 108. x() is relative to the parent, so both buttons must
    // share one.
    EXPECT_DOUBLE_EQ(accept->x() - (reject->x() + reject->width()), 8);
    EXPECT_GE(reject->width(), 32);
    // The hotkeys are on by default, which is why the first text names the key chords. With them
    // off the text must not offer keys that do nothing. It is read without settling, as the
    // binding follows the property at once.
    mw.set_switch_hotkeys(false);
    EXPECT_EQ(f.find("lock_detail")->property("text").toString(),
              QStringLiteral("Edge crossings are off. Unlock here or from the tray icon."));
    f.shot("main-window-cards");
}

TEST(MainWindowLook, EachButtonDoesItsOneThing) {
    UiFixture f;
    ASSERT_NE(f.open(), nullptr);
    auto& mw = f.mw();

    // set_input_lock is the signal that asks for a change, while set_input_locked writes the
    // property that shows the state. The two names differ by two letters and must not be mixed up.
    QSignalSpy lock(&mw, &MainWindowModel::set_input_lock);
    mw.set_input_locked(true);
    f.settle();
    f.click(f.find("lock_unlock"));
    ASSERT_EQ(lock.count(), 1);
    EXPECT_EQ(lock.takeFirst().at(0).toBool(), false);
    EXPECT_TRUE(mw.input_locked());  // only the core's answer clears it
    // Here the test plays the core's part and clears the state, so the banner is gone before the
    // next card is tried.
    mw.set_input_locked(false);

    // Closing the hint card clears the text; the same text written again shows it again.
    mw.set_hint_text(QStringLiteral("hint"));
    f.settle();
    f.click(f.find("hint_close"));
    EXPECT_EQ(mw.hint_text(), QString());
    // This works only because closing really emptied the property. If it merely hid the card,
    // writing "hint" again would be an equal write, nothing would be notified and the card would
    // stay hidden.
    mw.set_hint_text(QStringLiteral("hint"));
    f.settle();
    EXPECT_TRUE(f.find("HintCard")->isVisible());

    mw.set_extending_peer(QStringLiteral("Laptop"));
    f.settle();
    f.click(f.find("extend_close"));
    EXPECT_EQ(mw.extending_peer(), QString());

    QSignalSpy send(&mw, &MainWindowModel::send_crash_report);
    QSignalSpy dismiss_crash(&mw, &MainWindowModel::dismiss_crash_card);
    // Each button's handler hides the card; it is shown again for the next one.
    mw.set_crash_card_visible(true);
    f.settle();
    f.click(f.find("crash_send"));
    EXPECT_FALSE(mw.crash_card_visible());
    mw.set_crash_card_visible(true);
    f.settle();
    f.click(f.find("crash_dismiss"));
    EXPECT_FALSE(mw.crash_card_visible());
    // Checked after both clicks, so a count of 1 each also shows that neither button raises the
    // other's signal.
    EXPECT_EQ(send.count(), 1);
    EXPECT_EQ(dismiss_crash.count(), 1);
    mw.set_crash_card_visible(false);

    // Four clicks follow. The action link raises notice_action and hides the notice without
    // counting as a dismissal; the card's, the banner's and the modal's own buttons each raise
    // dismiss_notice. That makes 1 and 3 at the end.
    QSignalSpy dismiss(&mw, &MainWindowModel::dismiss_notice);
    QSignalSpy act(&mw, &MainWindowModel::notice_action);
    mw.set_notice_visible(true);
    mw.set_notice_action_label(QStringLiteral("Read more"));
    f.settle();
    f.click(f.find("notice_card_action"));
    EXPECT_FALSE(mw.notice_visible());
    mw.set_notice_visible(true);
    f.settle();
    f.click(f.find("notice_card_dismiss"));
    // The style is changed while the notice is hidden, so it next appears as a banner; the same is
    // done for the modal.
    mw.set_notice_style(QStringLiteral("banner"));
    mw.set_notice_visible(true);
    f.settle();
    f.click(f.find("notice_banner_close"));
    mw.set_notice_style(QStringLiteral("modal"));
    mw.set_notice_visible(true);
    f.settle();
    EXPECT_EQ(f.find("notice_modal_dismiss")->property("text").toString(), QStringLiteral("Not now"));
    f.click(f.find("notice_modal_dismiss"));
    EXPECT_EQ(act.count(), 1);
    EXPECT_EQ(dismiss.count(), 3);
    // The modal's dismiss text depends on whether there is an action to decline: "Not now" beside
    // a label, "Got it" when the label is empty and the button is the only answer.
    mw.set_notice_action_label(QString());
    mw.set_notice_visible(true);
    f.settle();
    EXPECT_EQ(f.find("notice_modal_dismiss")->property("text").toString(), QStringLiteral("Got it"));
    mw.set_notice_visible(false);

    // Both buttons raise this one signal, and its first argument carries the answer: false for
    // Reject, true for Trust. The prompt has to be shown again in between because either answer
    // hides it.
    QSignalSpy trust(&mw, &MainWindowModel::trust_device);
    mw.set_trust_prompt_visible(true);
    f.settle();
    f.click(f.find("trust_reject"));
    EXPECT_FALSE(mw.trust_prompt_visible());
    mw.set_trust_prompt_visible(true);
    f.settle();
    f.click(f.find("trust_accept"));
    ASSERT_EQ(trust.count(), 2);
    EXPECT_FALSE(trust.at(0).at(0).toBool());
    EXPECT_TRUE(trust.at(1).at(0).toBool());
    mw.set_trust_prompt_visible(false);

    // Header: Setup opens the checklist; the arrangement's Done and Auto-arrange.
    f.settle();
    // setup_button is the slot, not the button: the clickable item is in its "item" property, and
    // is there only on pages that offer Setup.
    auto* setup = f.find("setup_button")->property("item").value<QQuickItem*>();
    f.click(setup);
    EXPECT_TRUE(mw.setup_open());
    // With the checklist open, the header button closes it instead of opening the settings.
    f.click(f.find("header_button"));
    EXPECT_FALSE(mw.setup_open());

    QSignalSpy tidy(&mw, &MainWindowModel::tidy_layout);
    mw.set_arrangement_open(true);
    f.settle();
    EXPECT_EQ(f.find("arrangement_title")->property("text").toString(), QStringLiteral("Arrangement"));
    f.click(f.find("arrangement_tidy"));
    EXPECT_EQ(tidy.count(), 1);
    // Auto-arrange only raises its signal and leaves the page open, so Done can still be clicked
    // here.
    f.click(f.find("arrangement_done"));
    EXPECT_FALSE(mw.arrangement_open());

    // Device settings: Open Arrangement swaps the pages; Forget raises the callback and leaves.
    QSignalSpy forget(&mw, &MainWindowModel::forget_device);
    mw.set_device_settings_row_flag(true);  // Forget is offered for a trusted computer only
    mw.set_device_settings_id(QStringLiteral("6b1334b2-2dd8-525a-8dea-19408a89874b"));
    mw.set_device_settings_open(true);
    f.settle();
    f.click(f.find("open_arrangement"));
    EXPECT_FALSE(mw.device_settings_open());
    EXPECT_TRUE(mw.arrangement_open());
    // Open Arrangement has left the device settings, so the pages are put back by hand before
    // Forget can be reached.
    mw.set_arrangement_open(false);
    mw.set_device_settings_open(true);
    f.settle();
    f.click(f.find("forget_device"));
    ASSERT_EQ(forget.count(), 1);
    // The id set before the page was opened comes back unchanged, which is how the receiver knows
    // which device to forget.
    EXPECT_EQ(forget.at(0).at(0).toString(), QStringLiteral("6b1334b2-2dd8-525a-8dea-19408a89874b"));
    EXPECT_FALSE(mw.device_settings_open());
}

TEST(MainWindowLook, DeviceSettingsSlidersAreLinkedBothWaysAndSendNothingUntilDone) {
    UiFixture f;
    ASSERT_NE(f.open(), nullptr);
    auto& mw = f.mw();
    (void)f.commands();
    QSignalSpy sent(&mw, &MainWindowModel::device_settings_changed);
    mw.set_device_settings_id(QStringLiteral("id"));
    mw.set_device_settings_open(true);
    f.settle();
    auto* pointer = f.find("pointer_speed_slider");
    auto* boost = f.find("fast_move_slider");
    ASSERT_TRUE(pointer && boost);
    EXPECT_DOUBLE_EQ(pointer->property("value").toDouble(), 1.5);
    EXPECT_DOUBLE_EQ(pointer->width(), 160);

    // The bridge writes the root property: the open slider follows at once.
    mw.set_device_pointer_speed(3.25);
    EXPECT_DOUBLE_EQ(pointer->property("value").toDouble(), 3.25);

    // Dragging the second slider to its end.
    const QPointF from = boost->mapToScene(QPointF(boost->width() * (3.0 - 1) / 5, boost->height() / 2));
    const QPointF to = boost->mapToScene(QPointF(boost->width() + 12, boost->height() / 2));  // past its end
    QTest::mousePress(&f.window(), Qt::LeftButton, Qt::NoModifier, from.toPoint());
    // The pointer travels in ten equal steps, and the last one lands on the end point. Dividing by
    // 10.0 matters: whole-number division would give 0 for the first nine.
    for (int i = 1; i <= 10; ++i)
        QTest::mouseMove(&f.window(), (from + (to - from) * (i / 10.0)).toPoint());
    QTest::mouseRelease(&f.window(), Qt::LeftButton, Qt::NoModifier, to.toPoint());
    f.settle();
    // The drag ended 12 beyond the slider, so exactly 6.0 also shows that the value stops at the
    // top of the range.
    EXPECT_DOUBLE_EQ(mw.device_fast_move_boost(), 6.0);
    // Dragging changes the model's property alone. Neither the signal nor a command goes out until
    // the page is left, so intermediate values are not sent.
    EXPECT_EQ(sent.count(), 0);
    EXPECT_TRUE(f.commands().empty());

    f.click(f.find("header_button"));
    ASSERT_EQ(sent.count(), 1);
    // Argument 0 is the device id, 1 the pointer speed and 2 the fast move boost. The speed was
    // written by code and the boost by dragging, so both ways in reach the same signal.
    EXPECT_DOUBLE_EQ(sent.at(0).at(1).toDouble(), 3.25);
    EXPECT_DOUBLE_EQ(sent.at(0).at(2).toDouble(), 6.0);
    EXPECT_FALSE(mw.device_settings_open());
    // The values outlive the page.
    EXPECT_DOUBLE_EQ(mw.device_fast_move_boost(), 6.0);
}

}  // namespace
}  // namespace quillomare::exe::testing::main_window_look_test

namespace quillomare::exe::testing::main_window_look_test {
namespace {

TEST(MainWindowLook, TypeScaleAndCornerRadii) {
    UiFixture f;
    ASSERT_NE(f.open(), nullptr);
    auto& mw = f.mw();
    // Everything is shown together so that a single table can cover it. Nothing is clicked in this
    // test, so it does not matter that the trust prompt lies over the rest.
    mw.set_hint_text(QStringLiteral("hint"));
    mw.set_extending_peer(QStringLiteral("Laptop"));
    mw.set_controlled_peer(QStringLiteral("Laptop"));
    mw.set_input_locked(true);
    mw.set_crash_card_visible(true);
    mw.set_notice_visible(true);
    mw.set_trust_prompt_visible(true);
    f.settle();
    struct Type {
        const char* item;
        int pixel_size;
        bool bold;
    };
    // ASSERT returns from the function it stands in, here the lambda. A missing item therefore
    // ends its own table, and the test goes on with the checks after it.
    auto check = [&f](const std::vector<Type>& table) {
        for (const auto& t : table) {
            SCOPED_TRACE(t.item);
            auto* item = f.find(t.item);
            ASSERT_NE(item, nullptr);
            const QFont font = item->property("font").value<QFont>();
            // pixelSize() is -1 for a font set in points, so this also fails when a text gives its
            // size in the wrong unit. bold() is true for weights above medium, so a semi-bold
            // title passes.
            EXPECT_EQ(font.pixelSize(), t.pixel_size);
            EXPECT_EQ(font.bold(), t.bold);
        }
    };
    check({{"header_title", 20, true},      {"hint_text", 12, false},        {"extend_title", 13, true},
           {"extend_detail", 11, false},    {"edge_title", 13, true},        {"edge_detail", 11, false},
           {"lock_title", 13, true},        {"lock_detail", 11, false},      {"crash_title", 13, true},
           {"crash_detail", 11, false},     {"crash_send", 11, true},        {"crash_dismiss", 11, false},
           {"notice_card_title", 13, true}, {"notice_card_dismiss", 11, false}, {"trust_title", 16, true},
           {"trust_name", 14, false},       {"trust_code", 13, false},       {"trust_note", 11, false},
           {"devices_heading", 11, false}});
    // This is the family asked for, not the font the system found for it, so the check does not
    // depend on which fonts are installed.
    EXPECT_EQ(f.find("trust_code")->property("font").value<QFont>().family(), QStringLiteral("monospace"));
    EXPECT_DOUBLE_EQ(f.find("devices_heading")->property("font").value<QFont>().letterSpacing(), 0.5);
    // The link has the same amber that tints the crash card, there laid on at 0.15.
    EXPECT_EQ(f.find("crash_send")->property("color").value<QColor>(), QColor(0xF5, 0x9E, 0x0B));

    for (const char* card : {"HintCard", "ExtendStrip", "EdgeHint", "InputLockBanner", "CrashCard", "NoticeCard"})
        EXPECT_DOUBLE_EQ(loaded(f, card)->property("radius").toDouble(), 10) << card;
    EXPECT_DOUBLE_EQ(f.find("trust_box")->property("radius").toDouble(), 12);
    // Alpha may be rounded to 8 bits: 0.65 * 255 = 165.75 becomes 166, which reads back as 0.651.
    // Such rounding is off by at most 0.002, so 0.003 allows it and still tells neighbouring
    // hundredths apart.
    EXPECT_NEAR(f.find("trust_backdrop")->property("color").value<QColor>().alphaF(), 0.65, 0.003);

    mw.set_trust_prompt_visible(false);
    // The notice stays visible while its style changes, so the banner has to replace the card in
    // place, and later the modal the banner.
    mw.set_notice_style(QStringLiteral("banner"));
    f.settle();
    EXPECT_DOUBLE_EQ(loaded(f, "NoticeBanner")->property("radius").toDouble(), 8);
    check({{"notice_banner_text", 11, false}});
    mw.set_notice_style(QStringLiteral("modal"));
    f.settle();
    check({{"notice_modal_title", 16, true}});
    EXPECT_DOUBLE_EQ(f.find("notice_box")->property("radius").toDouble(), 12);
    // In QML, border is a group of properties held by an object of its own, so the width is read
    // in two steps.
    EXPECT_EQ(f.find("notice_box")->property("border").value<QObject*>()->property("width").toInt(), 2);
    EXPECT_NEAR(f.find("notice_backdrop")->property("color").value<QColor>().alphaF(), 0.75, 0.003);

    mw.set_notice_visible(false);
    // The arrangement's titles are looked up only after its page is opened; they are not part of
    // the devices page checked above.
    mw.set_arrangement_open(true);
    f.settle();
    check({{"arrangement_title", 17, true}, {"arrangement_subtitle", 11, false}});
}

}  // namespace
}  // namespace quillomare::exe::testing::main_window_look_test

// The trust prompt: a second pairing request waits behind the one on screen, a click just
// after the prompt changed does not count, and the card's place in the window.

#include "ui_fixture.h"

#include "exe/ui_pump.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>

namespace quillomare::exe::testing::trust_prompt_test {
namespace {

using namespace std::chrono_literals;
namespace ui_msg = app::core::lifecycle::ui;
namespace cmd = app::core::command;

core::Uuid uuid(std::uint8_t b) {
    core::Uuid u;
    u.bytes.fill(b);
    return u;
}
QString id_text(std::uint8_t b) { return QString::fromStdString(uuid(b).to_string()); }

ui_msg::PairingPrompt prompt(std::uint8_t id, std::string name, std::string code) {
    ui_msg::PairingPrompt p;
    p.device.uuid = uuid(id);
    p.device.name = std::move(name);
    p.code = std::move(code);
    return p;
}

struct Prompted {
    UiFixture fx;
    ui_pump::ApplyContext ctx{*fx.cells, {}, fx.sender};
    explicit Prompted(QSize size = {}, core::Theme theme = core::Theme::System) {
        fx.config.theme = theme;
        EXPECT_NE(fx.open(size), nullptr);
        (void)fx.commands();
    }
    void apply(ui_pump::UiMessage m) {
        ui_pump::apply_message(std::move(m), ctx);
        fx.settle();
    }
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (auto& c : fx.commands()) out.push_back(cmd::debug_text(c));
        return out;
    }
    ui::MainWindowModel& mw() { return fx.mw(); }
    void shows(std::uint8_t id, const char* name, const char* code) {
        EXPECT_TRUE(mw().trust_prompt_visible());
        EXPECT_EQ(mw().trust_prompt_device_id(), id_text(id));
        EXPECT_EQ(fx.find("trust_name")->property("text").toString(), QString("It calls itself “") + name + "”");
        EXPECT_EQ(fx.find("trust_code")->property("text").toString(), code);
    }
};

TEST(TrustPrompt, ASecondRequestWaitsAndAClickRightAfterAChangeDoesNotCount) {
    Prompted p;
    p.apply(prompt(2, "Alpha", "aaaa-0001"));
    p.shows(2, "Alpha", "aaaa-0001");

    // Too soon after it appeared: the click does nothing.
    p.fx.click(p.fx.find("trust_accept"));
    p.fx.timers.advance(499ms);
    p.fx.click(p.fx.find("trust_accept"));
    EXPECT_TRUE(p.sent().empty());
    p.shows(2, "Alpha", "aaaa-0001");
    p.fx.timers.advance(1ms);
    EXPECT_TRUE(p.mw().trust_prompt_armed());

    // Another computer's request, just before the click: held, the screen unchanged and
    // the click still trusts the computer whose code was shown.
    p.apply(prompt(3, "Bravo", "bbbb-0002"));
    p.apply(prompt(4, "Charlie", "cccc-0003"));
    p.shows(2, "Alpha", "aaaa-0001");
    EXPECT_TRUE(p.mw().trust_prompt_armed());
    p.fx.click(p.fx.find("trust_accept"));
    EXPECT_EQ(p.sent(), (std::vector<std::string>{"TrustDevice(" + uuid(2).to_string() + ", true)"}));

    // Then the oldest waiting one comes up, itself guarded for a moment.
    p.shows(3, "Bravo", "bbbb-0002");
    p.fx.click(p.fx.find("trust_reject"));
    EXPECT_TRUE(p.sent().empty());
    // The same computer with a new code: the guard starts again.
    p.fx.timers.advance(400ms);
    p.apply(prompt(3, "Bravo", "bbbb-0009"));
    p.fx.timers.advance(400ms);
    p.fx.click(p.fx.find("trust_reject"));
    EXPECT_TRUE(p.sent().empty());
    p.fx.timers.advance(100ms);
    p.fx.click(p.fx.find("trust_reject"));
    EXPECT_EQ(p.sent(), (std::vector<std::string>{"TrustDevice(" + uuid(3).to_string() + ", false)"}));

    // A waiting request settled by the core goes; the shown one settled hides the prompt.
    p.shows(4, "Charlie", "cccc-0003");
    p.apply(prompt(5, "Delta", "dddd-0004"));
    p.apply(ui_msg::PairingResolved{uuid(5)});
    p.shows(4, "Charlie", "cccc-0003");
    p.apply(ui_msg::PairingResolved{uuid(4)});
    EXPECT_FALSE(p.mw().trust_prompt_visible());
    EXPECT_FALSE(p.fx.find("TrustPrompt")->property("active").toBool());
    EXPECT_TRUE(p.sent().empty());
}

TEST(TrustPrompt, TheBackdropDimsTheWindowInBothSchemes) {
    for (auto theme : {core::Theme::Light, core::Theme::Dark}) {
        const bool dark = theme == core::Theme::Dark;
        Prompted p(QSize(560, 820), theme);
        p.apply(prompt(2, "Desk", "0a1b-2c3d-4e5f-6a7b-8c9d-0e1f"));
        const QColor bg = dark ? QColor(0x1C, 0x1C, 0x1C) : QColor(0xFA, 0xFA, 0xFA);
        // An empty spot of the window under the backdrop keeps the background colour; the
        // card's inside is the background too, its border drawn around it.
        const QImage image = p.fx.grab();
        EXPECT_TRUE(colour_near(image.pixelColor(5, 600), bg));
        auto* card = p.fx.find("trust_box");
        EXPECT_TRUE(colour_near(image.pixelColor(card->mapToScene(QPointF(150, 150)).toPoint()), bg));
        p.fx.shot(std::string("trust-prompt-") + (dark ? "dark" : "light"));
    }
}

TEST(TrustPrompt, TheCardIsCentredAndTheDimmedAreaTakesNoClick) {
    Prompted p(QSize(360, 480));
    p.apply(prompt(2, "Conference room projector on the third floor, east wing", "0a1b-2c3d-4e5f-6a7b-8c9d-0e1f"));
    auto* card = p.fx.find("trust_box");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->position(), QPointF(30, 120));
    EXPECT_EQ(card->size(), QSizeF(300, 240));
    // A long name wraps inside the 260 px column; the buttons stay at the card's bottom edge.
    auto* name = p.fx.find("trust_name");
    auto* buttons = p.fx.find("trust_buttons");
    EXPECT_EQ(name->width(), 260);
    EXPECT_GT(name->property("lineCount").toInt(), 1);
    EXPECT_DOUBLE_EQ(buttons->mapToItem(card, QPointF(0, buttons->height())).y(), 220);
    // 64 characters without spaces need more lines than the card has room for: the card
    // grows, still centred, and the buttons keep their 20 px from its bottom edge.
    p.apply(prompt(2, std::string(64, 'W'), "0a1b-2c3d-4e5f-6a7b-8c9d-0e1f"));
    EXPECT_GT(card->height(), 240);
    EXPECT_DOUBLE_EQ(card->y(), std::round((480 - card->height()) / 2));
    EXPECT_DOUBLE_EQ(buttons->mapToItem(card, QPointF(0, buttons->height())).y(), card->height() - 20);
    p.fx.shot("trust-prompt-narrow");

    // The header's button lies under the dimmed area: a click there reaches nothing.
    auto* header_button = p.fx.find("header_button");
    p.fx.click(header_button);
    EXPECT_FALSE(p.mw().settings_open());
    EXPECT_TRUE(p.mw().trust_prompt_visible());

    p.apply(prompt(2, "Desk", "0a1b-2c3d-4e5f-6a7b-8c9d-0e1f"));
    p.fx.window().resize(900, 700);
    p.fx.settle();
    EXPECT_EQ(card->position(), QPointF(300, 230));
    EXPECT_EQ(p.fx.find("trust_backdrop")->size(), QSizeF(900, 700));
}

}  // namespace
}  // namespace quillomare::exe::testing::trust_prompt_test

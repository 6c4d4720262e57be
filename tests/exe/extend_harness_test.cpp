// Extend from the windows: two real cores over loopback, paired through their windows, with
// stub host and receiver tasks holding the real video connection. The device row's "Extend"
// and "Stop display" button and the Ctrl+Alt+M chord each start and stop the session, and the
// row follows it. On the receiving end the display window opens with the session as a pill,
// shows the pictures put into the frame slot with the readout and the remote cursor, and Esc
// or its Cancel button stop the session.

#include "app/config_store.h"  // first: it names quillomare::core as core::

// The core's headers before Qt's, whose keyword macros they would trip on.
#include "app/harness/extend_pair.h"
#include "app/harness/extend_stubs.h"
#include "core/log.h"
#include "exe/receiver_stats.h"
#include "exe/receiver_window.h"

#include "ui_computer.h"
#include "exe/ui/models/display_window_model.h"

#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>

namespace quillomare::exe::testing::extend_harness_test {
namespace {

using quillomare::testing::Harness;
using quillomare::testing::StubVideo;
namespace cmd = app::core::command::cmd;
namespace ui_msg = app::core::lifecycle::ui;
namespace ce = platform::input::capture_event;
namespace hk = platform::input::hotkey_action;

constexpr std::string_view session_target = "quillomare_app::core::extend_session";

struct ExtendWindows {
    Harness h;
    std::shared_ptr<StubVideo> host_video = StubVideo::make();
    std::shared_ptr<StubVideo> recv_video = StubVideo::make();
    // The receiver takes the session port on a loopback address of its own: the host dials
    // the video connection at the session's address with that port.
    std::string b_ip = quillomare::testing::own_loopback();
    Computer a{h, "alpha", [this](quillomare::testing::CoreOptions& o) { o.video_tasks = host_video->tasks(); }};
    Computer b{h, "beta", [this](quillomare::testing::CoreOptions& o) {
                   o.video_tasks = recv_video->tasks();
                   o.listen_address = asio::ip::make_address_v4(b_ip);
                   o.first_port = 41420;
                   o.port_end = 41421;
               }};

    ExtendWindows() {
        a.fx.config.device_name = "alpha";
        b.fx.config.device_name = "beta";
        EXPECT_NE(a.fx.open(), nullptr);
        EXPECT_NE(b.fx.open(), nullptr);
        for (auto* c : {&a, &b}) c->core.commands.send(cmd::SetExtendCapable{true});
        pair();
    }

    // a hears b where b listens, connects from its row, and both trust.
    void pair() {
        net::discovery::DiscoveryEvent e;
        e.name = "beta";
        e.os = "linux";
        e.version = "0.1.0";
        e.uuid = b.core.uuid();
        e.session_port = b.core.listener_port();
        e.address = asio::ip::make_address(b_ip);
        ASSERT_TRUE(a.core.discovery.send_blocking(e));
        ASSERT_TRUE(wait_until([&] { return a.row_is(b.core.uuid(), "discovered"); }));
        a.fx.settle();
        a.fx.click_shown(a.fx.find_in(row(), "device_connect_button"));
        ASSERT_TRUE(wait_until([&] { return a.fx.mw().trust_prompt_visible() && b.fx.mw().trust_prompt_visible(); }));
        a.fx.timers.advance(std::chrono::seconds(1));
        b.fx.timers.advance(std::chrono::seconds(1));
        a.fx.click(a.fx.find("trust_accept"));
        b.fx.click(b.fx.find("trust_accept"));
        ASSERT_TRUE(wait_until([&] { return a.row_is(b.core.uuid(), "connected") && b.row_is(a.core.uuid(), "connected"); }));
    }

    QQuickItem* row() const { return a.fx.device_row(QString::fromStdString(b.core.uuid().to_string())); }
    // a's button for b, once the core offers Extend.
    QQuickItem* button() const {
        auto* r = row();
        return r ? a.fx.find_in(r, "device_extend_button") : nullptr;
    }
    bool button_reads(const char* text) const {
        auto* x = button();
        return x && x->isVisible() && x->property("text").toString() == QString::fromUtf8(text);
    }
    bool extending() const {
        auto r = a.row_of(b.core.uuid());
        return r && r->value("extending").toBool();
    }
    // Both sides' tasks hold the video connection: the session runs.
    bool streaming(std::size_t sessions) const {
        return host_video->started() == sessions && recv_video->started() == sessions && host_video->running() == 1 &&
               recv_video->running() == 1;
    }
    bool stopped(std::size_t sessions) const {
        return host_video->started() == sessions && host_video->running() == 0 && recv_video->running() == 0;
    }
    void chord() const { a.core.record().capture->emit(ce::Chord{hk::ToggleExtend{}}); }
};

TEST(ExtendFromTheWindow, TheRowButtonAndTheChordStartAndStopTheSession) {
    core::log::Capture logs;
    ExtendWindows x;
    ASSERT_TRUE(wait_until([&] { return x.button_reads("Extend"); })) << "the row offers Extend";
    EXPECT_FALSE(x.extending());
    x.a.fx.shot("extend-harness-offered");

    // The row's button: "Extend" starts the session, and the row then offers to stop it.
    x.a.fx.click_shown(x.button());
    ASSERT_TRUE(wait_until([&] { return x.streaming(1); }));
    ASSERT_TRUE(x.host_video->started_at(0).host);
    EXPECT_EQ(x.host_video->started_at(0).host->peer, x.b.core.uuid());
    ASSERT_TRUE(wait_until([&] { return x.button_reads("Stop display") && x.extending(); }));
    x.a.fx.shot("extend-harness-extending");
    x.a.fx.click_shown(x.button());
    ASSERT_TRUE(wait_until([&] { return x.stopped(1); }));
    ASSERT_TRUE(wait_until([&] { return x.button_reads("Extend") && !x.extending(); }));

    // Ctrl+Alt+M, as the hooks hand the chord to the core: the same start and stop.
    x.chord();
    ASSERT_TRUE(wait_until([&] { return x.streaming(2); }));
    EXPECT_TRUE(logs.contains(session_target,
                              "extend chord — starting an extend session target=" + x.b.core.uuid().to_string()));
    ASSERT_TRUE(wait_until([&] { return x.button_reads("Stop display"); }));
    x.chord();
    ASSERT_TRUE(wait_until([&] { return x.stopped(2); }));
    EXPECT_TRUE(logs.contains(session_target, "extend chord — stopping the session peer=" + x.b.core.uuid().to_string()));
    ASSERT_TRUE(wait_until([&] { return x.button_reads("Extend"); }));

    // The chord's session is stopped from the row as well, and the row's from the chord.
    x.chord();
    ASSERT_TRUE(wait_until([&] { return x.streaming(3) && x.button_reads("Stop display"); }));
    x.a.fx.click_shown(x.button());
    ASSERT_TRUE(wait_until([&] { return x.stopped(3) && x.button_reads("Extend"); }));
    x.a.fx.click_shown(x.button());
    ASSERT_TRUE(wait_until([&] { return x.streaming(4) && x.button_reads("Stop display"); }));
    x.chord();
    ASSERT_TRUE(wait_until([&] { return x.stopped(4) && x.button_reads("Extend"); }));
}


// The receiving end's window, as `b` shows it.
struct ReceiverView {
    Computer& c;
    receiver::Receiver& r() const { return c.fx.cells->receiver(); }
    QQuickWindow* window() const { return r().window(); }
    ui::DisplayWindowModel* dw() const { return r().model(); }
    QQuickItem* item(const char* name) const {
        auto* w = window();
        return w ? w->findChild<QQuickItem*>(QString::fromUtf8(name)) : nullptr;
    }
    bool shows(const char* name) const {
        auto* i = item(name);
        return i && i->isVisible();
    }
    QImage grab() const { return window()->grabWindow(); }
    void shot(const char* name) const {
        if (const char* dir = std::getenv("QM_UI_SHOTS_DIR"))
            grab().save(QString::fromUtf8(dir) + "/" + QString::fromUtf8(name) + ".png");
    }
    void apply(ui_pump::UiMessage m) const { ui_pump::apply_message(std::move(m), c.ctx); }
};

// A picture of `w` x `h`, red on the left half and blue on the right.
platform::video::DecodedFrame halves(std::uint32_t w, std::uint32_t h) {
    platform::video::DecodedFrame f;
    f.width = w;
    f.height = h;
    f.rgba.resize(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &f.rgba[(std::size_t(y) * w + x) * 4];
            p[0] = x < w / 2 ? 220 : 20;
            p[1] = 30;
            p[2] = x < w / 2 ? 20 : 200;
            p[3] = 255;
        }
    return f;
}

TEST(ExtendFromTheWindow, TheReceiverShowsThePillThenThePictureAndEscStopsTheSession) {
    ExtendWindows x;
    ReceiverView view{x.b};
    ASSERT_TRUE(wait_until([&] { return x.button_reads("Extend"); }));
    ASSERT_TRUE(receiver::stats_overlay());

    // The pill's Cancel button stops the session before any picture.
    x.a.fx.click_shown(x.button());
    ASSERT_TRUE(wait_until([&] { return x.streaming(1) && view.window() && view.window()->isVisible(); }));
    EXPECT_TRUE(view.dw()->waiting());
    EXPECT_EQ(view.window()->size(), QSize(receiver::pill_width, receiver::pill_height));
    EXPECT_EQ(view.dw()->peer_name(), QStringLiteral("alpha"));
    ASSERT_TRUE(wait_until([&] { return view.dw()->status_text().contains(QStringLiteral("alpha")); }));
    EXPECT_TRUE(view.shows("display_status_card"));
    EXPECT_FALSE(view.shows("display_readout")) << "no readout over the pill";
    view.shot("receiver-pill");
    auto* cancel = view.item("display_cancel");
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(view.window(), Qt::LeftButton, Qt::NoModifier,
                      cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2)).toPoint());
    ASSERT_TRUE(wait_until([&] { return view.window() == nullptr; }));
    ASSERT_TRUE(wait_until([&] { return x.stopped(1); }));
    ASSERT_TRUE(wait_until([&] { return x.button_reads("Extend"); }));

    // A second session: the picture from the frame slot fills the screen.
    x.a.fx.click_shown(x.button());
    ASSERT_TRUE(wait_until([&] { return x.streaming(2) && view.window() && view.window()->isVisible(); }));
    auto slot = view.r().slot();
    const auto opening = slot->enable();
    app::extend::frame_slot::SinkState sink;
    slot->publish(sink, halves(64, 48));
    ASSERT_TRUE(wait_until([&] { return view.r().frame_count() == 1 && !view.dw()->waiting(); }));
    EXPECT_EQ(view.window()->visibility(), QWindow::FullScreen);
    ASSERT_TRUE(wait_until([&] { return view.window()->geometry() == view.window()->screen()->geometry(); }));
    const QSize screen = view.window()->size();
    ASSERT_TRUE(screen.width() > 100 && screen.height() > 100);
    QImage picture = view.grab();
    const double dpr = picture.devicePixelRatio();
    auto at = [&](const QImage& img, double fx, double fy) {
        return img.pixelColor(int(fx * screen.width() * dpr), int(fy * screen.height() * dpr));
    };
    EXPECT_TRUE(colour_near(at(picture, 0.25, 0.75), QColor(220, 30, 20), 6));
    EXPECT_TRUE(colour_near(at(picture, 0.75, 0.75), QColor(20, 30, 200), 6));
    EXPECT_FALSE(view.shows("display_status_card"));
    // Before any statistics the readout names the host.
    EXPECT_EQ(view.item("display_readout_text")->property("text").toString(),
              QStringLiteral("Showing alpha's display — Esc to exit"));
    EXPECT_TRUE(view.shows("display_readout"));

    ui_msg::ReceiverStats stats;
    stats.fps = 59.94;
    stats.mbps = 8.26;
    stats.dropped = 3;
    stats.lat_ms = 12;
    stats.rep_per_s = 2.5;
    view.apply(ui_pump::UiMessage{stats});
    EXPECT_EQ(view.dw()->readout_text(),
              QStringLiteral("Showing alpha's display — 59.9 fps · 8.3 Mbps · 3 dropped · lat 12 ms · rep 2.5/s — Esc "
                             "to exit"));
    view.shot("receiver-picture-readout");

    // The remote cursor: a green 8 x 8 sprite with its hot spot in the middle, placed in
    // picture pixels; a newer picture replaces the old one.
    auto sprite = std::make_shared<std::vector<std::uint8_t>>(8 * 8 * 4);
    for (std::size_t i = 0; i < sprite->size(); i += 4) {
        (*sprite)[i + 1] = 230;
        (*sprite)[i + 3] = 255;
    }
    view.apply(ui_pump::UiMessage{ui_msg::ReceiverCursorImage{sprite, 8, 8, 4.0f, 4.0f}});
    view.apply(ui_pump::UiMessage{ui_msg::ReceiverCursor{16.0f, 36.0f}});
    ASSERT_TRUE(view.dw()->cursor_visible());
    EXPECT_DOUBLE_EQ(view.dw()->cursor_x(), (16.0 - 4.0) * screen.width() / 64.0);
    EXPECT_DOUBLE_EQ(view.dw()->cursor_height(), 8.0 * screen.height() / 48.0);
    EXPECT_TRUE(colour_near(at(view.grab(), 16.0 / 64, 36.0 / 48), QColor(0, 230, 0), 6));
    view.apply(ui_pump::UiMessage{ui_msg::ReceiverCursor{48.0f, 12.0f}});
    QImage moved = view.grab();
    EXPECT_TRUE(colour_near(at(moved, 48.0 / 64, 12.0 / 48), QColor(0, 230, 0), 6));
    EXPECT_TRUE(colour_near(at(moved, 16.0 / 64, 36.0 / 48), QColor(220, 30, 20), 6)) << "the marker left";
    view.shot("receiver-cursor");
    view.apply(ui_pump::UiMessage{ui_msg::ReceiverCursor{-1.0f, -1.0f}});
    EXPECT_FALSE(view.dw()->cursor_visible());
    EXPECT_TRUE(colour_near(at(view.grab(), 48.0 / 64, 12.0 / 48), QColor(20, 30, 200), 6));

    auto swapped = halves(32, 32);
    for (std::size_t i = 0; i < swapped.rgba.size(); i += 4) std::swap(swapped.rgba[i], swapped.rgba[i + 2]);
    slot->publish(sink, std::move(swapped));
    ASSERT_TRUE(wait_until([&] { return view.r().frame_count() == 2; }));
    EXPECT_TRUE(colour_near(at(view.grab(), 0.25, 0.75), QColor(20, 30, 220), 6));

    // Esc closes the window and asks the core to stop; the host's task ends.
    view.window()->requestActivate();
    QTest::keyClick(view.window(), Qt::Key_Escape);
    ASSERT_TRUE(wait_until([&] { return view.window() == nullptr && x.stopped(2); }));
    ASSERT_TRUE(wait_until([&] { return x.button_reads("Extend") && !x.extending(); }));
    slot->disable_and_clear(opening);
}

}  // namespace
}  // namespace quillomare::exe::testing::extend_harness_test

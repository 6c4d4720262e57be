// Extend from the windows: two real cores over loopback, paired through their windows, with
// stub host and receiver tasks holding the real video connection. The device row's "Extend"
// and "Stop display" button and the Ctrl+Alt+M chord each start and stop the session, and the
// row follows it.

#include "app/config_store.h"  // first: it names quillomare::core as core::

// The core's headers before Qt's, whose keyword macros they would trip on.
#include "app/harness/extend_pair.h"
#include "app/harness/extend_stubs.h"
#include "core/log.h"

#include "ui_computer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quillomare::exe::testing::extend_harness_test {
namespace {

using quillomare::testing::Harness;
using quillomare::testing::StubVideo;
namespace cmd = app::core::command::cmd;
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

}  // namespace
}  // namespace quillomare::exe::testing::extend_harness_test

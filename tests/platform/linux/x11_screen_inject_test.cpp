// Screens, the key table and injection against a private Xvfb, observed by a second
// connection (XI2 raw events, XQueryPointer).

#include <gtest/gtest.h>  // before X11: its None macro breaks gtest

#include "platform/linux/inject.h"
#include "platform/linux/screen.h"
#include "platform/linux/x11_keymap.h"
#include "x_user.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>


#include <atomic>

namespace {

namespace lx = quillomare::platform::linux;
namespace pi = quillomare::platform::input;
using quillomare::testing::XUser;
using quillomare::testing::Xvfb;
using Raw = XUser::Raw;
using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ManualClock {
    std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
    lx::MonoClock fn() const {
        auto p = ns;
        return [p] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(p->load())); };
    }
    void advance(std::chrono::milliseconds d) { *ns += std::chrono::nanoseconds(d).count(); }
};

void set_monitor(Display* d, const char* name, int x, int y, int w, int h, bool with_output) {
    Window root = DefaultRootWindow(d);
    XRRMonitorInfo* m = XRRAllocateMonitor(d, with_output ? 1 : 0);
    m->name = XInternAtom(d, name, False);
    m->x = x, m->y = y, m->width = w, m->height = h, m->mwidth = w / 4, m->mheight = h / 4;
    if (with_output) {
        XRRScreenResources* res = XRRGetScreenResources(d, root);
        m->outputs[0] = res->outputs[0];
        XRRFreeScreenResources(res);
    }
    XRRSetMonitor(d, root, m);
    XFree(m);
    XSync(d, False);
}

class X11Screens : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = Xvfb::start("3200x1280x24").release(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "Xvfb is not installed";
        user_ = std::make_unique<XUser>(server_->display());
        ASSERT_NE(user_->d, nullptr);
    }
    static Xvfb* server_;
    std::unique_ptr<XUser> user_;
};
Xvfb* X11Screens::server_ = nullptr;

TEST_F(X11Screens, MonitorsAreReadOnceEveryTwoSeconds) {
    ManualClock clock;
    auto screens = lx::ScreenSource::open(server_->display(), clock.fn());
    ASSERT_TRUE(screens) << screens.error().to_string();
    auto& s = **screens;
    auto first = s.screen_rects();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (std::vector<pi::ScreenRect>{{0, 0, 3200, 1280}}));
    EXPECT_EQ(s.desktop(), (pi::ScreenRect{0, 0, 3200, 1280}));

    // Monitor edits make no RandR event: only the cache's lifetime picks them up.
    set_monitor(user_->d, "M1", 0, 200, 1920, 1080, true);
    set_monitor(user_->d, "M2", 1920, 0, 1280, 1024, false);
    clock.advance(1000ms);
    EXPECT_EQ(s.screen_rects(), first);
    EXPECT_EQ(s.monitor_reads(), 1u);
    clock.advance(1500ms);
    auto later = s.screen_rects();
    ASSERT_TRUE(later);
    EXPECT_EQ(s.monitor_reads(), 2u);
    EXPECT_EQ(*later, (std::vector<pi::ScreenRect>{{0, 200, 1920, 1080}, {1920, 0, 1280, 1024}}));
    EXPECT_EQ(lx::park_point(*s.desktop(), *later), (pi::Point{960, 740}));

    XRRDeleteMonitor(user_->d, user_->root(), XInternAtom(user_->d, "M1", False));
    XRRDeleteMonitor(user_->d, user_->root(), XInternAtom(user_->d, "M2", False));
    XSync(user_->d, False);
}

TEST_F(X11Screens, CursorAndPrimaryMode) {
    auto screens = lx::ScreenSource::open(server_->display());
    ASSERT_TRUE(screens);
    user_->warp(500, 400);
    EXPECT_EQ((*screens)->cursor_pos(), (pi::Point{500, 400}));
    EXPECT_FALSE((*screens)->left_button_down());
    user_->button(1, true);
    EXPECT_TRUE((*screens)->left_button_down());
    user_->button(1, false);

    auto mode = (*screens)->primary_mode();
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->width_px, 3200u);
    EXPECT_EQ(mode->height_px, 1280u);
    EXPECT_EQ(mode->refresh_mhz, 60000u);  // Xvfb reports no clock
    EXPECT_EQ(mode->scale_milli, 1000u);

    std::string res = "Xft.dpi:\t144\n";
    XChangeProperty(user_->d, user_->root(), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(res.data()), static_cast<int>(res.size()));
    XSync(user_->d, False);
    EXPECT_EQ((*screens)->primary_mode()->scale_milli, 1500u);
    XDeleteProperty(user_->d, user_->root(), XA_RESOURCE_MANAGER);
    XSync(user_->d, False);
}

TEST(X11ScreensOpen, AnUnopenableDisplayIsAnError) {
    auto s = lx::ScreenSource::open(":4097.0");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().to_string(), "platform api error: cannot open X display ':4097.0'");
}

// ------------------------------------------------------------------ key table

class X11Keys : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = Xvfb::start();
        if (!server_) GTEST_SKIP() << "Xvfb is not installed";
        user_ = std::make_unique<XUser>(server_->display());
        ASSERT_NE(user_->d, nullptr);
    }
    std::unique_ptr<Xvfb> server_;
    std::unique_ptr<XUser> user_;
};

TEST_F(X11Keys, EveryUsageRoundTripsThroughTheLiveKeymap) {
    for (const char* layout : {"us", "fr"}) {
        ASSERT_TRUE(quillomare::testing::set_layout(server_->display(), layout));
        auto km = lx::Keymap::load(user_->d);
        ASSERT_TRUE(km) << km.error();
        const auto& t = (*km)->table();
        for (const auto& k : lx::key_names()) {
            auto kc = t.keycode(k.usage);
            ASSERT_TRUE(kc) << layout << " usage " << int(k.usage) << " " << k.name;
            EXPECT_EQ(t.usage(*kc), k.usage == 50 ? 49u : k.usage) << layout << " " << k.name;
        }
        // Anchors that catch a shifted table: the same positions under both layouts.
        EXPECT_EQ(t.keycode(4), 38) << layout;
        EXPECT_EQ(t.keycode(88), 104) << layout;
        EXPECT_EQ(t.keycode(100), 94) << layout;
        EXPECT_EQ(t.keycode(230), 108) << layout;
        EXPECT_EQ(t.keycode(227), 133) << layout;
        EXPECT_EQ((*km)->alt_mask(), unsigned(Mod1Mask)) << layout;
        EXPECT_EQ((*km)->level3_mask(), unsigned(Mod5Mask)) << layout;
    }
}

TEST_F(X11Keys, TextOfAPressFollowsTheLayout) {
    auto km = lx::Keymap::load(user_->d);
    ASSERT_TRUE(km);
    EXPECT_EQ((*km)->text(38, 0), "a");
    EXPECT_EQ((*km)->text(38, ShiftMask), "A");
    EXPECT_EQ((*km)->text(38, LockMask), "A");
    EXPECT_EQ((*km)->text(38, ControlMask), std::nullopt);
    EXPECT_EQ((*km)->text(38, Mod4Mask), std::nullopt);
    EXPECT_EQ((*km)->text(36, 0), std::nullopt);  // Return is a control character
    EXPECT_EQ((*km)->text(65, 0), " ");
    EXPECT_EQ((*km)->text(88, Mod2Mask), "2");  // keypad 2 with Num Lock
    EXPECT_EQ((*km)->text(88, 0), std::nullopt);
    ASSERT_TRUE(quillomare::testing::set_layout(server_->display(), "fr"));
    km = lx::Keymap::load(user_->d);
    ASSERT_TRUE(km);
    EXPECT_EQ((*km)->text(38, 0), "q");
    EXPECT_EQ((*km)->text(11, Mod5Mask), "~");  // AltGr+2 types a character, Ctrl or not
    EXPECT_EQ((*km)->text(11, Mod5Mask | ControlMask), "~");
    EXPECT_EQ((*km)->text(11, 0), "é");
}

// ------------------------------------------------------------------ injection

class X11Inject : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = Xvfb::start("3200x1280x24").release();
        if (!server_) return;
        XUser u(server_->display());
        set_monitor(u.d, "M1", 0, 200, 1920, 1080, true);
        set_monitor(u.d, "M2", 1920, 0, 1280, 1024, false);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "Xvfb is not installed";
        user_ = std::make_unique<XUser>(server_->display());
        ASSERT_NE(user_->d, nullptr);
        ASSERT_TRUE(quillomare::testing::set_layout(server_->display(), "us"));
        auto screens = lx::ScreenSource::open(server_->display(), clock_.fn());
        ASSERT_TRUE(screens);
        screens_ = *screens;
        auto inj = lx::Injector::create(server_->display(), screens_, clock_.fn());
        ASSERT_TRUE(inj) << inj.error().to_string();
        inj_ = *inj;
        user_->drop_raws();
    }
    void TearDown() override {
        if (inj_) {
            inj_->release_held();
            inj_->wait_delivered(2s);
        }
    }
    pi::Point delivered_pointer() {
        EXPECT_TRUE(inj_->wait_delivered(2s));
        return user_->pointer();
    }
    static Xvfb* server_;
    ManualClock clock_;
    std::unique_ptr<XUser> user_;
    std::shared_ptr<lx::ScreenSource> screens_;
    std::shared_ptr<lx::Injector> inj_;
};
Xvfb* X11Inject::server_ = nullptr;

TEST_F(X11Inject, MovesLandOnTheNearestMonitor) {
    struct Case {
        pi::Point to, at;
    } cases[] = {{{700, 300}, {700, 300}}, {{100, 50}, {100, 200}}, {{2500, 1250}, {2500, 1023}},
                 {{-40, 9000}, {0, 1279}}, {{1000.7, 600.2}, {1000, 600}}};
    auto done = inj_->pointer_moves_done();
    for (const auto& c : cases) {
        ASSERT_TRUE(inj_->move_to(c.to.x, c.to.y));
        EXPECT_EQ(delivered_pointer(), c.at) << c.to.x << "," << c.to.y;
        EXPECT_EQ(inj_->pointer_moves_done(), ++done) << "each move counted once it reached the server";
    }
    ASSERT_TRUE(inj_->button(quillomare::core::MouseButton::Left, true));
    ASSERT_TRUE(inj_->button(quillomare::core::MouseButton::Left, false));
    ASSERT_TRUE(inj_->wait_delivered(2s));
    EXPECT_EQ(inj_->pointer_moves_done(), done) << "buttons are not moves";
}

// The core plans moves from known_position, so it must be the point move_by starts from.
TEST_F(X11Inject, MoveByAddsUpFromTheLastInjectedPointFor300Ms) {
    clock_.advance(400ms);
    EXPECT_EQ(inj_->known_position(), std::nullopt) << "nothing injected yet";
    ASSERT_TRUE(inj_->move_to(1000, 600));
    delivered_pointer();
    user_->warp(200, 300);  // the real pointer goes elsewhere
    clock_.advance(100ms);
    EXPECT_EQ(inj_->known_position(), (pi::Point{1000, 600}));
    ASSERT_TRUE(inj_->move_by(10, 5));
    EXPECT_EQ(delivered_pointer(), (pi::Point{1010, 605}));
    EXPECT_EQ(inj_->known_position(), (pi::Point{1010, 605}));
    ASSERT_TRUE(inj_->move_by(-5000, 0));  // kept on the monitors, as the pointer is
    EXPECT_EQ(delivered_pointer(), (pi::Point{0, 605}));
    EXPECT_EQ(inj_->known_position(), (pi::Point{0, 605}));
    user_->warp(200, 300);
    clock_.advance(400ms);
    EXPECT_EQ(inj_->known_position(), std::nullopt) << "too old to stand for the pointer";
    ASSERT_TRUE(inj_->move_by(10, 5));  // too old: from the cursor
    EXPECT_EQ(delivered_pointer(), (pi::Point{210, 305}));
}

TEST_F(X11Inject, KeysLandOnTheSamePositionUnderEveryLayout) {
    for (const char* layout : {"us", "fr"}) {
        ASSERT_TRUE(quillomare::testing::set_layout(server_->display(), layout));
        user_->drop_raws();
        ASSERT_TRUE(inj_->key(4, 0, true));
        ASSERT_TRUE(inj_->key(4, 0, false));
        ASSERT_TRUE(inj_->wait_delivered(2s));
        EXPECT_EQ(user_->raws(), (std::vector<Raw>{{XI_RawKeyPress, 38}, {XI_RawKeyRelease, 38}})) << layout;
    }
    // A usage with no key is dropped, not a failure.
    EXPECT_TRUE(inj_->key(102, 0, true));
    ASSERT_TRUE(inj_->wait_delivered(2s));
    EXPECT_TRUE(user_->raws(50ms).empty());
}

TEST_F(X11Inject, TextFollowsALayoutChange) {
    ASSERT_TRUE(quillomare::testing::set_layout(server_->display(), "fr"));
    // The injection thread re-reads the map once the server announces the new one: "q"
    // moves from the AD01 key (24) to the AC01 key (38).
    EXPECT_TRUE(quillomare::testing::eventually(
        [&] {
            user_->drop_raws();
            if (!inj_->text("q") || !inj_->wait_delivered(2s)) return false;
            return user_->raws(50ms) == std::vector<Raw>{{XI_RawKeyPress, 38}, {XI_RawKeyRelease, 38}};
        },
        3s));
}

// Re-reading the map takes many round trips, and on a busy server long enough to let a key
// that is down autorepeat before its release goes out. A layout change announced while the
// injector holds a key is read once the key is up.
TEST_F(X11Inject, ALayoutChangeWhileAKeyIsDownIsReadOnceTheKeyIsUp) {
    auto presses = [&] {
        std::vector<int> out;
        for (const auto& r : user_->raws())
            if (r.type == XI_RawKeyPress && r.detail != 52) out.push_back(r.detail);  // 52: the held Z
        return out;
    };
    ASSERT_TRUE(inj_->key(29, 0, true));  // Z
    ASSERT_TRUE(inj_->wait_delivered(2s));
    ASSERT_TRUE(quillomare::testing::set_layout(server_->display(), "fr"));
    // The injection thread syncs with the server here, and so has the announcement.
    ASSERT_TRUE(inj_->wait_delivered(2s));
    user_->drop_raws();
    ASSERT_TRUE(inj_->text("q"));
    ASSERT_TRUE(inj_->wait_delivered(2s));
    EXPECT_EQ(presses(), std::vector<int>{24}) << "while Z is down the map of before is still in use";

    ASSERT_TRUE(inj_->key(29, 0, false));
    ASSERT_TRUE(inj_->wait_delivered(2s));
    user_->drop_raws();
    ASSERT_TRUE(inj_->text("q"));
    ASSERT_TRUE(inj_->wait_delivered(2s));
    EXPECT_EQ(presses(), std::vector<int>{38}) << "once Z is up the French map is read";
}

TEST_F(X11Inject, ReleaseHeldKeepsADragGoing) {
    ASSERT_TRUE(inj_->button(quillomare::core::MouseButton::Left, true));
    ASSERT_TRUE(inj_->key(225, 0x02, true));
    ASSERT_TRUE(inj_->wait_delivered(2s));
    user_->drop_raws();
    ASSERT_TRUE(inj_->release_held_keep_drag());
    ASSERT_TRUE(inj_->wait_delivered(2s));
    EXPECT_EQ(user_->raws(), (std::vector<Raw>{{XI_RawKeyRelease, 50}}));
    unsigned mask = 0;
    user_->pointer(&mask);
    EXPECT_TRUE(mask & Button1Mask);
    ASSERT_TRUE(inj_->release_held());
    ASSERT_TRUE(inj_->wait_delivered(2s));
    EXPECT_EQ(user_->raws(), (std::vector<Raw>{{XI_RawButtonRelease, 1}}));
    user_->pointer(&mask);
    EXPECT_FALSE(mask & Button1Mask);
}

TEST_F(X11Inject, ScrollSendsWholeCappedNotches) {
    auto presses = [&](int button) {
        int n = 0;
        for (const auto& r : user_->raws()) n += r.type == XI_RawButtonPress && r.detail == button;
        return n;
    };
    ASSERT_TRUE(inj_->scroll(0, 15));
    ASSERT_TRUE(inj_->wait_delivered(2s));
    EXPECT_EQ(presses(4), 1);
    ASSERT_TRUE(inj_->scroll(7.5, 0));
    ASSERT_TRUE(inj_->scroll(7.5, 0));
    ASSERT_TRUE(inj_->wait_delivered(2s));
    EXPECT_EQ(presses(7), 1);
    ASSERT_TRUE(inj_->scroll(0, -1e9));
    ASSERT_TRUE(inj_->wait_delivered(2s));
    EXPECT_EQ(presses(5), 30);
}

TEST_F(X11Inject, TextIsTypedWithTheKeysOfTheLayout) {
    ASSERT_TRUE(inj_->text("aA"));
    ASSERT_TRUE(inj_->wait_delivered(2s));
    EXPECT_EQ(user_->raws(), (std::vector<Raw>{{XI_RawKeyPress, 38},
                                               {XI_RawKeyRelease, 38},
                                               {XI_RawKeyPress, 50},
                                               {XI_RawKeyPress, 38},
                                               {XI_RawKeyRelease, 38},
                                               {XI_RawKeyRelease, 50}}));
    // A character no key of the layout types is refused, and nothing of the text is typed.
    auto r = inj_->text("a\u4e2d");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "platform api error: no key of the current layout types U+4E2D");
    ASSERT_TRUE(inj_->wait_delivered(2s));
    EXPECT_TRUE(user_->raws(50ms).empty());
}

}  // namespace

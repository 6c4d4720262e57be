// Capture, chords and keyboard forwarding against a private Xvfb. A second connection
// plays the user with XTest, competes for grabs, and reads the pointer.

#include <gtest/gtest.h>  // before X11: its None macro breaks gtest

#include "platform/linux/capture.h"
#include "platform/linux/screen.h"
#include "x_user.h"

#include <X11/extensions/Xrandr.h>

namespace {

namespace lx = quillomare::platform::linux;
namespace pi = quillomare::platform::input;
namespace ie = pi::input_event;
namespace ce = pi::capture_event;
using quillomare::testing::Collector;
using quillomare::testing::eventually;
using quillomare::testing::XUser;
using quillomare::testing::Xvfb;
using Events = std::vector<pi::CaptureEvent>;
using namespace std::chrono_literals;

pi::CaptureEvent in(pi::InputEvent e) { return ce::Input{std::move(e)}; }

// The sum of the Motion events, and everything that is not Motion.
struct Split {
    double dx = 0, dy = 0;
    int motions = 0;
    Events rest;
};
Split split(const Events& events) {
    Split s;
    for (const auto& e : events) {
        const auto* i = std::get_if<ce::Input>(&e);
        const auto* m = i ? std::get_if<ie::Motion>(&i->event) : nullptr;
        if (m) {
            s.dx += m->dx, s.dy += m->dy, ++s.motions;
        } else {
            s.rest.push_back(e);
        }
    }
    return s;
}

class X11Capture : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = Xvfb::start();
        if (!server_) GTEST_SKIP() << "Xvfb is not installed";
        user_ = std::make_unique<XUser>(server_->display());
        ASSERT_NE(user_->d, nullptr);
        user_->set_repeat(100, 20);  // quick autorepeat: a held key repeats within 100 ms
        auto screens = lx::ScreenSource::open(server_->display());
        ASSERT_TRUE(screens);
        screens_ = *screens;
        capture_ = std::make_unique<lx::InputCapture>(server_->display(), screens_);
    }
    void TearDown() override {
        capture_.reset();
        user_.reset();
    }
    void start() { ASSERT_TRUE(capture_->start_capture(sink_.sink())); }
    // Types keys (keycodes) down in order and up in reverse.
    void chord(std::initializer_list<unsigned> keys) {
        for (auto k : keys) user_->key(k, true);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) user_->key(*it, false);
    }

    std::unique_ptr<Xvfb> server_;
    std::unique_ptr<XUser> user_;
    std::shared_ptr<lx::ScreenSource> screens_;
    // Declared before the capture, so they outlive it: its end may still report to them.
    Collector sink_, again_, chords_, forwarded_, moved_;
    std::unique_ptr<lx::InputCapture> capture_;
};

TEST_F(X11Capture, OperationsWithoutASinkNeverStartTheHookThread) {
    EXPECT_TRUE(capture_->stop_capture());
    EXPECT_TRUE(capture_->set_hotkeys(std::nullopt));
    EXPECT_TRUE(capture_->set_keyboard_forward(std::nullopt));
    EXPECT_EQ(capture_->hook_threads_started(), 0u);
    EXPECT_EQ(capture_->since_last_key(), std::nullopt);  // none while no hook runs
    EXPECT_EQ(capture_->hook_stats()->seen, 0u);
}

TEST(X11CaptureStart, AnUnopenableDisplayFailsAndDropsTheSink) {
    auto screens = lx::ScreenSource::open(":4097");  // fails: no server there
    ASSERT_FALSE(screens);
    auto any = Xvfb::start();
    if (!any) GTEST_SKIP() << "Xvfb is not installed";
    auto real = lx::ScreenSource::open(any->display());
    ASSERT_TRUE(real);
    lx::InputCapture capture(":4097", *real);
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    auto r = capture.start_capture([held](pi::CaptureEvent) {});
    held.reset();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "platform api error: cannot open X display ':4097'");
    EXPECT_TRUE(watch.expired());  // the sink was dropped
    EXPECT_FALSE(capture.set_hotkeys([](pi::CaptureEvent) {}));
    EXPECT_FALSE(capture.hook_thread_running());
}

TEST_F(X11Capture, HeldKeySendsOnePressAndOneRelease) {
    start();
    user_->key(38, true);
    std::this_thread::sleep_for(300ms);  // the server repeats the key meanwhile
    user_->key(38, false);
    EXPECT_EQ(split(sink_.settled(2)).rest, (Events{in(ie::Text{"a", 4}), in(ie::Key{4, 0, false})}));
    EXPECT_EQ(capture_->hook_stats()->seen, 2u);  // raw events carry no repeats
    EXPECT_EQ(capture_->hook_stats()->forwarded, 2u);
    // XTest input is no physical use.
    EXPECT_EQ(capture_->since_last_key(), std::nullopt);
    EXPECT_EQ(capture_->since_last_physical_mouse(), std::nullopt);
}

TEST_F(X11Capture, KeysTextAndModifiers) {
    start();
    chord({50, 38});  // Shift+a
    chord({64, 27});  // Alt+r: no text with Alt
    user_->tap(36);   // Return is a key
    EXPECT_EQ(split(sink_.settled(14)).rest,
              (Events{in(ie::Modifier{true, pi::ModifierKind::Shift}), in(ie::Key{225, 0, true}),
                      in(ie::Text{"A", 4}), in(ie::Key{4, 0, false}),
                      in(ie::Modifier{false, pi::ModifierKind::Shift}), in(ie::Key{225, 0, false}),
                      in(ie::Modifier{true, pi::ModifierKind::Alt}), in(ie::Key{226, 0, true}),
                      in(ie::Key{21, 0, true}), in(ie::Key{21, 0, false}),
                      in(ie::Modifier{false, pi::ModifierKind::Alt}), in(ie::Key{226, 0, false}),
                      in(ie::Key{40, 0, true}), in(ie::Key{40, 0, false})}));
}

TEST_F(X11Capture, FrenchLayoutAndAltGr) {
    ASSERT_TRUE(quillomare::testing::set_layout(server_->display(), "fr"));
    Collector& chords = chords_;
    ASSERT_TRUE(capture_->set_hotkeys(chords.sink()));
    // AltGr+2 while local types its character: no chord.
    chord({108, 11});
    EXPECT_TRUE(chords.settled().empty());

    start();
    user_->tap(38);
    chord({108, 11});
    EXPECT_EQ(split(sink_.settled(8)).rest,
              (Events{in(ie::Text{"q", 4}), in(ie::Key{4, 0, false}), in(ie::Modifier{true, pi::ModifierKind::Alt}),
                      in(ie::Key{230, 0, true}), in(ie::Text{"~", 31}), in(ie::Key{31, 0, false}),
                      in(ie::Modifier{false, pi::ModifierKind::Alt}), in(ie::Key{230, 0, false})}));
    EXPECT_TRUE(chords.events().empty());  // while capturing, chords go to the core as keys
}

TEST_F(X11Capture, ChordsAndTheirVariants) {
    Collector& chords = chords_;
    ASSERT_TRUE(capture_->set_hotkeys(chords.sink()));
    struct Case {
        std::vector<unsigned> keys;
        Events want;
    } cases[] = {
        {{37, 64, 11}, {ce::Chord{pi::hotkey_action::SwitchTo{2}}}},       // Ctrl+Alt+2
        {{37, 64, 50, 11}, {}},                                             // with Shift: no chord
        {{37, 64, 88}, {ce::Chord{pi::hotkey_action::SwitchTo{2}}}},       // Ctrl+Alt+keypad 2
        {{105, 108, 46}, {ce::Chord{pi::hotkey_action::ToggleLock{}}}},    // right Ctrl + right Alt + L
        {{37, 64, 133, 11}, {}},                                            // with Super: no chord
    };
    for (const auto& c : cases) {
        chords.clear();
        for (auto k : c.keys) user_->key(k, true);
        for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it) user_->key(*it, false);
        EXPECT_EQ(chords.settled(c.want.size()), c.want) << c.keys.back();
    }
    // Num Lock on: the keypad chord still fires.
    user_->tap(77);
    chords.clear();
    chord({37, 64, 88});
    EXPECT_EQ(chords.settled(1), (Events{ce::Chord{pi::hotkey_action::SwitchTo{2}}}));
    user_->tap(77);
    // Disarmed: nothing.
    ASSERT_TRUE(capture_->set_hotkeys(std::nullopt));
    chords.clear();
    chord({37, 64, 11});
    EXPECT_TRUE(chords.settled().empty());
}

TEST_F(X11Capture, AChordAnotherProgramHoldsIsRefusedAndTheOthersStillFire) {
    XUser other(server_->display());
    XGrabKey(other.d, 46, ControlMask | Mod1Mask, other.root(), False, GrabModeAsync, GrabModeAsync);
    XSync(other.d, False);
    // A toolkit that starts after the hook thread installs an error handler of its own;
    // refusals are still told apart.
    ASSERT_TRUE(capture_->set_keyboard_forward(forwarded_.sink()));
    ASSERT_TRUE(capture_->set_keyboard_forward(std::nullopt));
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Collector& chords = chords_;
    auto r = capture_->set_hotkeys(chords.sink());
    XSetErrorHandler(previous);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "platform api error: XGrabKey refused for Ctrl+Alt+L — another program holds it");
    chord({37, 64, 11});
    EXPECT_EQ(chords.settled(1), (Events{ce::Chord{pi::hotkey_action::SwitchTo{2}}}));
}

TEST_F(X11Capture, WheelButtons) {
    start();
    for (unsigned b : {4u, 5u, 6u, 7u}) user_->click(b);
    user_->click(8);
    user_->click(9);
    user_->click(10);
    EXPECT_EQ(split(sink_.settled(10)).rest,
              (Events{in(ie::Scroll{0, 15}), in(ie::Scroll{0, -15}), in(ie::Scroll{-15, 0}), in(ie::Scroll{15, 0}),
                      in(ie::Button{true, quillomare::core::MouseButton::Back}),
                      in(ie::Button{false, quillomare::core::MouseButton::Back}),
                      in(ie::Button{true, quillomare::core::MouseButton::Forward}),
                      in(ie::Button{false, quillomare::core::MouseButton::Forward}),
                      in(ie::Button{true, quillomare::core::MouseButton::other(3)}),
                      in(ie::Button{false, quillomare::core::MouseButton::other(3)})}));
}

TEST_F(X11Capture, RelativeMotionSumsExactlyWithThePointerBackAtThePark) {
    start();
    const pi::Point park{960, 540};
    ASSERT_TRUE(eventually([&] { return user_->pointer() == park; }));
    for (int i = 0; i < 10; ++i) user_->move_rel(30, 0);
    ASSERT_TRUE(eventually([&] { return split(sink_.events()).dx >= 300; }));
    auto s = split(sink_.settled());
    EXPECT_EQ(s.dx, 300);
    EXPECT_EQ(s.dy, 0);
    EXPECT_TRUE(s.rest.empty());
    EXPECT_EQ(user_->pointer(), park);

    // An absolute jump counts as its whole distance, once.
    sink_.clear();
    user_->move_abs(100, 90);
    ASSERT_TRUE(eventually([&] { return split(sink_.events()).motions > 0; }));
    s = split(sink_.settled());
    EXPECT_EQ(s.dx, -860);
    EXPECT_EQ(s.dy, -450);
    EXPECT_EQ(user_->pointer(), park);
}

TEST_F(X11Capture, AWatchedPointerTellsOfItsNextMoveOnce) {
    auto& watch = moved_;
    ASSERT_TRUE(capture_->watch_pointer(watch.sink()));
    user_->key(38, true);  // keys are not moves
    user_->key(38, false);
    ASSERT_TRUE(eventually([&] { return capture_->hook_stats()->seen >= 2; }));
    EXPECT_TRUE(watch.events().empty());
    user_->move_rel(3, 0);  // XTest, as a program moving the pointer
    ASSERT_TRUE(eventually([&] { return !watch.events().empty(); }));
    user_->move_rel(3, 0);
    user_->move_abs(400, 300);
    EXPECT_EQ(watch.settled(), (Events{ce::PointerMoved{}})) << "one report for a watch";
    ASSERT_TRUE(capture_->watch_pointer(watch.sink()));
    user_->move_abs(500, 300);
    ASSERT_TRUE(eventually([&] { return watch.events().size() == 2; }));
}

TEST_F(X11Capture, GrabsAreReleasedAtStopAndTheVeilLiftedOnce) {
    start();
    XUser other(server_->display());
    auto grab = [&] {
        int status = XGrabPointer(other.d, other.root(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                                  None, CurrentTime);
        if (status == GrabSuccess) XUngrabPointer(other.d, CurrentTime);
        int kb = XGrabKeyboard(other.d, other.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (kb == GrabSuccess) XUngrabKeyboard(other.d, CurrentTime);
        XSync(other.d, False);
        return std::pair{status, kb};
    };
    EXPECT_EQ(grab(), std::pair(AlreadyGrabbed, AlreadyGrabbed));
    ASSERT_TRUE(capture_->stop_capture());
    ASSERT_TRUE(capture_->stop_capture());
    EXPECT_EQ(grab(), std::pair(GrabSuccess, GrabSuccess));
    // Keys after stop reach nobody here.
    sink_.clear();
    user_->tap(38);
    EXPECT_TRUE(sink_.settled(50ms).empty());
    // A second start while the thread runs starts no second thread.
    start();
    EXPECT_EQ(capture_->hook_threads_started(), 1u);
}

TEST_F(X11Capture, AnotherClientsGrabMakesStartFail) {
    XUser other(server_->display());
    ASSERT_EQ(XGrabPointer(other.d, other.root(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                           CurrentTime),
              GrabSuccess);
    XSync(other.d, False);
    auto r = capture_->start_capture(sink_.sink());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "platform api error: XGrabPointer: AlreadyGrabbed");
    XUngrabPointer(other.d, CurrentTime);
    XGrabKeyboard(other.d, other.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync(other.d, False);
    r = capture_->start_capture(sink_.sink());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "platform api error: XGrabKeyboard: AlreadyGrabbed");
    XUngrabKeyboard(other.d, CurrentTime);
    XSync(other.d, False);
    // Nothing of ours was left grabbed by the failed starts.
    EXPECT_EQ(XGrabPointer(other.d, other.root(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                           CurrentTime),
              GrabSuccess);
}

TEST_F(X11Capture, ForwardingSharesTheKeyboardGrabWithCapture) {
    Collector& forwarded = forwarded_;
    Collector& chords = chords_;
    ASSERT_TRUE(capture_->set_hotkeys(chords.sink()));
    ASSERT_TRUE(capture_->set_keyboard_forward(forwarded.sink()));
    user_->tap(38);
    chord({37, 64, 11});  // chords are matched before forwarding
    auto f = forwarded.settled(2);
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ(f[0], (pi::CaptureEvent{ce::ForwardedKey{ie::Text{"a", 4}}}));
    EXPECT_EQ(f[1], (pi::CaptureEvent{ce::ForwardedKey{ie::Key{4, 0, false}}}));
    EXPECT_EQ(chords.events(), (Events{ce::Chord{pi::hotkey_action::SwitchTo{2}}}));

    // Capture starts and stops; forwarding keeps the keyboard grab throughout.
    start();
    ASSERT_TRUE(capture_->stop_capture());
    forwarded.clear();
    user_->tap(38);
    EXPECT_EQ(forwarded.settled(2).size(), 2u);
    ASSERT_TRUE(capture_->set_keyboard_forward(std::nullopt));
    XUser other(server_->display());
    EXPECT_EQ(XGrabKeyboard(other.d, other.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
}

TEST_F(X11Capture, LosingTheServerWhileCapturingIsOneCaptureLost) {
    start();
    user_.reset();
    server_->kill_now();
    ASSERT_TRUE(eventually([&] { return sink_.size() >= 1; }));
    EXPECT_EQ(split(sink_.settled(300ms)).rest, (Events{ce::CaptureLost{}}));
    EXPECT_TRUE(eventually([&] { return !capture_->hook_thread_running(); }));
    // The process lives on and the core's stop finds nothing left to undo. (No restart
    // here: a parallel test's server may already own the freed display number.)
    EXPECT_TRUE(capture_->stop_capture());
    EXPECT_TRUE(capture_->set_hotkeys(std::nullopt));
    EXPECT_EQ(screens_->cursor_pos().error().to_string(),
              "platform api error: XQueryPointer failed: the X server connection is lost");
    EXPECT_EQ(split(sink_.events()).rest.size(), 1u);
}

// Kills every other client of the server, as a server reset or an admin's xkill would:
// the hook thread's connections end while the server lives on.
void kill_other_clients(Display* d) {
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XID own = XAllocID(d) & ~XID(0x1FFFFF);
    for (XID client = 1; client < 64; ++client)
        if ((client << 21) != own) XKillClient(d, client << 21);
    XSync(d, False);
    XSetErrorHandler(previous);
}

TEST_F(X11Capture, AHookThreadThatEndedIsReplacedByTheNextStart) {
    start();
    kill_other_clients(user_->d);
    ASSERT_TRUE(eventually([&] { return !capture_->hook_thread_running(); }));
    EXPECT_EQ(split(sink_.settled()).rest, (Events{ce::CaptureLost{}}));
    ASSERT_TRUE(capture_->stop_capture());

    ASSERT_TRUE(capture_->start_capture(again_.sink()));
    EXPECT_EQ(capture_->hook_threads_started(), 2u);
    user_->tap(38);
    EXPECT_EQ(split(again_.settled(2)).rest, (Events{in(ie::Text{"a", 4}), in(ie::Key{4, 0, false})}));
    EXPECT_EQ(sink_.events().size(), 1u);  // the old sink heard nothing more
}

}  // namespace

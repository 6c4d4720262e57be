// The video host over a virtual display. With the simulated driver and the pattern source:
// a start attaches the display beside the primary, says the display is verified before the
// capture starts, streams key frame first and answers a key-frame request; stop takes the
// display down and ends the watchdog; every failing step of the start undoes what came
// before it. Under Xorg's dummy driver: the real host attaches a spare output, encodes what
// is drawn on its rectangle, and stop leaves no output attached (read back with xrandr).

#include "platform/linux/video/host.h"

#include "app/temp_dir.h"
#include "core/clock.h"
#include "core/log.h"
#include "platform/linux/video/decode.h"
#include "platform/linux/video/encode.h"
#include "platform/linux/video/vdd_backend.h"
#include "platform/sim/vdd.h"
#include "platform/video/session_priority.h"
#include "support/xdummy.h"
#include "x_user.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>

namespace quillomare::testing::video_host_test {

namespace pv = quillomare::platform::video;
namespace vh = quillomare::platform::video::virtual_host;
namespace lh = quillomare::platform::linux::video::host;
namespace sim = quillomare::platform::sim;
namespace he = pv::host_event;
using namespace std::chrono_literals;
using quillomare::core::log::Capture;

// What a sink was handed, in order; waited on with a deadline.
class Events {
public:
    // The lambda keeps a bare pointer to this object, so the Events must stay alive until the host
    // has made its last call. It locks because the host may call from another thread than the one
    // that waits.
    pv::HostEventSink sink() {
        return [this](pv::HostEvent e) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
            changed_.notify_all();
        };
    }
    // Waits up to `limit` for `done` to hold on the events so far.
    bool wait(const std::function<bool(const std::vector<pv::HostEvent>&)>& done, std::chrono::seconds limit = 30s) {
        // `done` is tested before the first sleep, so events that came earlier count, and on
        // timeout the result is whatever `done` says last. It runs with the mutex held: calling
        // all() or the sink of the same object from inside it would lock the mutex twice.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(events_); });
    }
    // Hands out a copy, so a test can walk the list while the host is still adding to it.
    std::vector<pv::HostEvent> all() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<pv::HostEvent> events_;
};

std::size_t key_frames(const std::vector<pv::HostEvent>& events) {
    std::size_t n = 0;
    for (const auto& e : events)
        if (const auto* f = std::get_if<he::EncodedFrame>(&e); f && f->key) ++n;
    return n;
}

// The count is reached through a free function and not through the host under test, so a host that
// failed to release its share would also upset the checks of later tests.
std::uint32_t priority_count() { return pv::session_priority::process_priority().count(); }

const std::string display2 = "\\\\.\\DISPLAY2";

// The simulated driver in a fresh folder, the pattern source as its picture, libx264, and a
// watchdog that only counts.
struct SimHost : ::testing::Test {
    // The driver's state lives in this folder. change() writes it there, the display side built in
    // make() is given the same path, and state() reads it back, so the test and the host share no
    // driver object in memory.
    TempDir dir;
    std::shared_ptr<sim::video::PatternDisplay> world = sim::video::PatternDisplay::make({});
    // `opens` and `armed` count calls the host makes, and `ended` counts runs of the callable
    // handed over for the watchdog's end. After a finished or failed start, `ended` has to equal
    // `armed`.
    int opens = 0, armed = 0, ended = 0;
    std::optional<std::string> open_error;  // the display side refuses with this
    pv::select::EncoderFactory encoders = [](const pv::EncoderRequest& r) {
        return quillomare::platform::linux::video::encode::choose_encoder(r);
    };
    core::ManualClock clock;
    bool hand_clock = false;  // the capture wait moves `clock` instead of sleeping
    std::chrono::nanoseconds slept{0};

    // A fatal failure here keeps the test body from running, so no test starts without a saved
    // driver state.
    void SetUp() override { ASSERT_TRUE(sim::save_vdd_state(dir.path(), sim::VddState::installed())); }
    // The assertion returns from change() only. The failure is recorded, but the calling test
    // carries on.
    void change(const std::function<void(sim::VddState&)>& f) { ASSERT_TRUE(sim::update_vdd_state(dir.path(), f)); }
    // Each call reads the folder again. A copy kept from before a start or stop is out of date,
    // which is why the tests call this anew after each step.
    sim::VddState state() { return *sim::load_vdd_state(dir.path()); }

    // Builds a host from the fixture's present settings. The callbacks hold `this`, so the host
    // must not outlive the fixture. `hand_clock` is read here and has to be set before the call,
    // while `open_error`, `world` and `encoders` are looked up when the host calls back.
    std::unique_ptr<vh::VirtualDisplayHost> make() {
        vh::HostWorld w;
        w.open_display = [this]() -> std::expected<vh::DisplaySide, std::string> {
            // Counted before the refusal, so an open that fails still counts as one.
            ++opens;
            if (open_error) return std::unexpected(*open_error);
            return lh::sim_display_side(dir.path(), world);
        };
        w.encoders = [this](const pv::EncoderRequest& r) { return encoders(r); };
        w.arm_watchdog = [this]() -> std::optional<vh::WatchdogEnd> {
            ++armed;
            return vh::WatchdogEnd([this] { ++ended; });
        };
        // The wait function ignores the delay it is given, so pauses during the attach take no
        // real time.
        w.attach_waits = {nullptr, [](std::chrono::milliseconds) {}};
        if (hand_clock)
            w.time = {&clock, [this](std::chrono::nanoseconds d) {
                          // The clock moves by exactly the time asked for. A deadline measured on
                          // it is reached after enough waits without any real delay; if only
                          // `slept` grew, that deadline would never come.
                          slept += d;
                          clock.advance(d);
                      }};
        return std::make_unique<vh::VirtualDisplayHost>(std::move(w));
    }
};

// The edge picks the side of the 1920-wide primary: 1 gives x = 1920, and 0 puts the display to
// the left at a negative x. The serial 9 is expected back in DisplayVerified.
pv::StreamSpec spec_720p(std::uint8_t edge = 1) {
    pv::StreamSpec s;
    s.width_px = 1280;
    s.height_px = 720;
    // Thousandths of a hertz: 30'000 is staged as a 30 Hz mode.
    s.fps_mhz = 30'000;
    s.bitrate_bps = 4'000'000;
    s.serial = 9;
    s.edge = edge;
    return s;
}

TEST_F(SimHost, StartVerifiesTheDisplayBeforeTheCaptureAndStopTakesItDown) {
    change([](sim::VddState& s) {  // left attached by a run that died
        s.displays[0].attached = true;
        s.displays[0].current = {1920, 1080, 60, 1920, 0};
    });
    // Set up before the host starts, since the detach message checked below is written during
    // start().
    Capture log;
    auto host = make();
    Events events;
    auto started = host->start(spec_720p(), events.sink());
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(log.contains(vh::log_target, "VDD display attached out of session — self-heal detach display=" + display2));
    auto s = state();
    EXPECT_EQ(s.detaches, 1u);  // the leftover, then attached afresh right of the primary
    ASSERT_TRUE(s.displays[0].attached);
    // Width, height and rate come from the spec, with 30'000 turned into 30. The x of 1920 is the
    // primary's width, so the two displays touch without overlapping.
    EXPECT_EQ(s.displays[0].current, (pv::vdd::StagedMode{1280, 720, 30, 1920, 0}));
    EXPECT_EQ(host->display(), display2);
    EXPECT_EQ(armed, 1);
    EXPECT_EQ(priority_count(), 1u);

    // Waiting for a key frame before taking the copy means that the events that should precede it
    // are already in the list.
    ASSERT_TRUE(events.wait([](const auto& e) { return key_frames(e) >= 1; }));
    const auto seen = events.all();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), pv::HostEvent(he::DisplayVerified{9}));
    // -1 stands for not seen yet, so the indexes must be signed. The `< 0` tests in the loop keep
    // the first position of each kind and ignore later ones.
    std::ptrdiff_t capture_started = -1, first_frame = -1;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (std::holds_alternative<he::CaptureStarted>(seen[i]) && capture_started < 0) capture_started = i;
        if (const auto* f = std::get_if<he::EncodedFrame>(&seen[i]); f && first_frame < 0) {
            first_frame = i;
            EXPECT_TRUE(f->key);  // the first frame is a key frame
        }
    }
    // Index 0 belongs to DisplayVerified, so this fails both when the capture never started (-1)
    // and when it was reported first (0).
    EXPECT_GT(capture_started, 0);
    EXPECT_GT(first_frame, capture_started);

    // A second start is refused and leaves the stream running.
    Events other;
    auto again = host->start(spec_720p(), other.sink());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), vh::already_running);
    EXPECT_TRUE(state().displays[0].attached);
    // The baseline is taken before the request; taken afterwards, it could already include the
    // answering key frame, and the wait would then need yet another one.
    const std::size_t keys = key_frames(events.all());
    host->request_idr();
    EXPECT_TRUE(events.wait([&](const auto& e) { return key_frames(e) > keys; }));
    EXPECT_TRUE(other.all().empty());

    host->stop();
    s = state();
    EXPECT_FALSE(s.displays[0].attached);
    // One detach for the leftover display at the start and one for this stop.
    EXPECT_EQ(s.detaches, 2u);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(priority_count(), 0u);
    EXPECT_FALSE(host->running());
    EXPECT_TRUE(log.contains(vh::log_target, "extend host stopped, display detached"));
    host->stop();  // idle: nothing more
    // Destroying a host that has already stopped must not detach or end the watchdog a second
    // time, so both counts stay as they were.
    host.reset();
    EXPECT_EQ(state().detaches, 2u);
    EXPECT_EQ(ended, 1);
}

TEST_F(SimHost, AStreamTooLargeForTheSoftwareEncoderAttachesTheCappedSize) {
    auto host = make();
    Events events;
    // Edge 0 places the display to the left, and its x follows from the size applied, not the size
    // asked for: -1920 and not -2560.
    pv::StreamSpec spec = spec_720p(0);
    spec.width_px = 2560, spec.height_px = 1440, spec.fps_mhz = 60'000;
    ASSERT_TRUE(host->start(spec, events.sink()));
    // Left of the primary, at 1920 × 1080 and 30 Hz: what libx264 streams.
    EXPECT_EQ(state().displays[0].current, (pv::vdd::StagedMode{1920, 1080, 30, -1920, 0}));
    host->stop();
    EXPECT_FALSE(state().displays[0].attached);
}

TEST_F(SimHost, ANeighbouringModeIsStreamedAtItsRealSize) {
    // Neither mode is 1280 × 720 and neither runs at 30 Hz, so the host has to settle for 1366 ×
    // 768 at 60 Hz and carry that size through to the encoder.
    change([](sim::VddState& s) { s.displays[0].modes = {{1920, 1080, 60}, {1366, 768, 60}}; });
    Capture log;
    auto host = make();
    Events events;
    ASSERT_TRUE(host->start(spec_720p(), events.sink()));
    EXPECT_EQ(state().displays[0].current, (pv::vdd::StagedMode{1366, 768, 60, 1920, 0}));
    EXPECT_TRUE(log.contains(vh::log_target, "VDD applied a different mode (nearest supported) — streaming it honestly "
                                             "got=1366x768 want=1280x720"));
    // Pictures of the real size come out.
    std::optional<pv::DecodedFrame> picture;
    std::mutex mutex;
    // The decoder is opened with 0 × 0 and not with the expected size, so the 1366 × 768 checked
    // below is not something the test told it.
    auto decoder = quillomare::platform::linux::video::decode::open_decoder(
        core::VideoCodec::H264, 0, 0, [&](pv::DecodedFrame f) {
            std::lock_guard lock(mutex);
            picture = std::move(f);
        });
    ASSERT_TRUE(decoder) << decoder.error();
    // Every wake-up passes the whole event list again. This index remembers how far it was fed, so
    // each frame is decoded once and in order, as later H.264 frames can depend on earlier ones.
    std::size_t fed = 0;
    EXPECT_TRUE(events.wait(
        [&](const auto& e) {
            for (; fed < e.size(); ++fed)
                if (const auto* f = std::get_if<he::EncodedFrame>(&e[fed])) (void)(*decoder)->decode(f->data);
            // Locked only after the decode loop, because the decoder's callback takes the same
            // mutex. Held across decode(), it would block a callback made from inside that call.
            std::lock_guard lock(mutex);
            return picture.has_value();
        },
        30s));
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, 1366u);
        EXPECT_EQ(picture->height, 768u);
    }
    host->stop();
}

TEST_F(SimHost, EachFailingStepUndoesWhatCameBeforeIt) {
    // Each row fills either `error` or `contains`. An empty `error` switches to the substring
    // check, and with both empty any message would pass. The numbers show how far the start got
    // before it failed.
    struct Case {
        const char* name;
        std::function<void(SimHost&, pv::StreamSpec&)> arrange;
        std::string error;      // the whole error, or
        std::string contains;   // a part of it
        int opens;              // the display side was opened
        std::uint32_t applies;  // attach tried
        // Rows that reach the attach expect one restore, except the row whose snapshot was
        // refused, where there is nothing to go back to.
        std::uint32_t restores;
        int armed;
    } cases[] = {
        {"HEVC is refused before the driver is asked", [](SimHost&, pv::StreamSpec& s) { s.hevc = true; },
         std::string(vh::hevc_refused), "", 0, 0, 0, 0},
        {"no virtual display on this computer",
         [](SimHost& t, pv::StreamSpec&) {
             t.open_error = std::string(quillomare::platform::linux::video::vdd_backend::no_spare_output);
         },
         std::string(quillomare::platform::linux::video::vdd_backend::no_spare_output), "", 1, 0, 0, 0},
        {"the device list cannot be read",
         [](SimHost& t, pv::StreamSpec&) { t.change([](sim::VddState& s) { s.enumeration_error = "Access is denied."; }); },
         "device enumeration failed (Access is denied.)", "", 1, 0, 0, 0},
        {"the node has no driver",
         [](SimHost& t, pv::StreamSpec&) {
             t.change([](sim::VddState& s) { s.devnodes = {{"Root\\MttVDD", false, 0, false}}; });
         },
         std::string(vh::no_driver_on_node), "", 1, 0, 0, 0},
        {"the driver is refused its signature",
         [](SimHost& t, pv::StreamSpec&) {
             // Same node as in the row above, but with 52 and true in the last two fields. The
             // expected message then quotes code 52 and must not say that the driver is not
             // installed.
             t.change([](sim::VddState& s) { s.devnodes = {{"Root\\MttVDD", false, 52, true}}; });
         },
         "the virtual display driver is installed but Windows will not start it (Device Manager code 52: Windows "
         "cannot verify the driver's digital signature — Secure Boot or a driver-signing policy is refusing it). "
         "Re-installing will not help — check Device Manager under Display adapters",
         "", 1, 0, 0, 0},
        {"the driver offers no display",
         [](SimHost& t, pv::StreamSpec&) { t.change([](sim::VddState& s) { s.displays.clear(); }); },
         std::string(pv::vdd::not_installed_error), "", 1, 0, 0, 0},
        {"no encoder opens",
         [](SimHost& t, pv::StreamSpec&) {
             // With opens at 1 and applies at 0, this row pins an order: the encoder is chosen
             // after the display side opens but before anything is attached, so there is nothing
             // to restore.
             t.encoders = [](const pv::EncoderRequest&) {
                 return std::expected<std::unique_ptr<pv::VideoEncoder>, quillomare::platform::input::PlatformError>(
                     std::unexpected(quillomare::platform::input::PlatformError{
                         quillomare::platform::input::PlatformError::Kind::Api, "no codec"}));
             };
         },
         "no H.264 encoder: platform api error: no codec", "", 1, 0, 0, 0},
        {"every way to attach is refused",
         [](SimHost& t, pv::StreamSpec&) {
             // Apply, activate and extend are all refused, so no route is left, and the expected
             // text is that of the failed extend.
             t.change([](sim::VddState& s) {
                 s.refuse_apply = 2;
                 s.refuse_activate = true;
                 s.refuse_extend = true;
             });
         },
         "", "SetDisplayConfig extend failed (code 31)", 1, 1, 1, 0},
        {"the path attached but its mode was refused, with no snapshot",
         [](SimHost& t, pv::StreamSpec&) {
             // Activate and extend still work here, so the path does attach and a second apply for
             // the mode is refused too: applies is 2. Without a snapshot the host has to clear the
             // display by other means, and the loop below checks that nothing stays attached.
             t.change([](sim::VddState& s) {
                 s.refuse_apply = 2;
                 s.refuse_snapshot = true;
             });
         },
         "", "display change refused", 1, 2, 0, 0},
        {"the capture never opens",
         [](SimHost& t, pv::StreamSpec&) {
             // The only row that arms the watchdog, since it is the only one to get past the
             // attach. The hand-moved clock lets the capture deadline run out at once while the
             // opens keep failing.
             t.hand_clock = true;
             t.world->fail_opens(1000);
         },
         "the display to capture was not found", "", 1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so driver state, counters, clock setting, encoder and
        // picture source are all put back first. Otherwise a refusal arranged for one row would
        // leak into the next.
        ASSERT_TRUE(sim::save_vdd_state(dir.path(), sim::VddState::installed()));
        opens = armed = ended = 0;
        open_error.reset();
        hand_clock = false;
        slept = {};
        encoders = [](const pv::EncoderRequest& r) { return quillomare::platform::linux::video::encode::choose_encoder(r); };
        world = sim::video::PatternDisplay::make({});
        pv::StreamSpec spec = spec_720p();
        c.arrange(*this, spec);

        auto host = make();
        // A probe for ownership. The sink holds a copy of this pointer, so once the test's own is
        // reset, `watch` expires only if the host kept no copy of the sink after the failed start.
        auto held = std::make_shared<int>(0);
        std::weak_ptr<int> watch = held;
        bool called = false;
        auto started = host->start(spec, [held, &called](pv::HostEvent) { called = true; });
        held.reset();
        ASSERT_FALSE(started);
        if (!c.error.empty()) EXPECT_EQ(started.error(), c.error);
        else EXPECT_NE(started.error().find(c.contains), std::string::npos) << started.error();
        // Both sides must agree: the two rows about a missing driver have to use this phrase, and
        // every other row must not, as it would send the user to reinstall for nothing.
        EXPECT_EQ(started.error().find("driver is not installed") != std::string::npos,
                  c.error == vh::no_driver_on_node || c.error == pv::vdd::not_installed_error);
        EXPECT_TRUE(watch.expired());  // the sink was dropped
        EXPECT_FALSE(called);
        EXPECT_FALSE(host->running());
        const auto s = state();
        for (const auto& d : s.displays) EXPECT_FALSE(d.attached) << d.name;
        EXPECT_EQ(opens, c.opens);
        EXPECT_EQ(s.applies, c.applies);
        EXPECT_EQ(s.restores, c.restores);
        EXPECT_EQ(armed, c.armed);
        // The watchdog armed in the last row is ended exactly once, and in the other rows both
        // counts are 0.
        EXPECT_EQ(ended, armed);
        EXPECT_EQ(priority_count(), 0u);
        // Shows that the host gave up because the deadline passed, not after some earlier failed
        // open.
        if (hand_clock) {
            EXPECT_GE(slept, std::chrono::nanoseconds(vh::kCaptureDeadline));
        }
    }
}

// ---- under Xorg's dummy driver

// Active outputs by name: "WxH+X+Y".
std::map<std::string, std::string> active_outputs(const Xdummy& x) {
    auto [status, out] = x.run("xrandr");
    EXPECT_EQ(status, 0) << out;
    std::map<std::string, std::string> shown;
    // Only outputs with a geometry match, such as "DUMMY1 connected 1280x720+1920+0".
    // "disconnected" is accepted as well, because an output can be active without a monitor. One
    // that is switched off has no geometry and stays out of the map.
    const std::regex output(R"((\w+) (?:dis)?connected (?:primary )?(\d+x\d+\+\d+\+\d+))");
    // The iterator refers to `out` and `output` and copies neither, so both must be named objects
    // that outlive the loop.
    for (auto it = std::sregex_iterator(out.begin(), out.end(), output); it != std::sregex_iterator(); ++it)
        shown[(*it)[1]] = (*it)[2];
    return shown;
}

// Four blocks of known colours (0xRRGGBB) in the quarters of the output.
struct Block {
    unsigned long rgb;
    int qx, qy;
};
constexpr Block blocks[] = {{0xE02020, 0, 0}, {0x20C040, 1, 0}, {0x2040E0, 0, 1}, {0xF0F0F0, 1, 1}};

// The decoded picture shows the blocks: the middle of each quarter within a tolerance.
bool shows_blocks(const pv::DecodedFrame& f) {
    for (const auto& b : blocks) {
        // For 1280 × 720 the block with qx 1 and qy 0 is read at x = 320 + 640 = 960, y = 180. The
        // middle lies far from the borders, where compression mixes neighbouring colours.
        const std::uint32_t x = f.width / 4 + b.qx * f.width / 2, y = f.height / 4 + b.qy * f.height / 2;
        // Rows are taken as tightly packed, four bytes to a pixel.
        const std::uint8_t* px = &f.rgba[(std::size_t{y} * f.width + x) * 4];
        // Split into red, green and blue: 0xE02020 becomes 224, 32, 32. Alpha is not compared, and
        // the margin of 16 below allows for the colour conversion and the lossy encoding.
        const int want[3] = {int(b.rgb >> 16 & 0xFF), int(b.rgb >> 8 & 0xFF), int(b.rgb & 0xFF)};
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(px[c]) - want[c]) > 16) return false;
    }
    return true;
}

TEST(XdummyHost, StreamsWhatIsDrawnOnTheSpareOutputAndStopLeavesNoneAttached) {
    std::string why;
    auto x = Xdummy::start(&why);
    // Without a dummy X server there is nothing to test, so the test is skipped with the reason
    // and does not fail.
    if (!x) GTEST_SKIP() << why;
    const core::FixedEnvironment env{{"DISPLAY", x->display()}};
    EXPECT_TRUE(lh::can_host(env));
    auto host = lh::make_video_host(env, {.watchdog = false});

    // Guards the results below. The sink takes it before decode(), and the decoder's callback runs
    // inside that call, so the callback must not lock it again.
    std::mutex mutex;
    std::condition_variable changed;
    bool matched = false;
    std::string decode_error;
    std::uint32_t pictures = 0;
    auto decoder = quillomare::platform::linux::video::decode::open_decoder(
        core::VideoCodec::H264, 1280, 720, [&](pv::DecodedFrame f) {  // called inside decode, under the lock
            ++pictures;
            if (f.width == 1280 && f.height == 720 && shows_blocks(f)) matched = true;
            changed.notify_all();
        });
    ASSERT_TRUE(decoder) << decoder.error();
    bool verified = false;
    auto sink = [&](pv::HostEvent e) {
        std::lock_guard lock(mutex);
        if (std::holds_alternative<he::DisplayVerified>(e)) verified = true;
        if (auto* f = std::get_if<he::EncodedFrame>(&e)) {
            if (auto r = (*decoder)->decode(f->data); !r) decode_error = r.error().text;
        }
    };
    auto started = host->start(spec_720p(1), sink);
    ASSERT_TRUE(started) << started.error();
    // Checked without waiting: the event has to arrive before start() returns.
    EXPECT_TRUE(verified);
    auto shown = active_outputs(*x);
    EXPECT_EQ(shown["DUMMY0"], "1920x1080+0+0");
    EXPECT_EQ(shown["DUMMY1"], "1280x720+1920+0");

    XUser p(x->display());
    ASSERT_NE(p.d, nullptr);
    // Drawn in coordinates of the whole screen, so the output's offset of 1920 is added: the lower
    // right block starts at (2560, 360). Drawing begins after the start, so early pictures may
    // lack the blocks, and one matching picture is enough.
    for (const auto& b : blocks) p.fill(b.rgb, 1920 + b.qx * 640, b.qy * 360, 640, 360);
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return matched || !decode_error.empty(); }))
            << "pictures decoded: " << pictures;
        EXPECT_TRUE(matched);
        EXPECT_EQ(decode_error, "");
    }

    // Needed before the test ends: the sink refers to locals declared after `host`, and these are
    // destroyed before it.
    host->stop();
    shown = active_outputs(*x);
    // Uses count() because operator[] would insert an empty DUMMY1 entry and so spoil the size
    // check below.
    EXPECT_EQ(shown.count("DUMMY1"), 0u) << "DUMMY1 is still attached";
    EXPECT_EQ(shown["DUMMY0"], "1920x1080+0+0");
    EXPECT_EQ(shown.size(), 1u);
}

TEST(NoVirtualDisplay, AStartWithoutASpareOutputSaysSoAndNeverThatADriverIsMissing) {
    // One environment has no DISPLAY at all, the other names a display that is expected not to
    // answer. Both must be refused by can_host() and again by start().
    for (const auto& env : {core::FixedEnvironment{}, core::FixedEnvironment{{"DISPLAY", ":4097"}}}) {
        EXPECT_FALSE(lh::can_host(env));
        auto host = lh::make_video_host(env, {.watchdog = false});
        auto started = host->start(spec_720p(), [](pv::HostEvent) {});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().find("driver is not installed"), std::string::npos) << started.error();
        // Either message will do for either environment; the test does not tie one to the other.
        EXPECT_TRUE(started.error() == quillomare::platform::linux::video::vdd_backend::no_x_display ||
                    started.error() == quillomare::platform::linux::video::vdd_backend::no_spare_output)
            << started.error();
    }
}

}  // namespace quillomare::testing::video_host_test

// The host's capture loop and capture recovery over the simulated display world, a scripted
// encoder and a hand clock: the loop runs on the test's thread and time moves only when it
// waits.

#include "platform/video/capture_loop.h"

#include "core/log.h"
#include "platform/sim/video/pattern_source.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillomare::testing::capture_loop_test {

using namespace quillomare::platform::video;
using namespace quillomare::platform::video::capture_loop;
namespace capture_loop = quillomare::platform::video::capture_loop;
namespace sv = quillomare::platform::sim::video;
namespace pi = quillomare::platform::input;
namespace he = quillomare::platform::video::host_event;
using namespace std::chrono_literals;

// Log target under which the tests look up the loop's messages. They match on message text and
// field values, so rewording a message or renaming a field in the loop breaks them.
constexpr const char* kHost = "quillomare_platform::linux::video::host";

// What every encoder of one test does, and what was asked of them.
struct EncoderScript {
    // Receives the zero-based call number, counted across all encoders that share this script. A
    // rebuilt encoder therefore continues the count instead of starting again at 0.
    std::function<bool(std::uint64_t call)> fails = [](std::uint64_t) { return false; };
    std::function<bool(std::uint64_t call)> overshoots = [](std::uint64_t) { return false; };
    // When false, retarget() returns an error, which leaves the loop to choose between rebuilding
    // the encoder and holding the rate step.
    bool retargets = true;
    bool factory_fails = false;
    std::uint64_t calls = 0;
    // Counts successful factory calls. An encoder that a test constructs directly and passes in
    // through the params is not counted.
    std::uint32_t opened = 0;
    // Holds refused requests too, because the factory records the request before it decides to
    // fail. The list can thus be longer than `opened`.
    std::vector<EncoderRequest> requests;
    std::vector<std::uint32_t> retargeted;
};

class ScriptedEncoder final : public VideoEncoder {
public:
    ScriptedEncoder(EncoderScript& s, const EncoderRequest& r)
        : VideoEncoder("scripted H.264", false, {}, r), s_(s), overshoot_(false) {}
    std::expected<std::vector<EncodedFrame>, std::string> encode_frame(std::span<const std::uint8_t> nv12,
                                                                       bool key) override {
        // The number is taken before the failure check, so failed calls use up numbers as well.
        const auto call = s_.calls++;
        if (s_.fails(call)) return std::unexpected(std::string("scripted failure"));
        if (s_.overshoots(call)) overshoot_ = true;
        EncodedFrame f;
        // Frame size sets the measured stream rate: 1000 bytes for an ordinary frame and 10,000
        // for a key frame. At 60 ordinary frames a second that is 60 × 1000 × 8 = 480 kbit/s, the
        // figure the rate tests depend on. The fill byte is the first luma byte, or 0 for an empty
        // picture.
        f.data.assign(1000 + (key ? 9000 : 0), static_cast<std::uint8_t>(nv12.empty() ? 0 : nv12[0]));
        f.key = key;
        return std::vector<EncodedFrame>{std::move(f)};
    }
    // Nothing is ever pending here or in collect_output(), since encode_frame() already hands back
    // its frame.
    std::expected<bool, std::string> pump_events(std::vector<EncodedFrame>&,
                                                 std::optional<std::chrono::milliseconds>) override {
        return false;
    }
    std::expected<std::optional<EncodedFrame>, std::string> collect_output() override { return std::nullopt; }
    // A refused rate is not recorded, so `retargeted` lists just the changes that took effect on a
    // live encoder.
    std::expected<void, std::string> retarget(std::uint32_t bps) override {
        if (!s_.retargets) return std::unexpected(std::string("no live rate"));
        s_.retargeted.push_back(bps);
        return {};
    }
    bool overshooting_now() const { return overshoot_; }

private:
    EncoderScript& s_;
    bool overshoot_;
};

// The overshoot flag lives in the base's cleaner; a scripted encoder reports its own.
class OvershootingEncoder;

// Runs the real capture loop on the calling thread. A test adjusts the params, script and hooks,
// calls run(), and then inspects `events`. The loop's waits come back into the rig, which advances
// the clock, lets the test act and finally sets `stop`. A rig serves one run, because run() moves
// the params away; a test that needs a shared flag or counter during the run copies its pointer
// first.
struct Rig {
    core::ManualClock clock;
    std::shared_ptr<sv::PatternDisplay> world;
    EncoderScript script;
    std::vector<HostEvent> events;
    CaptureThreadParams params;
    // Empty unless a test replaces it, so periodic key frames are off by default.
    core::FixedEnvironment env;
    // Called at every wait with the simulated time since the start; may set `stop`.
    std::function<void(Duration)> on_wait;
    // Initialized from `clock`, so it must stay declared after it. The same holds for `stop`,
    // which copies a pointer out of `params`.
    core::MonoTime start = clock.now();
    Duration limit = 10s;
    std::shared_ptr<std::atomic<bool>> stop = params.stop;  // the params move into the loop

    explicit Rig(std::uint32_t width = 320, std::uint32_t height = 240) {
        sv::PatternDisplay::Options o;
        o.width = width;
        o.height = height;
        // The order matters: the clock moves first, then the test's hook sees the new time, then
        // the limit is checked. A change made at t >= 1s thus lands at the end of the first wait
        // that reaches one second. The lambda captures `this`, so a rig must stay at its address.
        o.time = Timebase{&clock, [this](Duration d) {
                              clock.advance(d);
                              const auto t = clock.now() - start;
                              if (on_wait) on_wait(t);
                              if (t >= limit) stop->store(true);
                          }};
        world = sv::PatternDisplay::make(o);
        // The refresh is in thousandths of a hertz, so this is 60 Hz.
        params.fps_mhz = 60'000;
        params.bitrate_bps = 18'000'000;
    }

    // Wires the loop to the simulated display, the scripted encoders and the hand clock. The
    // result points back into the rig (`script`, `env`), so the rig has to outlive the loop.
    CaptureWorld capture_world() {
        CaptureWorld w;
        w.encoders = [this](const EncoderRequest& r) -> std::expected<std::unique_ptr<VideoEncoder>, pi::PlatformError> {
            script.requests.push_back(r);
            // Read at the time of the call, so a hook can make the factory fail for part of a run.
            if (script.factory_fails) return std::unexpected(pi::PlatformError{pi::PlatformError::Kind::Api, "no encoder"});
            ++script.opened;
            return std::make_unique<ScriptedEncoder>(script, r);
        };
        w.open_capture = world->opener();
        w.probe = world;
        w.time = world->time();
        // The loop gets the address, so a test may still assign a new environment to `env` before
        // run().
        w.env = &env;
        w.register_thread = [] {};
        return w;
    }

    // Opens the virtual display and stays inside the loop until it ends, either through `stop` or
    // through a fatal error. The sink appends on this same thread, which is why `events` needs no
    // lock.
    void run() {
        auto opened = world->opener()(sv::kVirtual);
        ASSERT_TRUE(opened);
        params.capture = std::move(*opened);
        params.sink = [this](HostEvent e) { events.push_back(std::move(e)); };
        capture_loop::capture_loop(std::move(params), capture_world());
    }

    // Copies the encoded frames out in the order the loop sent them, so index 0 is the first frame
    // of the stream.
    std::vector<he::EncodedFrame> frames() const {
        std::vector<he::EncodedFrame> out;
        for (const auto& e : events)
            if (auto* f = std::get_if<he::EncodedFrame>(&e)) out.push_back(*f);
        return out;
    }
    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& e : events)
            if (auto* v = std::get_if<T>(&e)) out.push_back(*v);
        return out;
    }
};

TEST(CaptureLoop, EncodesEachImageInOrderWithCaptureStamps) {
    Rig rig;
    rig.limit = 1s;
    rig.run();
    ASSERT_FALSE(rig.all<he::CaptureStarted>().empty());
    EXPECT_TRUE(std::holds_alternative<he::CaptureStarted>(rig.events.front()));
    const auto frames = rig.frames();
    // One image per refresh: 60 in a second, give or take the edges.
    EXPECT_GE(frames.size(), 59u);
    EXPECT_LE(frames.size(), 62u);
    EXPECT_TRUE(frames.front().key);  // the first frame is a key frame
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_FALSE(frames[i].key) << i;
        EXPECT_GT(frames[i].stamp, frames[i - 1].stamp);
    }
    EXPECT_TRUE(rig.all<he::Fatal>().empty());
}

TEST(CaptureLoop, SenderBehindHoldsCaptureAndResumesWithTheNewestImage) {
    core::log::Capture log;
    Rig rig;
    // A run of 5.1 s contains exactly one stage report, the one examined below.
    rig.limit = 5100ms;
    auto stats = rig.params.host_stats;
    // Three waiting frames exceed the loop's allowance of two, so capture is held from 1 s to 2 s.
    // The value is rewritten at each wait, which also ends the hold. `stats` was copied beforehand
    // because the params are gone by now.
    rig.on_wait = [&](Duration t) { stats->frames_waiting = (t >= 1s && t < 2s) ? 3 : 0; };
    rig.run();
    const auto frames = rig.frames();
    // Nothing encoded while more than two frames waited.
    std::uint64_t in_hold = 0;
    const std::uint64_t t0 = core::unix_ms(core::ManualClock().wall_now());
    (void)t0;
    // Stamps are in milliseconds and not relative to the start, so the first frame's stamp serves
    // as zero. The 10 ms margins below leave out frames captured right at either edge of the hold.
    const std::uint64_t start_ms = frames.front().stamp;
    for (const auto& f : frames)
        if (f.stamp > start_ms + 1010 && f.stamp < start_ms + 1990) ++in_hold;
    EXPECT_EQ(in_hold, 0u);
    const auto reports = rig.all<he::StageReport>();
    ASSERT_EQ(reports.size(), 1u);
    const auto& c = reports[0].counts;
    EXPECT_GE(c.superseded, 55u);  // images replaced one another while held
    // The hold lasts 1000 ms. The 20 ms tolerance on both sides covers a little more than one
    // refresh of 16.7 ms, since the loop notices the change at a wait and not in between.
    EXPECT_GE(c.wire_hold_ms, 980u);
    EXPECT_LE(c.wire_hold_ms, 1020u);
    // Every captured image must be accounted for: it was either encoded or replaced by a newer
    // one.
    EXPECT_EQ(c.captured, c.encoded + c.superseded);
    EXPECT_EQ(c.encoder, "scripted H.264");
    EXPECT_EQ(c.encoder_kind, stage::EncoderKind::Software);
    EXPECT_TRUE(log.contains(kHost, "extend host stage counts, Windows extras idle_timeouts=0"));
}

TEST(CaptureLoop, StillDesktopServesKeyRequestsByRepeatingTheLastImage) {
    core::log::Capture log;
    Rig rig;
    rig.limit = 5100ms;
    auto force = rig.params.force_key;
    rig.on_wait = [&](Duration t) {
        // The desktop stops changing after 100 ms, so later frames can come only from repeating
        // the last image.
        rig.world->set_still(t >= 100ms);
        // The flag is raised again at each wait, so the loop's consuming it does not end the
        // demand. What spaces the key frames is then the loop's own minimum interval.
        if (t >= 1s && t < 3s) force->store(true);  // somebody keeps asking
    };
    rig.run();
    const auto frames = rig.frames();
    std::vector<std::uint64_t> keys;
    for (const auto& f : frames)
        if (f.key) keys.push_back(f.stamp);
    // The first frame, then repeats no closer than 250 ms while the requests last.
    ASSERT_GE(keys.size(), 8u);
    EXPECT_LE(keys.size(), 10u);
    // Starts at 2 because keys[0] is the opening frame; the first gap between two repeats is
    // keys[2] - keys[1].
    for (std::size_t i = 2; i < keys.size(); ++i) EXPECT_GE(keys[i] - keys[i - 1], 250u);
    EXPECT_TRUE(log.contains(kHost, "idr_refresh=8"));
    // A still desktop is no stall: the long waits simply time out.
    EXPECT_FALSE(log.find(kHost, "idle_timeouts=0 ").size() > 0);
    EXPECT_TRUE(rig.all<he::Fatal>().empty());
}

TEST(CaptureLoop, PeriodicKeyFramesFromTheEnvironment) {
    struct Case {
        const char* value;
        std::optional<Duration> every;
    };
    // A leading plus is accepted, but only with digits after it. Zero, an empty value and trailing
    // letters all mean no periodic key frames, the same as an unset variable.
    const Case cases[] = {{"0", std::nullopt}, {"+", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt},
                          {"12x", std::nullopt}, {"+2000", 2000ms}, {"750", 750ms}};
    for (const auto& c : cases) {
        core::FixedEnvironment env{{"QUILLOMARE_EXTEND_IDR_EVERY_MS", c.value}};
        EXPECT_EQ(idr_every(env), c.every) << c.value;
    }
    EXPECT_EQ(idr_every(core::FixedEnvironment{}), std::nullopt);

    Rig rig;
    rig.env = core::FixedEnvironment{{"QUILLOMARE_EXTEND_IDR_EVERY_MS", "+2000"}};
    // Ends after the key frame due at 4 s and well before one due at 6 s.
    rig.limit = 4500ms;
    rig.run();
    std::size_t keys = 0;
    for (const auto& f : rig.frames()) keys += f.key ? 1 : 0;
    EXPECT_EQ(keys, 3u);  // at the start, after 2 s and after 4 s
}

TEST(CaptureLoop, EncodeRateFromThePeerRefresh) {
    struct Case {
        std::uint32_t mhz;
        std::uint32_t fps;
        bool logged;
    };
    // The encode rate is kept between 30 and 60: 24 Hz is raised to 30 and 144 Hz lowered to 60,
    // and both are logged. Within the range, 59.94 Hz is cut down to 59 without a message.
    for (const auto& c : {Case{24'000, 30, true}, Case{144'000, 60, true}, Case{60'000, 60, false},
                          Case{30'000, 30, false}, Case{59'940, 59, false}}) {
        // Created anew for each case, so a message from an earlier case cannot satisfy the check.
        core::log::Capture log;
        Rig rig;
        rig.params.fps_mhz = c.mhz;
        rig.limit = 50ms;
        rig.run();
        ASSERT_FALSE(rig.script.requests.empty());
        EXPECT_EQ(rig.script.requests.front().fps, c.fps) << c.mhz;
        EXPECT_EQ(log.contains(kHost, "peer refresh capped for encoding"), c.logged) << c.mhz;
        // The exported function must agree with what the loop really asked of the encoder factory.
        EXPECT_EQ(encode_fps(c.mhz), c.fps);
    }
}

TEST(CaptureLoop, ReusesAnEncoderOfTheDesktopSizeAndFailsWithoutOne) {
    Rig rig;
    rig.limit = 50ms;
    // Width and height equal the rig's default desktop, which is what makes this encoder reusable.
    EncoderRequest r{320, 240, 60, 18'000'000};
    rig.params.encoder = std::make_unique<ScriptedEncoder>(rig.script, r);
    rig.run();
    // The encoder was built outside the factory, so zero shows that the loop took the given one.
    EXPECT_EQ(rig.script.opened, 0u);
    EXPECT_FALSE(rig.frames().empty());

    Rig other;
    other.limit = 50ms;
    other.params.encoder = std::make_unique<ScriptedEncoder>(other.script, EncoderRequest{640, 480, 60, 1});
    other.run();
    EXPECT_EQ(other.script.opened, 1u);  // the wrong size was released and a new one opened

    Rig none;
    none.script.factory_fails = true;
    // No stop is needed here: without an encoder the loop reports the fatal error and returns
    // before announcing a start.
    none.run();
    const auto fatal = none.all<he::Fatal>();
    ASSERT_EQ(fatal.size(), 1u);
    EXPECT_EQ(fatal[0].text, "no H.264 encoder: platform api error: no encoder");
    EXPECT_TRUE(none.all<he::CaptureStarted>().empty());
}

TEST(CaptureLoop, RateRequestsRetargetOrRebuildAndAFailedRebuildWaitsForANewTarget) {
    core::log::Capture log;
    Rig rig;
    rig.limit = 8s;
    // With live retargeting refused, a rate change can take effect only through a new encoder.
    rig.script.retargets = false;
    auto requested = rig.params.requested_bps;
    rig.on_wait = [&](Duration t) {
        // Both the factory's state and the requested rate are stored again at each wait. The log
        // counts below therefore also show that a standing target is not acted on over and over.
        rig.script.factory_fails = t >= 1s && t < 3s;
        if (t >= 1s && t < 3s) requested->store(10'000);  // the stream (480 kbit/s) is near it
        else if (t >= 3s && t < 4s) requested->store(18'000'000);  // back to the encoder's rate
        else if (t >= 4s) requested->store(12'000);
    };
    rig.run();
    // One failed rebuild for the first target (not retried while it stands), none for the
    // return to the encoder's own rate, one successful rebuild for the last target.
    EXPECT_EQ(log.find(kHost, "rebuild for the new rate failed — keeping the encoder").size(), 1u);
    // Once for the 10,000 target and once for the 12,000 one. The return to 18,000,000 matches the
    // rate the encoder still has, so nothing needs changing.
    EXPECT_EQ(log.find(kHost, "encoder does not retarget live — the new rate needs a rebuild").size(), 2u);
    EXPECT_EQ(log.find(kHost, "extend host encoder rebuilt at the new rate (starts with an IDR) bps=12000").size(), 1u);
    // The start, the failed one (at 60 and again at 30 frames a second), the good one.
    ASSERT_EQ(rig.script.requests.size(), 4u);
    // Index 3 follows from the order of requests: 0 is the start, 1 and 2 are the two attempts of
    // the failed rebuild, 3 is the rebuild at 12,000.
    EXPECT_EQ(rig.script.requests[3].bitrate, 12'000u);

    // A live retarget needs no rebuild.
    core::log::Capture live_log;
    Rig live;
    live.limit = 2s;
    auto req = live.params.requested_bps;
    live.on_wait = [&](Duration t) {
        if (t >= 1s) req->store(9'000'000);
    };
    live.run();
    // The same rate is requested at each wait during the last second, yet it reaches the encoder
    // once.
    EXPECT_EQ(live.script.retargeted, std::vector<std::uint32_t>{9'000'000});
    EXPECT_EQ(live.script.opened, 1u);
    EXPECT_TRUE(live_log.contains(kHost, "extend host encoder retargeted bps=9000000"));

    // A stream far below the new rate holds the step (once logged) instead of rebuilding.
    core::log::Capture held_log;
    Rig held;
    held.limit = 4s;
    // Without this the step would be applied live and the hold would not be reached. The stream
    // runs at 480 kbit/s against a requested 9 Mbit/s, so a higher ceiling would gain nothing that
    // is worth a rebuild.
    held.script.retargets = false;
    auto hreq = held.params.requested_bps;
    held.on_wait = [&](Duration t) {
        if (t >= 1s) hreq->store(9'000'000);
    };
    held.run();
    EXPECT_EQ(held.script.opened, 1u);
    EXPECT_EQ(held_log.find(kHost, "extend host rate step held: the stream is far below it bps=9000000").size(), 1u);
}

// Walks the failure ladder. Each failure forces the next frame to be a key frame, the 30th in a
// row rebuilds the encoder, and 30 more on the rebuilt one end the stream.
TEST(CaptureLoop, EncoderFailuresForceKeysThenRebuildThenEnd) {
    struct Case {
        std::uint64_t failing;  // calls 1..failing fail
        bool rebuilt;
        const char* fatal;
    };
    // 29 failures stay one below the threshold. With 30 the new encoder's first call, number 31,
    // succeeds. With 60 the new encoder fails on calls 31 to 60 and the loop gives up.
    const Case cases[] = {
        {29, false, nullptr},
        {30, true, nullptr},
        {60, true, "the video encoder keeps failing after a rebuild: scripted failure"},
    };
    for (const auto& c : cases) {
        core::log::Capture log;
        Rig rig;
        rig.limit = 3s;
        const auto n = c.failing;
        // Call 0 succeeds, so frames[0] is the normal opening frame and frames[1] is the first one
        // after the failures.
        rig.script.fails = [n](std::uint64_t call) { return call >= 1 && call <= n; };
        rig.run();
        EXPECT_EQ(log.contains(kHost, "encoder wedged — rebuilding error=scripted failure consecutive=30"), c.rebuilt)
            << c.failing;
        const auto fatal = rig.all<he::Fatal>();
        if (c.fatal) {
            ASSERT_EQ(fatal.size(), 1u);
            EXPECT_EQ(fatal[0].text, c.fatal);
        } else {
            EXPECT_TRUE(fatal.empty()) << c.failing;
            // The frame after the failures is a key frame.
            const auto frames = rig.frames();
            ASSERT_GE(frames.size(), 2u);
            EXPECT_TRUE(frames[1].key);
        }
        EXPECT_TRUE(log.contains(kHost, "encode error — forcing IDR error=scripted failure"));
    }

    Rig dead;
    dead.limit = 3s;
    dead.script.fails = [&](std::uint64_t call) {
        // Call 30 is the 30th failure, the one that triggers the rebuild. Turning the factory off
        // earlier is unnecessary, and turning it off from the start would prevent the loop from
        // opening its first encoder.
        if (call == 30) dead.script.factory_fails = true;
        return call >= 1;
    };
    dead.run();
    const auto fatal = dead.all<he::Fatal>();
    ASSERT_EQ(fatal.size(), 1u);
    EXPECT_EQ(fatal[0].text, "the video encoder died and could not be rebuilt: platform api error: no encoder");
}

TEST(CaptureLoop, PointerTipAndShapeAreReported) {
    Rig rig;
    rig.limit = 300ms;
    std::vector<std::uint8_t> mask(4 * 64, 0);  // 32 wide: 4 bytes a row, AND rows then XOR rows
    // The fields are type, width, height, bytes per row, hot spot x and y, and the data. A
    // monochrome shape stores both masks in its height, so 64 rows describe a sprite 32 high.
    auto shape = capture::convert_shape({1, 32, 64, 4, 3, 5, mask});
    ASSERT_TRUE(shape);
    int step = 0;
    // `step` makes each change happen once, although the hook runs at every wait past its time.
    rig.on_wait = [&](Duration t) {
        if (t >= 50ms && step == 0) {
            ++step;
            rig.world->set_shape(*shape);
            rig.world->set_pointer({100, 50, true});
        }
        if (t >= 100ms && step == 1) {
            ++step;
            rig.world->set_pointer({100, 50, true});  // no change: nothing sent
        }
        if (t >= 150ms && step == 2) {
            ++step;
            rig.world->set_pointer({100, 50, false});
        }
    };
    rig.run();
    const auto pos = rig.all<he::CursorPos>();
    ASSERT_EQ(pos.size(), 2u);
    EXPECT_EQ(pos[0], (he::CursorPos{103, 55}));  // the tip: position plus hot spot
    // A hidden pointer is reported as -1,-1, without the hot spot being added.
    EXPECT_EQ(pos[1], (he::CursorPos{-1, -1}));
    const auto sprites = rig.all<he::CursorSprite>();
    ASSERT_EQ(sprites.size(), 1u);
    EXPECT_EQ(sprites[0].width, 32);
    EXPECT_EQ(sprites[0].height, 32);
}

TEST(PointerShape, ConversionTable) {
    // Monochrome 2 × (2 AND rows + 2 XOR rows), one byte a row: AND/XOR 00, 01, 11, 10.
    const std::uint8_t mono[] = {0b0000'0000, 0b1100'0000, 0b0100'0000, 0b0100'0000};
    auto m = capture::convert_shape({1, 2, 4, 1, 0, 0, mono});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->sprite.width, 2);
    EXPECT_EQ(m->sprite.height, 2);
    // The leftmost pixel is the highest bit. The top row has AND 0 with XOR 0 then 1, giving
    // opaque black and opaque white. The bottom row has AND 1 with XOR 0 then 1, giving a
    // transparent pixel and an opaque dark grey where the screen would be inverted.
    EXPECT_EQ(m->sprite.rgba, (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255,  //
                                                         0, 0, 0, 0, 64, 64, 64, 255}));
    // Colour: B, G, R, A premultiplied with rounding; masked colour: alpha all or nothing.
    const std::uint8_t color[] = {200, 100, 50, 128, 0, 0, 0, 0};
    auto c = capture::convert_shape({2, 2, 1, 8, 1, 0, color});
    ASSERT_TRUE(c);
    // Output order is R, G, B, A. With alpha 128, blue becomes 200 × 128 / 255 = 100.4, so 100;
    // green becomes 50 and red 25.
    EXPECT_EQ(c->sprite.rgba, (std::vector<std::uint8_t>{25, 50, 100, 128, 0, 0, 0, 0}));
    EXPECT_EQ(c->sprite.hot_x, 1.0f);
    const std::uint8_t masked[] = {200, 100, 50, 0, 0, 0, 0, 0};
    auto mk = capture::convert_shape({4, 2, 1, 8, 0, 0, masked});
    ASSERT_TRUE(mk);
    // Both pixels carry a mask byte of 0, so the colour decides here: the coloured one becomes
    // opaque, the black one fully transparent.
    EXPECT_EQ(mk->sprite.rgba, (std::vector<std::uint8_t>{50, 100, 200, 255, 0, 0, 0, 0}));
    // Unknown types and short buffers give no shape.
    EXPECT_FALSE(capture::convert_shape({3, 2, 1, 8, 0, 0, color}));
    // Two rows of 8 bytes need 16, but the buffer has 8.
    EXPECT_FALSE(capture::convert_shape({2, 2, 2, 8, 0, 0, color}));
    // Four pixels need 16 bytes a row, more than the stated 8.
    EXPECT_FALSE(capture::convert_shape({2, 4, 1, 8, 0, 0, color}));
}

// ------------------------------------------------------------------ recovery

struct RecoveryRig {
    core::ManualClock clock;
    std::shared_ptr<sv::PatternDisplay> world;
    std::vector<HostEvent> events;
    HostEventSink sink = [this](HostEvent e) { events.push_back(std::move(e)); };
    // Recovery works on these by reference. A test sets `stop` to break off a rebuild, and reads
    // `force_key` to see that the next frame was requested as a key frame.
    std::atomic<bool> stop{false}, force_key{false};
    std::function<void(Duration)> on_wait;
    core::MonoTime start = clock.now();
    CaptureWorld w;
    // Kept between calls of recover(), so refusals add up within one rig. A test that needs a
    // clean count builds a new rig.
    RecoveryState state;

    RecoveryRig() {
        sv::PatternDisplay::Options o;
        o.width = 320;
        o.height = 240;
        // Unlike the loop's rig this one has no time limit. recover() must come to an end by its
        // own deadlines or through `stop`.
        o.time = Timebase{&clock, [this](Duration d) {
                              clock.advance(d);
                              if (on_wait) on_wait(clock.now() - start);
                          }};
        world = sv::PatternDisplay::make(o);
        w.open_capture = world->opener();
        w.probe = world;
        w.time = world->time();
    }
    // Calls the recovery step directly, without loop or encoder. The result holds either a new
    // capture source or `Ended`; 320 × 240 is the size the stream was using and the one recovery
    // tries to get back.
    std::variant<std::unique_ptr<capture::CaptureSource>, Ended> recover(const std::string& error) {
        // The capture that failed; the display may be gone already.
        auto c = world->opener()(sv::kVirtual);
        std::unique_ptr<capture::CaptureSource> failed = c ? std::move(*c) : nullptr;
        return recover_capture(error, std::move(failed), std::string(sv::kVirtual), 320, 240, state,
                               RecoveryIo{w, sink, stop, force_key});
    }
    // Returns the first fatal text, or an empty string if recovery reported none.
    std::string fatal() const {
        for (const auto& e : events)
            if (auto* f = std::get_if<he::Fatal>(&e)) return f->text;
        return {};
    }
    std::size_t count_notices() const {
        std::size_t n = 0;
        for (const auto& e : events) n += std::holds_alternative<he::CaptureNotice>(e) ? 1 : 0;
        return n;
    }
    bool cleared() const {
        for (const auto& e : events)
            if (std::holds_alternative<he::CaptureNoticeCleared>(e)) return true;
        return false;
    }
};

TEST(CaptureRecovery, FormattedErrorsEndAtOnceFixedOnesRebuild) {
    RecoveryRig rig;
    // An error text outside the fixed set is treated as final: it is passed on behind "capture
    // lost: " and no rebuild is tried.
    EXPECT_TRUE(std::holds_alternative<Ended>(rig.recover("AcquireNextFrame failed (X connection lost)")));
    EXPECT_EQ(rig.fatal(), "capture lost: AcquireNextFrame failed (X connection lost)");

    for (auto error : {capture::kLost, capture::kDeviceLost}) {
        core::log::Capture log;
        RecoveryRig r;
        auto got = r.recover(std::string(error));
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<capture::CaptureSource>>(got)) << error;
        EXPECT_TRUE(r.force_key);
        EXPECT_TRUE(r.events.empty());  // no notice without a secure desktop
        EXPECT_TRUE(log.contains(kHost, "desktop duplication rebuilt after mode-change churn"));
    }
}

TEST(CaptureRecovery, EightFreshRefusalsAreRebuiltTheNinthEnds) {
    core::log::Capture log;
    RecoveryRig rig;
    // One rig for all rounds, since the count of refusals lives in its state. `i` starts at 1 to
    // match the attempt number in the log.
    for (std::uint32_t i = 1; i <= 8; ++i) {
        const auto before = rig.clock.now();
        auto got = rig.recover(std::string(capture::kSwitching));
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<capture::CaptureSource>>(got)) << i;
        // Each refusal costs one pause of 250 ms, so the eight together take 2 s of simulated
        // time.
        EXPECT_EQ(rig.clock.now() - before, 250ms);
    }
    EXPECT_TRUE(log.contains(kHost, "fresh duplication refused its first frame — rebuilding attempt=8"));
    EXPECT_TRUE(std::holds_alternative<Ended>(rig.recover(std::string(capture::kSwitching))));
    EXPECT_EQ(rig.fatal(), "capture lost: desktop duplication opened while the desktop was switching");
}

TEST(CaptureRecovery, SecureDesktopIsAnnouncedOnceAndEndsAfterThreeMinutes) {
    // Locked for 60 s: one notice, then the rebuild clears it and asks for a key frame.
    RecoveryRig rig;
    rig.world->set_secure_desktop(true);
    // Taking the mode away makes reopening fail, so recovery has to keep waiting instead of
    // succeeding on its first try.
    rig.world->set_mode(sv::kVirtual, std::nullopt);  // no capture while locked
    rig.on_wait = [&](Duration t) {
        if (t >= 60s) {
            rig.world->set_secure_desktop(false);
            // The display returns at the size the stream had; another size would not be accepted
            // as the same capture.
            rig.world->set_mode(sv::kVirtual, DisplayMode{1920, 0, 320, 240});
        }
    };
    auto got = rig.recover(std::string(capture::kLost));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<capture::CaptureSource>>(got));
    EXPECT_EQ(rig.count_notices(), 1u);
    EXPECT_TRUE(rig.cleared());
    EXPECT_TRUE(rig.force_key);

    // Locked past 180 s.
    RecoveryRig locked;
    locked.world->set_secure_desktop(true);
    locked.world->set_mode(sv::kVirtual, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<Ended>(locked.recover(std::string(capture::kLost))));
    EXPECT_EQ(locked.count_notices(), 1u);
    EXPECT_EQ(locked.fatal(), "extend stopped: the screen was locked (or a UAC prompt was open) for 3 minutes");
    // Far beyond the 5 s that a lost display gets without a secure desktop, which shows that the
    // lock extends the deadline.
    EXPECT_GE(locked.clock.now() - locked.start, 180s);
}

TEST(CaptureRecovery, DiagnosisOfALostDisplay) {
    struct Case {
        const char* name;
        std::function<void(sv::PatternDisplay&)> change;
        std::string fatal;  // empty: the stream goes on from the primary
    };
    // The rig streams the virtual display at 320 × 240, and each change alters the layout before
    // recovery starts. An origin of 0,0 for the virtual display puts it on top of the primary,
    // which recovery reads as duplication, or as the sole display when the primary is gone.
    const Case cases[] = {
        {"mode settles at another size",
         [](sv::PatternDisplay& w) { w.set_mode(sv::kVirtual, DisplayMode{1920, 0, 640, 480}); },
         "extend stopped: the display mode changed and capture could not be restarted within 5 s"},
        {"turned off", [](sv::PatternDisplay& w) { w.set_mode(sv::kVirtual, std::nullopt); },
         std::string("extend stopped: ") + std::string(lost_reason(2))},
        {"only the peer's display",
         [](sv::PatternDisplay& w) {
             w.set_mode(sv::kPrimary, std::nullopt);
             w.set_mode(sv::kVirtual, DisplayMode{0, 0, 640, 480});
         },
         std::string("extend stopped: ") + std::string(lost_reason(1))},
        {"duplicate, different sizes",
         [](sv::PatternDisplay& w) { w.set_mode(sv::kVirtual, DisplayMode{0, 0, 640, 480}); },
         std::string("extend stopped: ") + std::string(lost_reason(0))},
        {"duplicate, same size",
         [](sv::PatternDisplay& w) {
             // The primary now has the stream's own size, so the running stream can continue from
             // it without a new encoder size.
             w.set_mode(sv::kPrimary, DisplayMode{0, 0, 320, 240});
             w.set_mode(sv::kVirtual, DisplayMode{0, 0, 640, 480});
         },
         ""},
    };
    for (const auto& c : cases) {
        core::log::Capture log;
        RecoveryRig rig;
        c.change(*rig.world);
        auto got = rig.recover(std::string(capture::kLost));
        if (c.fatal.empty()) {
            ASSERT_TRUE(std::holds_alternative<std::unique_ptr<capture::CaptureSource>>(got)) << c.name;
            // Recovery moved to another display than the one that was asked for.
            EXPECT_EQ(std::get<0>(got)->display(), sv::kPrimary);
            EXPECT_TRUE(rig.events.empty());
            EXPECT_TRUE(rig.force_key);
            EXPECT_TRUE(log.contains(kHost, "displays were switched to Duplicate — the peer is now mirroring"));
        } else {
            EXPECT_TRUE(std::holds_alternative<Ended>(got)) << c.name;
            EXPECT_EQ(rig.fatal(), c.fatal) << c.name;
            // Gave up only after the 5 s restart deadline.
            EXPECT_GE(rig.clock.now() - rig.start, 5s) << c.name;
        }
    }
}

TEST(CaptureRecovery, StopEndsTheRebuildQuietly) {
    RecoveryRig rig;
    rig.world->set_mode(sv::kVirtual, std::nullopt);
    rig.on_wait = [&](Duration t) {
        // One second is well inside the 5 s deadline, so the end comes from `stop` and must not
        // produce a fatal event.
        if (t >= 1s) rig.stop = true;
    };
    EXPECT_TRUE(std::holds_alternative<Ended>(rig.recover(std::string(capture::kLost))));
    EXPECT_TRUE(rig.events.empty());
}

TEST(CaptureLoop, LostCaptureAndReadBackFailureAreRecoveredInTheLoop) {
    core::log::Capture log;
    Rig rig;
    rig.limit = 2s;
    int step = 0;
    rig.on_wait = [&](Duration t) {
        // Two different faults, half a second apart: first the capture itself is lost, then a
        // single read-back fails. Both must go through the same rebuild, and `step` keeps each to
        // one occurrence.
        if (t >= 500ms && step == 0) ++step, rig.world->lose_capture();
        if (t >= 1000ms && step == 1) ++step, rig.world->fail_read_backs(1);
    };
    rig.run();
    EXPECT_EQ(log.find(kHost, "desktop duplication rebuilt after mode-change churn").size(), 2u);
    // One opening by run() and one for each of the two rebuilds.
    EXPECT_EQ(rig.world->opens(), 3u);
    std::size_t keys = 0;
    for (const auto& f : rig.frames()) keys += f.key ? 1 : 0;
    EXPECT_EQ(keys, 3u);  // the start and after each rebuild
    EXPECT_TRUE(rig.all<he::Fatal>().empty());
}

}  // namespace quillomare::testing::capture_loop_test

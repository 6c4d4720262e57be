// The receiver's stream logic on a hand clock: losses and the key-frame requests they cause,
// frames before the first key frame, the synthetic stream, stalls and their endings, the
// per-second figures, and the stream configurations it refuses.

#include "app/extend/receiver.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <thread>

namespace quillomare::testing::receiver_test {

using namespace quillomare::app::extend::receiver;
using quillomare::app::extend::frame_slot::FrameSlot;
namespace pv = quillomare::platform::video;
namespace qp = quillomare::core::packet;
namespace nq = quillomare::net::queue;
using namespace std::chrono_literals;

// Succeeds on every unit without producing a picture (the tests present by hand).
class SilentDecoder final : public pv::VideoDecoder {
public:
    pv::DecodeResult decode(std::span<const std::uint8_t>) override { return {}; }
};

// Drives one Stream without an event loop: tests feed packets and ticks by hand, and apply()
// collects the effects. Time stands still unless a test advances the clock, so frames sent one
// after another arrive at the same instant.
struct Fixture {
    // Declared first so that it is destroyed last; the slot and the stream both hold on to it.
    qc::ManualClock clock;
    std::shared_ptr<FrameSlot> slot = std::make_shared<FrameSlot>(clock);
    std::shared_ptr<app::core::ClockSamples> samples = std::make_shared<app::core::ClockSamples>();
    events::Sender events_tx;
    events::Receiver events_rx;
    // Packets the stream sends wait here, without a limit, until nacks() or video_stats() drains
    // them.
    nq::Receiver<qc::Packet> out_rx;
    std::unique_ptr<Stream> stream;
    std::vector<std::pair<events::CoreEvent, bool>> seen;
    bool ended = false;
    qc::Uuid peer{{9, 9, 9}};

    explicit Fixture(bool host_wants_stats = true) {
        std::tie(events_tx, events_rx) = events::make_queue();
        auto [out_tx, rx] = nq::make<qc::Packet>(nq::unbounded, nullptr);
        out_rx = std::move(rx);
        StreamOptions o;
        o.peer = peer;
        o.clock = samples;
        o.events = events_tx;
        o.outbound = std::move(out_tx);
        // In thousandths of a hertz: 60'000 is 60 frames per second.
        o.fps_mhz = 60'000;
        o.host_wants_stats = host_wants_stats;
        o.link = qc::LinkKind::Wired;
        o.env.slot = slot;
        o.env.clock = &clock;
        // The factory ignores the sink it is given, so no decoded picture ever comes back. With a
        // configuration in place, a frame counts as shown only when a test calls present().
        o.env.decoders = [](qc::VideoCodec, std::uint32_t, std::uint32_t, pv::DecodedFrameSink,
                            pv::TakeBuffer) -> std::expected<std::unique_ptr<pv::VideoDecoder>, std::string> {
            return std::make_unique<SilentDecoder>();
        };
        stream = std::make_unique<Stream>(std::move(o));
    }
    // The decode thread ends by itself once the stream is gone; it reads this clock until then.
    ~Fixture() {
        // The stream has to go first, because the decode thread keeps its reference to the slot
        // until it notices that. A use count of 1 means only the fixture still holds the slot, and
        // the clock can then be destroyed.
        stream.reset();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (slot.use_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(slot.use_count(), 1);
    }
    // ended latches: once an effect has set it, later effects cannot clear it.
    void apply(Stream::Effects& fx) {
        for (auto& e : fx.events) seen.push_back(std::move(e));
        ended = ended || fx.end;
    }
    void packet(qc::Packet p) {
        Stream::Effects fx;
        stream->on_packet(p, fx);
        apply(fx);
    }
    void config(std::uint8_t codec = 1, std::uint32_t w = 64, std::uint32_t h = 64) {
        packet(qp::VideoConfig{codec, w, h});
    }
    void chunk(std::uint64_t seq, std::uint16_t index, std::uint16_t count, bool key = false, std::size_t bytes = 100) {
        qp::VideoFrame f;
        f.frame_seq = seq;
        f.chunk = index;
        f.chunks = count;
        f.flags = key ? 1 : 0;
        // Stamped from the hand clock, so a frame's age follows the test's time and not the
        // machine's.
        f.stamp_ms = qc::unix_ms(clock.wall_now());
        f.data.assign(bytes, 0x42);
        packet(std::move(f));
    }
    // A single chunk out of one, so the frame is complete as soon as it arrives.
    void frame(std::uint64_t seq, bool key = false) { chunk(seq, 0, 1, key); }
    void tick() {
        Stream::Effects fx;
        stream->on_tick(fx);
        apply(fx);
    }
    // Ticks every 250 ms for `d`.
    void run(std::chrono::nanoseconds d) {
        // The clock moves before the tick, so 9750 ms gives 39 ticks, the last of them at 9750 ms.
        // The loop stops early once the stream has ended.
        for (auto t = 0ns; t < d && !ended; t += kTick) {
            clock.advance(kTick);
            tick();
        }
    }
    // Empties the queue and drops packets of other kinds, so a second call returns just the
    // requests sent since the first, and statistics waiting there are lost to video_stats().
    std::vector<std::uint64_t> nacks() {
        std::vector<std::uint64_t> out;
        while (auto p = out_rx.try_receive())
            if (auto* n = p->get_if<qp::VideoNack>()) out.push_back(n->frame_seq);
        return out;
    }
    std::vector<qp::VideoStats> video_stats() {
        std::vector<qp::VideoStats> out;
        while (auto p = out_rx.try_receive())
            if (auto* v = p->get_if<qp::VideoStats>()) out.push_back(*v);
        return out;
    }
    // seen is never cleared, so the result covers the whole test up to now, not the time since the
    // last call.
    template <class T>
    std::vector<T> events_of() const {
        std::vector<T> out;
        for (const auto& [e, wait] : seen)
            if (auto* x = e.template get_if<T>()) out.push_back(*x);
        return out;
    }
    std::optional<std::string> failure() const {
        const auto f = events_of<events::ExtendFailed>();
        if (f.empty()) return std::nullopt;
        return f.back().message;
    }
    // The UI showing frame `seq` now.
    void present(std::uint64_t seq) { stream->stats()->note_present(clock.now(), seq, clock.now(), std::nullopt); }
};

// A request names the frame whose chunk raised it, not the missing one: with frame 1 lost, the
// second case asks at frame 2. In the third, frame 2 completes at once and asks for nothing, so
// the request waits for the first chunk of frame 3. The clock does not move, so {0, 0} in the
// first case is two requests in the same instant.
TEST(ReceiverStream, LossesAskForKeyFramesAtChunksThatCompleteNothing) {
    struct Case {
        const char* name;
        std::vector<std::tuple<std::uint64_t, std::uint16_t, std::uint16_t>> chunks;
        std::uint64_t lost;
        std::vector<std::uint64_t> nacks;
    };
    const Case cases[] = {
        {"chunks 0, 2, 3 of four, then a one-chunk frame", {{0, 0, 4}, {0, 2, 4}, {0, 3, 4}, {1, 0, 1}}, 3, {0, 0}},
        {"a frame missing: the later frame's first chunk asks", {{0, 0, 1}, {2, 0, 2}, {2, 1, 2}}, 1, {2}},
        {"a frame missing: a one-chunk frame completes, the next chunk asks",
         {{0, 0, 1}, {2, 0, 1}, {3, 0, 2}, {3, 1, 2}}, 1, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.config();
        // Everything here is a key frame, so none is held back for want of one.
        for (auto [seq, i, n] : c.chunks) f.chunk(seq, i, n, true);
        EXPECT_EQ(f.stream->lost(), c.lost);
        EXPECT_EQ(f.nacks(), c.nacks);
        EXPECT_FALSE(f.ended);
    }
}

// Unlike the key frames of the previous test, the delta that completes after the gap does ask,
// because it is held back. The request carries its own number, 3, and not that of the missing
// frame 2.
TEST(ReceiverStream, ADeltaCompletingRightAfterAGapIsHeldUntilAKeyFrame) {
    Fixture f;
    f.config();
    f.frame(0, true);
    f.frame(1);
    ASSERT_FALSE(f.stream->waiting_for_key());
    // Frame 2 never comes; the one-chunk delta 3 completes at once and must not be decoded.
    f.frame(3);
    EXPECT_EQ(f.stream->lost(), 1u);
    EXPECT_EQ(f.nacks(), (std::vector<std::uint64_t>{3}));
    EXPECT_TRUE(f.stream->waiting_for_key());
    EXPECT_EQ(f.stream->skipped(), 1u);
    f.frame(4);
    EXPECT_EQ(f.stream->skipped(), 2u);
    EXPECT_TRUE(f.nacks().empty());  // asked 0 ms ago
    // A key frame depends on no earlier picture, so it ends the wait, and delta 6 after it is no
    // longer skipped.
    f.frame(5, true);
    EXPECT_FALSE(f.stream->waiting_for_key());
    f.frame(6);
    EXPECT_EQ(f.stream->skipped(), 2u);
    EXPECT_TRUE(f.nacks().empty());
}

TEST(ReceiverStream, DeltasBeforeTheFirstKeyFrameAreSkippedAndAskedForEvery250ms) {
    Fixture f;
    f.config();
    // Frame s arrives at s × 100 ms, so a 250 ms limit lets every third frame ask: the first one
    // at or past 250 ms is frame 3, at 300 ms.
    for (std::uint64_t s = 0; s < 10; ++s) {
        f.frame(s);
        f.clock.advance(100ms);
    }
    EXPECT_EQ(f.stream->skipped(), 10u);
    // At 0 ms the start itself counts as the last request; then 300, 600, 900 ms.
    EXPECT_EQ(f.nacks(), (std::vector<std::uint64_t>{3, 6, 9}));
    EXPECT_TRUE(f.stream->waiting_for_key());
    f.frame(10, true);
    EXPECT_FALSE(f.stream->waiting_for_key());
    f.frame(11);
    EXPECT_EQ(f.stream->skipped(), 10u);
    EXPECT_TRUE(f.nacks().empty());
}

TEST(ReceiverStream, WithoutAConfigurationFramesAreSolidColoursShownOnArrival) {
    Fixture f;
    qp::VideoFrame a;
    a.chunks = 1;
    a.flags = 1;
    // The first three bytes are red, green and blue. The two bytes of the next frame cannot hold a
    // colour.
    a.data = {200, 100, 50, 0, 0};
    f.packet(a);
    qp::VideoFrame tiny = a;
    tiny.frame_seq = 1;
    tiny.data = {1, 2};  // too short: discarded
    f.packet(tiny);
    const auto colours = f.events_of<events::ReceiverStatus>();
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_EQ(std::tuple(colours[0].r, colours[0].g, colours[0].b), std::tuple(200, 100, 50));
    // Nobody calls present() here: without a configuration, arrival itself records the
    // presentation.
    EXPECT_EQ(f.stream->stats()->freeze_summary(f.clock.now()).presented_total, 1u);
    f.tick();
    const auto marks = f.events_of<events::ExtendSetupStep>();
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].mark, kMarkFirstArrived);
    EXPECT_EQ(marks[1].mark, kMarkFirstDecoded);
    EXPECT_EQ(marks[2].mark, kMarkFirstPresented);
    f.tick();
    EXPECT_EQ(f.events_of<events::ExtendSetupStep>().size(), 3u);  // once each
}

TEST(ReceiverStream, EncodedPicturesWithoutTheirConfigurationFailTheStream) {
    Fixture f;
    qp::VideoFrame idr;
    idr.chunks = 1;
    idr.flags = 1;
    idr.data = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1f};
    f.packet(idr);
    EXPECT_TRUE(f.ended);
    EXPECT_EQ(f.failure(), "the host's stream configuration never arrived — its pictures cannot be decoded");
    // Read as a colour, these bytes would give 0, 0, 0, so a black picture must not be reported
    // before the failure.
    EXPECT_TRUE(f.events_of<events::ReceiverStatus>().empty());
}

TEST(ReceiverStream, ConfigurationsItRefuses) {
    struct Case {
        std::uint8_t codec;
        std::uint32_t w, h;
        const char* reason;
    };
    // 1920x8193 is one row too tall while its width is fine, so each side is held to the limit by
    // itself. Exactly 8192x8192 is accepted below.
    const Case cases[] = {
        {7, 1920, 1080, "unsupported stream codec (7)"},
        {0, 1920, 1080, "unsupported stream codec (0)"},
        {1, 16000, 16000, "cannot decode this stream: picture size 16000x16000 is above 8192x8192"},
        {2, 1920, 8193, "cannot decode this stream: picture size 1920x8193 is above 8192x8192"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        Fixture f;
        f.config(c.codec, c.w, c.h);
        EXPECT_TRUE(f.ended);
        EXPECT_EQ(f.failure(), c.reason);
    }
    Fixture ok;
    ok.config(2, 8192, 8192);
    EXPECT_FALSE(ok.ended);
    EXPECT_TRUE(ok.stream->has_pipe());
    EXPECT_TRUE(ok.slot->enabled());
}

TEST(ReceiverStream, NothingArrivingIsNoStall) {
    Fixture f;
    f.config();
    // Three times the 10 s limit, but with no frame arrived there is nothing to wait for, so the
    // limit does not start.
    f.run(30s);
    EXPECT_FALSE(f.ended);
    EXPECT_TRUE(f.events_of<events::ReceiverScreen>().empty());
}

TEST(ReceiverStream, NoPictureFor10SecondsAfterTheFirstFrameArrived) {
    Fixture f;
    f.config();
    f.frame(0, true);
    // The silent decoder never yields a picture, so the time runs from the arrival of frame 0. At
    // 9.75 s the stream must still be alive; the next two ticks fall at 10 s and 10.25 s, and it
    // may end at either.
    f.run(9750ms);
    EXPECT_FALSE(f.ended);
    f.run(500ms);
    EXPECT_TRUE(f.ended);
    EXPECT_EQ(f.failure(), "no picture could be shown for 10 seconds");
}

TEST(ReceiverStream, AStalledPictureTurnsStoppedAndBackAndEndsAt10Seconds) {
    Fixture f;
    f.config();
    f.frame(0, true);
    f.present(0);
    f.tick();
    f.frame(1);
    f.run(2250ms);  // frame 1 waits 2.25 s: stopped
    // Showing the waiting frame ends the stall, and the next tick reports the picture as back.
    // That gives exactly two screen events, stopped and then presenting.
    f.present(1);
    f.tick();
    const auto screens = f.events_of<events::ReceiverScreen>();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_FALSE(screens[0].presenting);
    EXPECT_TRUE(screens[1].presenting);
    // The stall asked for key frames on the way, at most one every 0.5 s.
    const auto asked = f.nacks();
    // In 2.25 s, one request every 0.5 s allows at most five: at 0, 0.5, 1, 1.5 and 2 s.
    EXPECT_GE(asked.size(), 3u);
    EXPECT_LE(asked.size(), 5u);

    f.frame(2);
    // Frame 2 arrives at the moment frame 1 was shown, so the 40th tick falls exactly 10 s into
    // the new stall and the end must come by then. The message differs from the one for a stream
    // that never showed a picture.
    f.run(10s);
    EXPECT_TRUE(f.ended);
    EXPECT_EQ(f.failure(), "the picture stopped for 10 seconds");
}

TEST(ReceiverStream, PerSecondFiguresGoToTheCoreAndTheHost) {
    for (const bool wants : {true, false}) {
        SCOPED_TRACE(wants);
        Fixture f(wants);
        // No configuration is sent, so both frames count as presented on arrival. Two frames of
        // 100 bytes within one second give 2 fps and 200 × 8 / 1e6 = 0.0016 Mbit/s.
        f.frame(0);
        f.clock.advance(500ms);
        f.frame(1);
        f.clock.advance(500ms);
        f.tick();
        const auto s = f.events_of<events::ExtendStats>();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_DOUBLE_EQ(s[0].fps, 2.0);
        EXPECT_DOUBLE_EQ(s[0].mbps, 200 * 8 / 1e6);
        EXPECT_EQ(s[0].lat_ms, std::nullopt);  // no clock offset: no latency
        ASSERT_TRUE(s[0].rep_per_s);
        const auto v = f.video_stats();
        // Turning the host's statistics off stops only the packet to the host; the event checked
        // above is expected either way.
        if (!wants) {
            EXPECT_TRUE(v.empty());
            continue;
        }
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].presented, 2u);
        // -1 stands for no value: there is no clock offset to compute a latency from, and solid
        // colours are never decoded.
        EXPECT_EQ(v[0].lat_p50_ms, -1);
        EXPECT_EQ(v[0].decode_p50_us, -1);
        EXPECT_EQ(v[0].link, 1);
    }
}

TEST(ReceiverStream, AFloodOfTinyFramesStaysBoundedAndTheSessionGoesOn) {
    Fixture f;
    f.config();
    f.frame(0, true);
    for (std::uint64_t s = 1; s < 5000; ++s) {
        f.chunk(s, 0, 1, s % 100 == 0, 8);
        // These frames never get their chunk 0, so none can complete. Keeping all 4999 chunks
        // would take about 246 MB.
        f.chunk(1'000'000 + s, 3, 683, false, 49'153);  // hostile chunks in between
    }
    EXPECT_FALSE(f.ended);
    EXPECT_GT(f.stream->lost(), 0u);
    // Nothing is presented in this test, so no presentation clears the pending list and its size
    // rests on its cap.
    f.stream->stats()->with([](auto& r) { EXPECT_LE(r.pending.size(), 64u); });
    ASSERT_TRUE(f.stream->pipe());
    EXPECT_LE(f.stream->pipe()->depth(), 12u);
}

TEST(ReceiverStream, GoodbyeClosesAndTheEndLogsTheSummary) {
    // Declared outside the inner block so that it outlives the fixture: the summary is looked for
    // after the stream has been destroyed.
    core::log::Capture logs;
    {
        Fixture f;
        // An unexpected packet is logged and the session goes on, whereas Goodbye ends it with
        // VideoClosed.
        f.packet(qp::Ping{});
        EXPECT_FALSE(f.ended);
        f.packet(qp::Goodbye{});
        EXPECT_TRUE(f.ended);
        EXPECT_EQ(f.events_of<events::VideoClosed>().size(), 1u);
        // Ending does not withdraw the statistics: the slot still offers them while the stream
        // object exists.
        EXPECT_EQ(f.slot->current_stats(), f.stream->stats());
    }
    EXPECT_TRUE(logs.contains("quillomare_app::extend::receiver", "unexpected packet on video connection other=Ping"));
    EXPECT_TRUE(logs.contains("quillomare_app::extend::receiver", "extend session summary"));
    EXPECT_TRUE(logs.contains("quillomare_app::extend::receiver", "role=receiver"));
    EXPECT_TRUE(logs.contains("quillomare_app::extend::receiver", "link=wired"));
}

}  // namespace quillomare::testing::receiver_test

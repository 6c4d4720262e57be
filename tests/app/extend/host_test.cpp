// The host side of an extend session without a picture source: the sink's routing and its
// drops, the pipeline thread over a scripted video host, and the host task over an
// in-memory video connection with that host feeding frames by hand.

#include "app/extend/frame.h"
#include "app/extend/host.h"
#include "core/log.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

namespace quillomare::testing::host_test {

using namespace quillomare::app::extend::host;
using namespace std::chrono_literals;
namespace qc = quillomare::core;
namespace qp = quillomare::core::packet;
namespace nq = quillomare::net::queue;
namespace he = quillomare::platform::video::host_event;
namespace di = quillomare::app::extend::driver_install;
namespace xt = quillomare::app::core::extend_tasks;
using quillomare::core::log::Capture;

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// ------------------------------------------------------------------ the sink

struct SinkRig {
    std::shared_ptr<SinkState> state = std::make_shared<SinkState>();
    nq::Receiver<QueuedFrame> frames;
    nq::Receiver<HostControl> control;
    nq::Receiver<PipelineCommand> commands;
    events::Receiver core;
    qc::ManualClock clock;
    SinkRig() {
        auto [ftx, frx] = nq::make<QueuedFrame>(kFrameChannel, nullptr);
        auto [ctx, crx] = nq::make<HostControl>(kControlChannel, nullptr);
        auto [mtx, mrx] = nq::make<PipelineCommand>(nq::unbounded, nullptr);
        auto [etx, erx] = events::make_queue();
        state->frames = std::move(ftx);
        state->control = std::move(ctx);
        state->commands = std::move(mtx);
        state->events = etx;
        state->peer = qc::Uuid{{7}};
        state->clock = &clock;
        frames = std::move(frx);
        control = std::move(crx);
        commands = std::move(mrx);
        core = std::move(erx);
    }
    void frame(bool key, std::uint64_t stamp = 5) { on_host_event(*state, he::EncodedFrame{{1, 2, 3}, stamp, key}); }
};

TEST(HostSink, BurstIntoAFullChannelDropsLogsAndForcesOneKeyFramePerDrop) {
    Capture logs;
    SinkRig r;
    for (int i = 0; i < 3 + 61; ++i) r.frame(i == 0);
    EXPECT_EQ(r.frames.size(), 3u);
    EXPECT_EQ(r.state->sink_drops->load(), 61u);
    EXPECT_TRUE(r.state->sink_dropped->load());
    std::size_t forced = 0;
    while (auto c = r.commands.try_receive()) {
        EXPECT_EQ(*c, (PipelineCommand{PipelineCommand::ForceKeyFrame, 0}));
        ++forced;
    }
    EXPECT_EQ(forced, 61u);
    const auto lines = logs.find(log_target, "host frame dropped — sender behind (forces IDR)");
    ASSERT_EQ(lines.size(), 3u);  // the 1st, 30th and 60th
    EXPECT_NE(lines[0].message.find("total=1"), std::string::npos);
    EXPECT_NE(lines[1].message.find("total=30"), std::string::npos);
    EXPECT_NE(lines[2].message.find("total=60"), std::string::npos);
    // The queued frames keep their stamp and key flag and carry when the sink queued them.
    const auto first = r.frames.try_receive();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->key);
    EXPECT_EQ(first->stamp_ms, 5u);
    EXPECT_EQ(first->queued_at, r.clock.now());
    EXPECT_EQ(first->data, (std::vector<std::uint8_t>{1, 2, 3}));
    // A frame without a stamp gets the wall clock's; a closed channel drops it quietly.
    r.frames.try_receive();
    r.frames.try_receive();
    r.frame(false, 0);
    EXPECT_EQ(r.frames.try_receive()->stamp_ms, qc::unix_ms(r.clock.wall_now()));
    r.frames.close();
    r.frame(false);
    EXPECT_EQ(r.state->sink_drops->load(), 61u);
}

TEST(HostSink, RoutesEveryOtherEventToTheTaskOrTheCore) {
    SinkRig r;
    pv::stage::StageCounts counts;
    counts.captured = 300;
    counts.superseded = 2;
    counts.encoded = 298;
    counts.gap_ms = 16.7;
    counts.gap_p95_ms = 17.1;
    counts.gap_max_ms = 40;
    counts.capture_copy_ms = 0.8;
    counts.capture_copy_p95_ms = 1.2;
    counts.convert_ms = 1.5;
    counts.convert_p95_ms = 2;
    counts.enc_ms = 5.5;
    counts.enc_p95_ms = 7.7;
    counts.capture_to_encoded_ms = 8;
    counts.capture_to_encoded_p95_ms = 11;
    counts.wire_hold_ms = 3;
    counts.idr_count = 1;
    counts.frame_bytes_p50 = 30000;
    counts.frame_bytes_p95 = 90000;
    counts.encoder = "libx264";
    counts.encoder_kind = pv::stage::EncoderKind::Software;
    counts.late_output = 4;
    for (pv::HostEvent e : std::vector<pv::HostEvent>{
             he::DisplayVerified{9}, he::CaptureStarted{}, he::StageReport{counts}, he::CursorPos{-1, -1},
             he::CursorSprite{{1, 2, 3, 4}, 1.5f, 2.5f, 1, 1}, he::CaptureNotice{"the secure desktop"},
             he::CaptureNoticeCleared{}, he::Fatal{"encoder gone"}})
        on_host_event(*r.state, std::move(e));

    std::vector<HostControl> items;
    while (auto c = r.control.try_receive()) items.push_back(std::move(*c));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(std::get<host_control::DisplayVerified>(items[0]).serial, 9u);
    EXPECT_EQ(std::get<host_control::Paused>(items[1]).reason, "the secure desktop");
    EXPECT_TRUE(std::holds_alternative<host_control::Resumed>(items[2]));
    EXPECT_EQ(std::get<host_control::Failed>(items[3]).text, "encoder gone");

    std::vector<events::CoreEvent> core;
    while (auto e = r.core.try_receive()) core.push_back(std::move(*e));
    ASSERT_EQ(core.size(), 5u);
    const auto* step = core[0].get_if<events::ExtendSetupStep>();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->mark, 5);  // capture_started
    EXPECT_EQ(step->at, r.clock.now());
    const auto* enc = core[1].get_if<events::HostEncoder>();
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->encoder, "libx264");
    EXPECT_EQ(enc->hardware, std::optional<bool>(false));
    const auto* stage = core[2].get_if<events::ExtendMark>();
    ASSERT_TRUE(stage);
    EXPECT_EQ(stage->key, "host stage");
    EXPECT_EQ(stage->value,
              "captured=300 superseded=2 encoded=298 gap_ms=16.7/17.1/40 capture_copy_ms=0.8/1.2 convert_ms=1.5/2 "
              "enc_ms=5.5/7.7 capture_to_encoded_ms=8/11 wire_hold_ms=3 idr_count=1 frame_bytes=30000/90000 "
              "encoder=\"libx264\" (sw) late_output=4");
    const auto* pos = core[3].get_if<events::CursorPos>();
    ASSERT_TRUE(pos);
    EXPECT_EQ(std::pair(pos->x, pos->y), std::pair(-1.0, -1.0));
    const auto* sprite = core[4].get_if<events::CursorSprite>();
    ASSERT_TRUE(sprite);
    EXPECT_EQ(sprite->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(sprite->hot_y, 2.5f);
}

// ------------------------------------------------------------------ a scripted video host

// What the fake host was asked; shared with the test while the pipeline thread owns the host.
struct Script {
    std::mutex mutex;
    std::deque<std::expected<void, std::string>> answers;  // one per start; none left: success
    int starts = 0;
    int stops = 0;
    std::vector<std::uint32_t> targets;
    pv::HostEventSink sink;
    std::shared_ptr<pv::HostStats> stats;
    std::atomic<int> idrs{0};

    int started() {
        std::lock_guard lock(mutex);
        return starts;
    }
    int stopped() {
        std::lock_guard lock(mutex);
        return stops;
    }
    bool has_sink() {
        std::lock_guard lock(mutex);
        return static_cast<bool>(sink);
    }
    void emit(pv::HostEvent e) {
        pv::HostEventSink s;
        {
            std::lock_guard lock(mutex);
            s = sink;
        }
        s(std::move(e));
    }
};

class ScriptedHost final : public pv::VideoHost {
public:
    explicit ScriptedHost(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    ~ScriptedHost() override { stop(); }
    std::expected<void, std::string> start(const pv::StreamSpec& spec, pv::HostEventSink sink) override {
        std::lock_guard lock(s_->mutex);
        ++s_->starts;
        last_spec = spec;
        auto answer = s_->answers.empty() ? std::expected<void, std::string>{} : s_->answers.front();
        if (!s_->answers.empty()) s_->answers.pop_front();
        if (answer) {
            s_->sink = std::move(sink);
            running_ = true;
        }
        return answer;
    }
    void request_idr() override { ++s_->idrs; }
    void stop() override {
        std::lock_guard lock(s_->mutex);
        if (!running_) return;
        running_ = false;
        ++s_->stops;
        s_->sink = {};
    }
    void set_stats(std::shared_ptr<pv::HostStats> stats) override {
        std::lock_guard lock(s_->mutex);
        s_->stats = std::move(stats);
    }
    void set_target(std::uint32_t bps) override {
        std::lock_guard lock(s_->mutex);
        s_->targets.push_back(bps);
    }
    pv::StreamSpec last_spec;

private:
    std::shared_ptr<Script> s_;
    bool running_ = false;
};

// The pipeline thread on its own, over the scripted host.
struct PipelineRig {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    nq::Sender<PipelineCommand> commands;
    std::shared_ptr<nq::ThreadBell> bell = std::make_shared<nq::ThreadBell>();
    nq::Receiver<HostControl> control;
    nq::Receiver<QueuedFrame> frames;
    events::Receiver core;
    qc::FixedEnvironment env;
    std::vector<std::chrono::milliseconds> slept;
    std::vector<std::string> install_errors;
    std::optional<di::Outcome> install_answer;
    bool core_queue_full = false;  // the core's queue has no room when the thread starts
    std::thread thread;

    void run() {
        PipelineInputs in;
        in.host = std::make_unique<ScriptedHost>(script);
        in.spec = pv::StreamSpec{1920, 1080, 60'000, 1000, 18'000'000, 4, 1, false};
        auto [mtx, mrx] = nq::make<PipelineCommand>(nq::unbounded, bell);
        auto [ftx, frx] = nq::make<QueuedFrame>(kFrameChannel, nullptr);
        auto [ctx, crx] = nq::make<HostControl>(kControlChannel, nullptr);
        auto [etx, erx] = events::make_queue();
        while (core_queue_full && etx.offer(events::CoreEvent{events::ExtendSetupPhase{0, qc::Uuid{}}})) {
        }
        in.commands = std::move(mrx);
        in.command_bell = bell;
        in.frames = std::move(ftx);
        in.control = std::move(ctx);
        in.backlog = std::make_shared<pv::HostStats>();
        in.sink_drops = std::make_shared<std::atomic<std::uint64_t>>(0);
        in.events = etx;
        in.peer = qc::Uuid{{3}};
        in.env = &env;
        in.sleep = [this](std::chrono::milliseconds d) { slept.push_back(d); };
        if (install_answer)
            in.install = [this](const std::string& error, const di::Hooks& hooks) {
                install_errors.push_back(error);
                hooks.report_phase(3);
                return *install_answer;
            };
        commands = std::move(mtx);
        frames = std::move(frx);
        control = std::move(crx);
        core = std::move(erx);
        thread = std::thread([in = std::move(in)]() mutable { pipeline_thread(std::move(in)); });
    }
    void let_go() {
        control.close();
        commands.reset();
        bell->ring();
        if (thread.joinable()) thread.join();
    }
    ~PipelineRig() { let_go(); }
    std::vector<std::uint8_t> phases() {
        std::vector<std::uint8_t> out;
        while (auto e = core.try_receive())
            if (auto* p = e->get_if<events::ExtendSetupPhase>()) out.push_back(p->phase);
        return out;
    }
};

TEST(HostPipeline, ServesCommandsUntilTheTaskLetsGoThenStops) {
    Capture logs;
    PipelineRig r;
    r.run();
    ASSERT_TRUE(eventually([&] { return r.script->has_sink(); }));
    r.commands.try_send(PipelineCommand{PipelineCommand::SetTarget, 13'500'000});
    r.commands.try_send(PipelineCommand{PipelineCommand::ForceKeyFrame, 0});
    ASSERT_TRUE(eventually([&] { return r.script->idrs.load() >= 1; }));
    {
        std::lock_guard lock(r.script->mutex);
        EXPECT_EQ(r.script->targets, (std::vector<std::uint32_t>{13'500'000}));
    }
    // A frame the sink had to drop asks for a key frame.
    const int before = r.script->idrs.load();
    r.script->emit(he::EncodedFrame{{1}, 1, true});
    r.script->emit(he::EncodedFrame{{1}, 1, false});
    r.script->emit(he::EncodedFrame{{1}, 1, false});
    r.script->emit(he::EncodedFrame{{1}, 1, false});  // the fourth finds the channel full
    ASSERT_TRUE(eventually([&] { return r.script->idrs.load() > before; }));
    EXPECT_TRUE(logs.contains(log_target, "extend host pipeline up uuid="));
    EXPECT_EQ(r.script->stopped(), 0);
    r.let_go();
    EXPECT_EQ(r.script->stopped(), 1);
    EXPECT_TRUE(logs.contains(log_target, "extend host pipeline stopped uuid="));
    EXPECT_EQ(r.phases(), (std::vector<std::uint8_t>{1}));
}

// The task joins the thread on the core's own thread: a thread waiting for room in the core's
// queue there must give up when the task lets go, and start no display for a session gone.
TEST(HostPipeline, LettingGoWhileTheCoreQueueIsFullDoesNotWaitForTheCore) {
    PipelineRig r;
    r.core_queue_full = true;
    r.run();
    auto let_go = std::async(std::launch::async, [&] { r.let_go(); });
    const bool ended = let_go.wait_for(20s) == std::future_status::ready;
    if (!ended) {
        while (r.core.try_receive()) {  // unstick the thread so that the test can end
        }
        let_go.wait();
    }
    EXPECT_TRUE(ended) << "the pipeline thread waited for the core that was joining it";
    EXPECT_EQ(r.script->started(), 0);
}

TEST(HostPipeline, FailedStartsInstallAndRetryOnceOrFailWithTheirText) {
    struct Case {
        const char* name;
        std::vector<std::string> start_errors;
        std::optional<di::Outcome> install;
        int starts;
        std::optional<std::string> failed;  // the text the task is told
        std::vector<std::uint8_t> phases;
    };
    const std::vector<Case> cases{
        {"no installer", {"the display could not be made"}, std::nullopt, 1, "the display could not be made", {1}},
        {"installed, started", {"driver is not installed"}, di::Outcome{di::Next::StartAgain, {}}, 2, std::nullopt, {1, 3}},
        {"installed, failed again",
         {"driver is not installed", "still broken"},
         di::Outcome{di::Next::StartAgain, {}},
         2,
         "still broken",
         {1, 3}},
        {"install failed",
         {"driver is not installed"},
         di::Outcome{di::Next::Fail, "driver install failed: the driver install was declined at the consent prompt"},
         1,
         "driver install failed: the driver install was declined at the consent prompt",
         {1, 3}},
        {"session over", {"driver is not installed"}, di::Outcome{di::Next::Over, {}}, 1, std::nullopt, {1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineRig r;
        for (const auto& e : c.start_errors) r.script->answers.push_back(std::unexpected(e));
        r.install_answer = c.install;
        r.run();
        if (c.failed || (c.install && c.install->next == di::Next::Over)) {
            r.thread.join();  // the thread ends on its own
        } else {
            ASSERT_TRUE(eventually([&] { return r.script->has_sink(); }));
        }
        EXPECT_EQ(r.script->started(), c.starts);
        std::optional<std::string> failed;
        while (auto item = r.control.try_receive())
            if (auto* f = std::get_if<host_control::Failed>(&*item)) failed = f->text;
        EXPECT_EQ(failed, c.failed);
        if (c.install) {
            EXPECT_EQ(r.install_errors, (std::vector<std::string>{"driver is not installed"}));
        }
        EXPECT_EQ(r.phases(), c.phases);
    }
}

TEST(HostPipeline, RigSetupDelayTakesWholeMillisecondsOnly) {
    struct Case {
        const char* value;
        std::optional<std::chrono::milliseconds> delay;
    };
    for (const auto& c : {Case{"1500", 1500ms}, Case{"0", 0ms}, Case{"1.5", std::nullopt}, Case{"", std::nullopt},
                          Case{"-5", std::nullopt}, Case{"15s", std::nullopt}})
        EXPECT_EQ(rig_setup_delay(qc::FixedEnvironment{{"QUILLOMARE_RIG_SETUP_DELAY_MS", c.value}}), c.delay) << c.value;
    EXPECT_EQ(rig_setup_delay(qc::FixedEnvironment{}), std::nullopt);

    Capture logs;
    PipelineRig r;
    r.env = qc::FixedEnvironment{{"QUILLOMARE_RIG_SETUP_DELAY_MS", "1500"}};
    r.run();
    ASSERT_TRUE(eventually([&] { return r.script->has_sink(); }));
    EXPECT_EQ(r.slept, (std::vector<std::chrono::milliseconds>{1500ms}));
    EXPECT_TRUE(logs.contains(log_target, "rig: delaying display creation ms=1500"));
}

TEST(HostTask, StartBitRateFollowsThePictureArea) {
    struct Case {
        std::uint32_t w, h;
        bool hevc;
        std::uint32_t bps;
    };
    for (const auto& c : {Case{1920, 1080, false, 18'000'000}, Case{2560, 1440, false, 28'000'000},
                          Case{3840, 2160, false, 40'000'000}, Case{1920, 1080, true, 12'000'000},
                          Case{2560, 1440, true, 18'000'000}, Case{3840, 2160, true, 28'000'000},
                          Case{1750, 1200, false, 18'000'000}, Case{1751, 1200, false, 28'000'000}})
        EXPECT_EQ(start_bitrate(c.w, c.h, c.hevc), c.bps) << c.w << "x" << c.h << " hevc=" << c.hevc;
}

// ------------------------------------------------------------------ the host task

struct TaskRig {
    asio::io_context io;
    net::SessionPtr host_side = std::make_shared<net::session::Session>();
    net::SessionPtr receiver_side = std::make_shared<net::session::Session>();
    std::shared_ptr<Script> script = std::make_shared<Script>();
    events::Receiver core;
    qc::Uuid peer{{5}};
    asio::cancellation_signal abort;
    bool done = false;
    std::vector<events::CoreEvent> seen;
    std::vector<qp::VideoFrame> wire;
    std::optional<qp::VideoConfig> config;
    std::size_t packets = 0;

    explicit TaskRig(std::size_t host_queue = 256) {
        auto ex = io.get_executor();
        auto [h2r_tx, h2r_rx] = nq::make<qc::Packet>(ex, host_queue);
        auto [r2h_tx, r2h_rx] = nq::make<qc::Packet>(ex, 256);
        host_side->queue_a = std::move(h2r_tx);
        host_side->inbound = std::move(r2h_rx);
        receiver_side->queue_a = std::move(r2h_tx);
        receiver_side->inbound = std::move(h2r_rx);
    }
    void start(qc::FixedEnvironment env = {}) {
        env_ = std::move(env);
        auto [tx, rx] = events::make_queue();
        core = std::move(rx);
        xt::HostArgs a;
        a.peer = peer;
        a.connection = std::move(host_side);
        a.events = tx;
        a.width_px = 1920;
        a.height_px = 1080;
        HostEnv env_in;
        env_in.make_host = [s = script] { return std::make_unique<ScriptedHost>(s); };
        env_in.env = &env_;
        asio::co_spawn(io, run_host(std::move(a), std::move(env_in)),
                       asio::bind_cancellation_slot(abort.slot(), [this](std::exception_ptr) { done = true; }));
    }
    // Runs the task until `until` holds (30 s at most), taking what it sends.
    bool pump(const std::function<bool()>& until) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            io.run_for(2ms);
            while (auto e = core.try_receive()) seen.push_back(std::move(*e));
            while (auto p = receiver_side->inbound.try_receive()) {
                ++packets;
                if (auto* f = p->get_if<qp::VideoFrame>()) wire.push_back(std::move(*f));
                if (auto* c = p->get_if<qp::VideoConfig>()) config = *c;
            }
            if (until()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
        }
    }
    template <class T>
    std::vector<T> of() const {
        std::vector<T> out;
        for (const auto& e : seen)
            if (auto* t = e.get_if<T>()) out.push_back(*t);
        return out;
    }
    void frame(bool key, std::size_t bytes = 100) { script->emit(he::EncodedFrame{std::vector<std::uint8_t>(bytes, key ? 1 : 2), 0, key}); }

private:
    qc::FixedEnvironment env_;
};

TEST(HostTask, ChainGateHoldsDeltasAfterASinkDropUntilTheNextKeyFrame) {
    Capture logs;
    TaskRig r;
    r.start();
    ASSERT_TRUE(r.pump([&] { return r.script->has_sink() && r.config; }));
    EXPECT_EQ(r.packets, 1u);  // the configuration is the first packet
    EXPECT_EQ(*r.config, (qp::VideoConfig{1, 1920, 1080}));
    r.frame(true, 100'000);
    ASSERT_TRUE(r.pump([&] { return r.wire.size() == 3; }));  // 100,000 bytes: three chunks
    for (std::uint16_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.wire[i].frame_seq, 0u);
        EXPECT_EQ(r.wire[i].chunk, i);
        EXPECT_EQ(r.wire[i].chunks, 3);
        EXPECT_EQ(r.wire[i].flags, 1);
    }
    // The task does not run: the sink's channel fills and the fourth and fifth are dropped.
    const int idrs_at_drop = r.script->idrs.load();
    for (int i = 0; i < 5; ++i) r.frame(false);
    // Ten deltas are held back in all; the tenth asks for a key frame again.
    EXPECT_EQ(logs.find(log_target, "host frame dropped").size(), 1u);
    for (int i = 0; i < 7; ++i) {
        r.io.run_for(20ms);  // the task takes what is queued before the next one comes
        r.frame(false);
    }
    ASSERT_TRUE(r.pump([&] { return r.script->idrs.load() >= idrs_at_drop + 3; }));  // 2 drops + the tenth
    EXPECT_EQ(r.wire.size(), 3u);  // nothing went out after the gap
    r.frame(true);
    r.frame(false);
    ASSERT_TRUE(r.pump([&] { return r.wire.size() == 5; }));
    EXPECT_EQ(r.wire[3].frame_seq, 1u);  // no gap for the frames held back
    EXPECT_EQ(r.wire[3].flags, 1);
    EXPECT_EQ(r.wire[4].frame_seq, 2u);
    EXPECT_EQ(r.wire[4].flags, 0);
    // Ten held back, unless a slow machine let the sink drop more of them.
    const auto healed = logs.find(log_target, "IDR sent after a sink drop — the frames between were held back (EXT-05)");
    ASSERT_EQ(healed.size(), 1u);
    EXPECT_NE(healed[0].message.find(" healed=1"), std::string::npos) << healed[0].message;
    // Marks: first_encoded then first_sent, once each.
    std::vector<std::uint8_t> marks;
    for (const auto& m : r.of<events::ExtendSetupStep>()) marks.push_back(m.mark);
    EXPECT_EQ(marks, (std::vector<std::uint8_t>{6, 7}));
    // The meter counts the held frames as dropped.
    ASSERT_TRUE(r.pump([&] {
        const auto s = r.of<events::ExtendStats>();
        return !s.empty() && s.back().dropped >= 10;
    }));
    r.abort.emit(asio::cancellation_type::all);
    ASSERT_TRUE(r.pump([&] { return r.done; }));
    EXPECT_EQ(r.script->stopped(), 1);  // the pipeline thread was let go and joined
    const auto summary = logs.find("quillomare_app::extend::host_summary", "extend session summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NE(summary[0].message.find("role=host"), std::string::npos);
    EXPECT_NE(summary[0].message.find("frames=3 idr_count=2 nacks=0 "), std::string::npos) << summary[0].message;
    EXPECT_NE(summary[0].message.find(" freeze_count=-1 freeze_total_ms=-1 freeze_max_ms=-1 link=unknown "
                                      "peer_link=unknown"),
              std::string::npos)
        << summary[0].message;
}

TEST(HostTask, AnswersNacksAndStatisticsAndEndsOnGoodbye) {
    Capture logs;
    TaskRig r;
    r.start();
    ASSERT_TRUE(r.pump([&] { return r.script->has_sink() && r.config; }));
    // The first report comes a second after the start, with nothing sent.
    ASSERT_TRUE(r.pump([&] { return !r.of<events::ExtendStats>().empty(); }));
    const auto first = r.of<events::ExtendStats>().front();
    EXPECT_EQ(first.fps, 0.0);
    EXPECT_EQ(first.mbps, 0.0);
    EXPECT_FALSE(first.lat_ms);
    EXPECT_FALSE(first.rep_per_s);

    const int idrs = r.script->idrs.load();
    r.receiver_side->queue_a.try_send(qc::Packet{qp::VideoNack{17}});
    ASSERT_TRUE(r.pump([&] { return r.script->idrs.load() > idrs; }));

    qp::VideoStats st;
    st.presented = 59;
    st.repeats = 2;
    st.late_drops = 1;
    st.lat_p50_ms = -1;
    st.lat_p95_ms = -1;
    st.decode_p50_us = 1500;
    st.freeze_count = 3;
    st.freeze_total_ms = 700;
    st.freeze_max_ms = 400;
    st.link = 1;
    r.receiver_side->queue_a.try_send(qc::Packet{st});
    const auto reports = r.of<events::ExtendStats>().size();
    ASSERT_TRUE(r.pump([&] { return r.of<events::ExtendStats>().size() > reports; }));
    const auto after = r.of<events::ExtendStats>().back();
    EXPECT_FALSE(after.lat_ms);  // -1: no latency
    EXPECT_EQ(after.rep_per_s, std::optional<double>(2.0));
    const auto marks = r.of<events::ExtendMark>();
    ASSERT_FALSE(marks.empty());
    EXPECT_EQ(marks.back().key, "receiver said");
    EXPECT_EQ(marks.back().value, "presented=59 repeats=2 late_drops=1 lat_ms=-1/-1 decode_us=1500 freeze_count=3 "
                                  "freeze_total_ms=700 freeze_max_ms=400 link=wired");
    // A latency the receiver measured goes into the next report only.
    st.lat_p50_ms = 12;
    r.receiver_side->queue_a.try_send(qc::Packet{st});
    ASSERT_TRUE(r.pump([&] {
        const auto s = r.of<events::ExtendStats>();
        return s.back().lat_ms == std::optional<std::uint32_t>(12);
    }));
    const auto with_lat = r.of<events::ExtendStats>().size();
    ASSERT_TRUE(r.pump([&] { return r.of<events::ExtendStats>().size() > with_lat; }));
    EXPECT_FALSE(r.of<events::ExtendStats>().back().lat_ms);

    r.receiver_side->queue_a.try_send(qc::Packet{qp::Goodbye{}});
    ASSERT_TRUE(r.pump([&] { return r.done; }));
    EXPECT_EQ(r.of<events::VideoClosed>().size(), 1u);
    EXPECT_EQ(r.script->stopped(), 1);
    const auto summary = logs.find("quillomare_app::extend::host_summary", "extend session summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NE(summary[0].message.find("nacks=1 post_encode_drops=0 freeze_count=3 freeze_total_ms=700 "
                                      "freeze_max_ms=400 link=unknown peer_link=wired"),
              std::string::npos)
        << summary[0].message;
}

TEST(HostTask, PipelineFailuresEndTheTaskWithTheirText) {
    {
        TaskRig r;
        r.script->answers.push_back(std::unexpected(std::string("no spare output for a virtual display")));
        r.start();
        ASSERT_TRUE(r.pump([&] { return r.done; }));
        const auto failed = r.of<events::ExtendFailed>();
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].message, "no spare output for a virtual display");
        EXPECT_EQ(failed[0].peer, r.peer);
    }
    {
        // The capture ends the stream: its reason reaches the core; a display verified
        // before that was reported.
        TaskRig r;
        r.start();
        ASSERT_TRUE(r.pump([&] { return r.script->has_sink(); }));
        r.script->emit(he::DisplayVerified{6});
        r.script->emit(he::CaptureNotice{"the secure desktop"});
        r.script->emit(he::Fatal{"the capture cannot go on"});
        ASSERT_TRUE(r.pump([&] { return r.done; }));
        ASSERT_EQ(r.of<events::VirtualDisplayVerified>().size(), 1u);
        EXPECT_EQ(r.of<events::VirtualDisplayVerified>()[0].serial, 6u);
        ASSERT_EQ(r.of<events::ExtendFailed>().size(), 1u);
        EXPECT_EQ(r.of<events::ExtendFailed>()[0].message, "the capture cannot go on");
        EXPECT_EQ(r.script->stopped(), 1);
    }
}

TEST(HostTask, AConfigurationThatCannotBeQueuedEndsTheStream) {
    // The receiver side is gone before the task starts: VideoConfig meets a closed queue.
    TaskRig r;
    r.receiver_side->inbound.close();
    r.start();
    ASSERT_TRUE(r.pump([&] { return r.done; }));
    EXPECT_EQ(r.of<events::VideoClosed>().size(), 1u);
    EXPECT_TRUE(r.of<events::ExtendFailed>().empty());
    EXPECT_LE(r.script->started(), 1);
    EXPECT_EQ(r.script->stopped(), r.script->started());  // joined: a started host was stopped
}

TEST(HostTask, AFrameThatFindsTheQueueFullIsAWireDropAndAsksForAKeyFrame) {
    Capture logs;
    TaskRig r(/*host_queue=*/2);
    r.start();
    ASSERT_TRUE(r.pump([&] { return r.script->has_sink() && r.config; }));
    const int idrs = r.script->idrs.load();
    r.frame(true, 100'000);  // three chunks into room for two
    ASSERT_TRUE(r.pump([&] { return r.script->idrs.load() > idrs; }));
    EXPECT_EQ(r.wire.size(), 2u);  // the two that fitted went out; the third was dropped
    r.abort.emit(asio::cancellation_type::all);
    ASSERT_TRUE(r.pump([&] { return r.done; }));
    const auto summary = logs.find("quillomare_app::extend::host_summary", "extend session summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NE(summary[0].message.find("frames=0 idr_count=0 nacks=0 post_encode_drops=1"), std::string::npos)
        << summary[0].message;
}

TEST(HostTask, SyntheticStreamWhenAskedOrWithoutAHost) {
    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked);
        TaskRig r;
        if (!asked) r.script.reset();
        qc::FixedEnvironment env;
        if (asked) env = qc::FixedEnvironment{{"QUILLOMARE_EXTEND_SYNTH", "1"}};
        // Without a host the factory gives none.
        if (!asked) {
            auto [tx, rx] = events::make_queue();
            r.core = std::move(rx);
            xt::HostArgs a;
            a.peer = r.peer;
            a.connection = std::move(r.host_side);
            a.events = tx;
            HostEnv e;
            e.make_host = [] { return std::unique_ptr<pv::VideoHost>(); };
            e.env = &env;
            asio::co_spawn(r.io, run_host(std::move(a), std::move(e)),
                           asio::bind_cancellation_slot(r.abort.slot(), [&](std::exception_ptr) { r.done = true; }));
        } else {
            r.start(env);
        }
        ASSERT_TRUE(r.pump([&] { return r.wire.size() >= 2; }));
        EXPECT_FALSE(r.config);  // the synthetic stream sends no configuration
        EXPECT_EQ(r.wire[0].data.size(), 40'960u);
        EXPECT_EQ(r.wire[0].flags, 1);
        if (asked) {
            EXPECT_EQ(r.script->started(), 0);
        }
        r.abort.emit(asio::cancellation_type::all);
        ASSERT_TRUE(r.pump([&] { return r.done; }));
    }
}

}  // namespace quillomare::testing::host_test

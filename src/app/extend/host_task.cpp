// The host task: the loop over the video connection, the pipeline's control items, its
// frames and a 50 ms ticker.

#include "app/extend/host.h"

#include "app/extend/frame.h"
#include "app/extend/governor.h"
#include "app/extend/host_summary.h"
#include "app/extend/link.h"
#include "app/extend/setup_marks.h"
#include "app/extend/synthetic.h"
#include "core/log.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <thread>

namespace quillomare::app::extend::host {
namespace {

namespace sm = quillomare::app::extend::setup_marks;
namespace qp = quillomare::core::packet;
using Steady = std::chrono::steady_clock;

// The governor counts ticks, not time: its window of 20 ticks is one second only because a tick is
// 50 ms, so the two have to change together.
constexpr Steady::duration kTick = std::chrono::milliseconds(50);
constexpr std::chrono::seconds kWireReport{5};

qc::log::Logger task_log() {
    static auto l = qc::log::get(log_target);
    return l;
}

// The one-second statistics window.
struct FrameMeter {
    std::uint64_t frames = 0;
    std::uint64_t dropped = 0;  // never reset
    // Like the frame count, covers only frames queued in full, and starts again from zero each
    // second.
    std::uint64_t bytes = 0;
    qc::MonoTime since{};
};

// Milliseconds to one decimal of a microsecond figure; "-1" without one.
std::string ms1(std::optional<std::uint32_t> us) {
    return us ? fmt::format("{:.1f}", *us / 1000.0) : std::string("-1");
}

struct Spread {
    std::optional<std::uint32_t> p50, p95, max;
};
// Works on its own copy, which it sorts, and picks the nearest rank. With ten values p50 is index
// 5 (0.5 × 9 + 0.5) and p95 is index 9 (9.05 cut down), the largest. An empty list gives three
// empty figures, which ms1 prints as -1.
Spread spread(std::vector<std::uint32_t> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.95), v.back()};
}

// Owns the pipeline thread for the task's whole life: on every end, also an abort, it lets
// go of the task's channel ends (which ends the thread) and joins it here, on the task's
// own scope, so no thread outlives the session.
struct PipelineScope {
    net::queue::Receiver<HostControl> control;
    net::queue::Receiver<QueuedFrame> frames;
    net::queue::Sender<PipelineCommand> commands;
    std::shared_ptr<net::queue::ThreadBell> command_bell;
    std::thread thread;

    PipelineScope() = default;
    PipelineScope(const PipelineScope&) = delete;
    PipelineScope& operator=(const PipelineScope&) = delete;
    // The queues are closed before the ring, so that the pipeline thread, once awake, finds them
    // closed and leaves its loop; rung first, it could go back to sleep for another 50 ms. The
    // join comes last, and is passed over when no thread was started.
    ~PipelineScope() {
        control.close();
        frames.close();
        commands.reset();
        if (command_bell) command_bell->ring();
        if (thread.joinable()) thread.join();
    }
    void command(PipelineCommand c) {
        commands.try_send(c);
    }
};

}  // namespace

// 1920 × 1080 is 2,073,600 pixels and falls in the first tier, 2560 × 1440 is 3,686,400 and falls
// in the second, 3840 × 2160 lies above both. The product is formed in 64 bits so that large sizes
// cannot wrap into a lower tier.
std::uint32_t start_bitrate(std::uint32_t width_px, std::uint32_t height_px, bool hevc) {
    const std::uint64_t area = std::uint64_t{width_px} * height_px;
    const int tier = area <= 2'100'000 ? 0 : area <= 3'700'000 ? 1 : 2;
    static constexpr std::uint32_t h264[] = {18'000'000, 28'000'000, 40'000'000};
    static constexpr std::uint32_t h265[] = {12'000'000, 18'000'000, 28'000'000};
    return hevc ? h265[tier] : h264[tier];
}

asio::awaitable<void> run_host(core::extend_tasks::HostArgs a, HostEnv env) {
    using namespace asio::experimental::awaitable_operators;
    const qc::Uuid peer = a.peer;
    auto conn = std::move(a.connection);
    events::Sender core_events = a.events;
    const qc::Clock& clock = *env.clock;

    // Asked first, so a requested synthetic stream neither makes a video host nor starts a thread.
    if (synthetic::requested(*env.env)) {
        co_await synthetic::run_synthetic(peer, std::move(conn), core_events, clock);
        co_return;
    }
    std::unique_ptr<pv::VideoHost> video_host = env.make_host ? env.make_host() : nullptr;
    if (!video_host) {
        task_log()->info("no real host pipeline — synthetic fallback uuid={} error={}", peer.to_string(),
                    "no video host on this computer");
        co_await synthetic::run_synthetic(peer, std::move(conn), core_events, clock);
        co_return;
    }

    // Channels: frames and control items wake this task through one bell with the video
    // connection's packets; the pipeline thread sleeps on a bell of its own.
    const auto executor = co_await asio::this_coro::executor;
    auto bell = std::make_shared<net::queue::Doorbell>(executor);
    // Declared before the channel ends and the inputs, so it is destroyed after them. An abort
    // destroys the coroutine's locals too, so the join in its destructor also happens on that
    // path.
    PipelineScope scope;
    auto [frames_tx, frames_rx] = net::queue::make<QueuedFrame>(kFrameChannel, bell);
    auto [control_tx, control_rx] = net::queue::make<HostControl>(kControlChannel, bell);
    scope.command_bell = std::make_shared<net::queue::ThreadBell>();
    // Unbounded, so a key-frame request or a new rate is not refused for want of room, neither
    // from this task nor from the sink.
    auto [commands_tx, commands_rx] = net::queue::make<PipelineCommand>(net::queue::unbounded, scope.command_bell);
    scope.frames = std::move(frames_rx);
    scope.control = std::move(control_rx);
    scope.commands = std::move(commands_tx);
    conn->inbound.attach(bell);

    auto backlog = std::make_shared<pv::HostStats>();
    auto sink_drops = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Has to happen while the host is still held here, since it is moved into the inputs below.
    // From then on the counter is shared: this task writes the waiting frames into it.
    video_host->set_stats(backlog);
    const bool hevc = a.codec == 2;
    const std::uint32_t base_bps = start_bitrate(a.width_px, a.height_px, hevc);

    PipelineInputs in;
    in.host = std::move(video_host);
    in.spec = pv::StreamSpec{a.width_px, a.height_px, a.fps_mhz, a.scale_milli, base_bps, a.serial, a.edge, hevc};
    in.commands = std::move(commands_rx);
    in.command_bell = scope.command_bell;
    // Both sending ends move to the thread and this task keeps none. When the thread is gone the
    // control queue therefore reads as closed, which the loop below takes as the end of the
    // pipeline.
    in.frames = std::move(frames_tx);
    in.control = std::move(control_tx);
    in.backlog = backlog;
    in.sink_drops = sink_drops;
    in.events = core_events;
    in.peer = peer;
    in.install = env.install;
    in.env = env.env;
    in.clock = env.clock;
    // Carries the error out of the handler, because co_await is not allowed inside a catch block
    // and the fallback has to be awaited.
    std::optional<std::string> no_thread;
    try {
        scope.thread = std::thread([in = std::move(in)]() mutable { pipeline_thread(std::move(in)); });
    } catch (const std::system_error& e) {
        no_thread = e.what();
    }
    if (no_thread) {
        task_log()->info("no real host pipeline — synthetic fallback uuid={} error={}", peer.to_string(), *no_thread);
        co_await synthetic::run_synthetic(peer, std::move(conn), core_events, clock);
        co_return;
    }

    // The configuration is the connection's first packet. On a fresh connection it can only
    // fail to queue because the connection is closed: that is the end of the stream, not a
    // stream without a configuration (which the receiver would show as black forever).
    if (conn->queue_a.try_send(qc::Packet{qp::VideoConfig{a.codec, a.width_px, a.height_px}}) !=
        net::queue::SendResult::Sent) {
        events::CoreEvent closed{events::VideoClosed{peer}};
        co_await core_events.send(std::move(closed));
        co_return;
    }

    // Made only now, so the synthetic fallbacks and a refused configuration write no host summary.
    // From here each return logs one, before the pipeline thread is joined, as locals go in
    // reverse order.
    host_summary::HostSummary summary;
    summary.clock = env.clock;
    summary.started = clock.now();
    summary.link = std::string(qc::link_kind_text(static_cast<std::uint8_t>(link::link_kind(conn->local_ip))));
    // Shares the counter instead of copying its value, so the summary reads the total as it stands
    // at the end.
    summary.sink_drops = sink_drops;
    summary.uuid = peer;

    // Starts from the same rate as the stream specification, so no command is needed until the
    // first step.
    governor::Governor gov(base_bps);
    FrameMeter meter{0, 0, 0, clock.now()};
    // Figures from the receiver wait here for the next one-second report and are cleared by it, so
    // a report without fresh ones leaves its fields empty instead of repeating old numbers.
    std::optional<std::uint32_t> kept_lat_ms;
    std::optional<std::uint32_t> kept_repeats;
    // Chain gate.
    std::uint64_t seen_sink_drops = 0;
    bool gate_closed = false;
    std::uint32_t held = 0;
    std::uint64_t healed = 0;
    // Send state.
    std::uint64_t next_seq = 0;
    // Sixteen times the running average of chunks per frame, kept in whole numbers. Each frame
    // weighs one eighth: at an average of 10 it holds 160, and a frame of 18 chunks makes it 36 +
    // 140 = 176, an average of 11. The first frame sets it directly.
    std::uint64_t chunks_avg16 = 0;
    std::uint64_t queue_chunks_max = 0;
    std::uint64_t queue_frames_max = 0;
    bool first_sent = false;
    std::uint64_t sink_age_sum = 0, sink_age_count = 0, sink_age_max = 0;
    // The pacing uses the steady clock that the timer below waits on, while statistics, ages and
    // the governor use the clock handed in through the environment.
    auto next_tick = Steady::now() + kTick;
    auto next_report = Steady::now() + kWireReport;
    const auto timing = conn->send_timing;

    // Turns queued chunks into frames, rounded up: 25 chunks at 10 a frame count as 3, which is
    // already a backlog to the governor. Before the first frame the divisor is 1, so it cannot be
    // zero. The maxima it keeps are for the five-second report.
    const auto publish_backlog = [&]() -> std::uint64_t {
        const std::uint64_t queued = conn->queue_a.queued();
        queue_chunks_max = std::max(queue_chunks_max, queued);
        const std::uint64_t per_frame = std::max<std::uint64_t>(1, chunks_avg16 / 16);
        const std::uint64_t frames = (queued + per_frame - 1) / per_frame;
        queue_frames_max = std::max(queue_frames_max, frames);
        backlog->frames_waiting.store(frames);
        return frames;
    };
    const auto force_key = [&] { scope.command(PipelineCommand{PipelineCommand::ForceKeyFrame, 0}); };

    // Each pass handles one item and starts over, so the order below is a priority: packets from
    // the receiver, then control items, then frames. The tick gets its turn when none of the three
    // has anything waiting, and the task sleeps only when no tick is due either.
    for (;;) {
        // 1. The video connection.
        {
            qc::Packet packet;
            const auto got = conn->inbound.try_receive(packet);
            // A goodbye and a closed connection end the session in the same way. The packet is
            // looked at only when one was received.
            if (got == net::queue::ReceiveResult::Closed || (got == net::queue::ReceiveResult::Item && packet.is<qp::Goodbye>())) {
                events::CoreEvent closed{events::VideoClosed{peer}};
                co_await core_events.send(std::move(closed));
                co_return;
            }
            if (got == net::queue::ReceiveResult::Item) {
                if (const auto* nack = packet.get_if<qp::VideoNack>()) {
                    task_log()->debug("video nack — forcing IDR frame_seq={}", nack->frame_seq);
                    ++summary.nacks;
                    force_key();
                } else if (const auto* st = packet.get_if<qp::VideoStats>()) {
                    const std::string link_text(qc::link_kind_text(st->link));
                    summary.peer_report = host_summary::PeerReport{link_text, st->freeze_count, st->freeze_total_ms,
                                                                   st->freeze_max_ms};
                    // A negative figure means the receiver had no latency to give; cast to
                    // unsigned it would become a huge one, so the value kept before stays.
                    if (st->lat_p50_ms >= 0) kept_lat_ms = static_cast<std::uint32_t>(st->lat_p50_ms);
                    kept_repeats = st->repeats;
                    // Reports are offered, which does not wait for room in the core's queue.
                    // Events that change the session's state are sent with co_await instead, so
                    // that a busy core delays them.
                    core_events.offer(events::ExtendMark{
                        fmt::format("presented={} repeats={} late_drops={} lat_ms={}/{} decode_us={} freeze_count={} "
                                    "freeze_total_ms={} freeze_max_ms={} link={}",
                                    st->presented, st->repeats, st->late_drops, st->lat_p50_ms, st->lat_p95_ms,
                                    st->decode_p50_us, st->freeze_count, st->freeze_total_ms, st->freeze_max_ms,
                                    link_text),
                        "receiver said", peer});
                } else {
                    task_log()->debug("unexpected packet on video connection other={}", packet.name());
                }
                continue;
            }
        }
        // 2. The pipeline's control items.
        {
            HostControl item;
            const auto got = scope.control.try_receive(item);
            // The thread has let go of its sending end, so no further frame or message can come
            // from it and the session ends as failed.
            if (got == net::queue::ReceiveResult::Closed) {
                events::CoreEvent failed{events::ExtendFailed{"the host video pipeline stopped", peer}};
                co_await core_events.send(std::move(failed));
                co_return;
            }
            if (got == net::queue::ReceiveResult::Item) {
                if (auto* v = std::get_if<host_control::DisplayVerified>(&item)) {
                    events::CoreEvent verified{events::VirtualDisplayVerified{peer, v->serial}};
                    co_await core_events.send(std::move(verified));
                } else if (auto* p = std::get_if<host_control::Paused>(&item)) {
                    task_log()->info("extend host paused uuid={} reason={}", peer.to_string(), p->reason);
                } else if (std::holds_alternative<host_control::Resumed>(item)) {
                    // The key frame gives the receiver a picture that does not depend on anything
                    // from before the pause.
                    task_log()->info("extend host resumed — forcing IDR uuid={}", peer.to_string());
                    force_key();
                } else if (auto* f = std::get_if<host_control::Failed>(&item)) {
                    events::CoreEvent failed{events::ExtendFailed{std::move(f->text), peer}};
                    co_await core_events.send(std::move(failed));
                    co_return;
                }
                continue;
            }
        }
        // 3. A frame.
        {
            QueuedFrame f;
            // Only a received frame matters here; that the pipeline has ended is learnt from the
            // control queue above.
            if (scope.frames.try_receive(f) == net::queue::ReceiveResult::Item) {
                const std::uint64_t drops = sink_drops->load();
                // Comparing totals closes the gate once, however many frames the sink dropped
                // since the last one taken here.
                if (drops != seen_sink_drops) {
                    seen_sink_drops = drops;
                    gate_closed = true;
                }
                if (gate_closed) {
                    if (!f.key) {
                        // A delta after a lost frame would decode against a picture the
                        // receiver never had.
                        ++held;
                        ++meter.dropped;
                        // The key frame was already asked for when the sink dropped; this asks
                        // again at the tenth held frame, the twentieth and so on, in case none has
                        // come.
                        if (held % 10 == 0) force_key();
                        continue;
                    }
                    // A key frame needs no earlier picture, so it goes out itself and lets the
                    // deltas after it through.
                    gate_closed = false;
                    ++healed;
                    if (healed == 1 || healed % 30 == 0)
                        task_log()->info("IDR sent after a sink drop — the frames between were held back (EXT-05) skipped={} "
                                    "healed={}",
                                    held, healed);
                    held = 0;
                }
                // Numbers are given after the gate, so held frames leave no gap in the sequence. A
                // frame that then finds no room has used up its number.
                const std::uint64_t seq = next_seq++;
                // Stamped with the moment the sink queued the frame, not the moment this task got
                // to it, so time spent in the queue does not count as encoding.
                if (seq == 0) {
                    events::CoreEvent mark{events::ExtendSetupStep{f.queued_at, peer,
                                                                   static_cast<std::uint8_t>(sm::Mark::first_encoded)}};
                    co_await core_events.send(std::move(mark));
                }
                // Noted before the chunks are queued, so the entry exists by the time the first of
                // them can be written.
                if (timing) timing->note_queued(seq, timing->clock->now());
                const std::size_t size = f.data.size();
                const auto sent = frame::send_chunked(conn->queue_a, seq, f.key ? frame::kKeyFlag : 0, f.stamp_ms, f.data);
                if (sent == frame::SendResult::Closed) {
                    events::CoreEvent closed{events::VideoClosed{peer}};
                    co_await core_events.send(std::move(closed));
                    co_return;
                }
                // Only a frame queued in full counts as sent, for the meter, the summary and the
                // governor's busy test alike.
                if (sent == frame::SendResult::Queued) {
                    ++meter.frames;
                    meter.bytes += size;
                    ++summary.frames;
                    if (f.key) ++summary.idr_count;
                    gov.add_bytes(size);
                    const auto now = clock.now();
                    // A queue time that is not in the past gives an age of 0, since a negative
                    // span would turn into a huge unsigned number.
                    const auto age = now > f.queued_at
                                         ? static_cast<std::uint64_t>(
                                               std::chrono::duration_cast<std::chrono::milliseconds>(now - f.queued_at).count())
                                         : 0;
                    sink_age_sum += age;
                    ++sink_age_count;
                    sink_age_max = std::max(sink_age_max, age);
                    if (!first_sent) {
                        first_sent = true;
                        events::CoreEvent mark{events::ExtendSetupStep{now, peer, static_cast<std::uint8_t>(sm::Mark::first_sent)}};
                        co_await core_events.send(std::move(mark));
                    }
                } else {
                    // The receiver will lack this frame, so a key frame is asked for. It is
                    // counted apart from the sink's drops, and the summary adds the two.
                    ++meter.dropped;
                    ++summary.wire_drops;
                    force_key();
                }
                const std::uint64_t c = frame::chunk_count(size);
                chunks_avg16 = chunks_avg16 == 0 ? 16 * c : 2 * c + chunks_avg16 * 7 / 8;
                // Published at once, so the capture side sees the new backlog without waiting for
                // the next tick.
                publish_backlog();
                continue;
            }
        }
        // 4. The tick.
        const auto steady_now = Steady::now();
        if (steady_now >= next_tick) {
            next_tick += kTick;
            // A tick due at 100 ms and handled at 105 sets the next to 150; handled at 260 it sets
            // 310, so a long delay is not followed by a burst of ticks that would fill the
            // governor's window too early.
            if (next_tick <= steady_now) next_tick = steady_now + kTick;  // missed ticks are skipped
            const auto now = clock.now();
            if (now - meter.since >= std::chrono::seconds(1)) {
                // Rates are taken over the real length of the window: 60 frames in 1.05 s are 57.1
                // fps, not 60.
                const double secs = std::max(0.001, std::chrono::duration<double>(now - meter.since).count());
                events::ExtendStats s;
                s.peer = peer;
                s.fps = static_cast<double>(meter.frames) / secs;
                s.mbps = static_cast<double>(meter.bytes) * 8.0 / secs / 1'000'000.0;
                s.dropped = meter.dropped;
                s.lat_ms = kept_lat_ms;
                if (kept_repeats) s.rep_per_s = static_cast<double>(*kept_repeats);
                core_events.offer(std::move(s));
                kept_lat_ms.reset();
                kept_repeats.reset();
                meter.frames = meter.bytes = 0;
                meter.since = now;
            }
            // Measured again on each tick, because the queue also drains while no new frame
            // arrives.
            const std::uint64_t frames_waiting = publish_backlog();
            const auto link_stats = a.link_stats;
            // Without link statistics the sample count is 0, which the governor takes as no
            // reading, so the backlog alone steers the rate.
            governor::Tick t{frames_waiting, link_stats ? link_stats->rtt_samples.load() : 0,
                             link_stats ? link_stats->rtt_ms.load() : 0, now};
            // Order matters: one tick can yield a step and then a restore, and the last command is
            // the one that stays in force.
            for (const auto bps : gov.tick(t)) scope.command(PipelineCommand{PipelineCommand::SetTarget, bps});
            if (steady_now >= next_report) {
                next_report = steady_now + kWireReport;
                std::vector<std::uint32_t> writes, dwells;
                if (timing) {
                    // Swapping empties the shared lists in a moment, and the sorting is done after
                    // the lock is released, so whoever records timings is not held up by it.
                    std::lock_guard lock(timing->mutex);
                    writes.swap(timing->write_us);
                    dwells.swap(timing->queue_to_wire_us);
                }
                const std::size_t written = writes.size();
                const auto w = spread(std::move(writes));
                const auto d = spread(std::move(dwells));
                // With no frame sent in the last five seconds both ages read -1, which also avoids
                // dividing by zero.
                const std::int64_t age_avg = sink_age_count ? static_cast<std::int64_t>(sink_age_sum / sink_age_count) : -1;
                const std::int64_t age_max = sink_age_count ? static_cast<std::int64_t>(sink_age_max) : -1;
                task_log()->info("extend wire backlog (frames queued for the socket) chunks={} chunks_per_frame={:.1f} frames={} "
                            "sink_age_avg_ms={} sink_age_max_ms={} write_ms={} write_p95_ms={} outbound_dwell_ms={} "
                            "outbound_dwell_p95_ms={} outbound_dwell_max_ms={}",
                            queue_chunks_max, chunks_avg16 / 16.0, queue_frames_max, age_avg, age_max, ms1(w.p50),
                            ms1(w.p95), ms1(d.p50), ms1(d.p95), ms1(d.max));
                core_events.offer(events::ExtendMark{
                    fmt::format("frames_written={} write_ms={}/{} outbound_dwell_ms={}/{}/{} queue_chunks_max={} "
                                "queue_frames_max={} sink_age_ms={}/{}",
                                written, ms1(w.p50), ms1(w.p95), ms1(d.p50), ms1(d.p95), ms1(d.max), queue_chunks_max,
                                queue_frames_max, age_avg, age_max),
                    "wire", peer});
                // The maxima and ages belong to one report and start again. The chunk average is
                // left alone, because the backlog figure still depends on it.
                queue_chunks_max = 0;
                queue_frames_max = 0;
                sink_age_sum = sink_age_count = sink_age_max = 0;
            }
            continue;
        }
        // Nothing ready: sleep until something is queued or the next tick.
        asio::steady_timer timer(executor, next_tick);
        // Whichever finishes first cancels the other. The tuple form hands the cancelled timer's
        // error back as a value, where it would otherwise be thrown out of the loop.
        co_await (bell->wait() || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    }
}

}  // namespace quillomare::app::extend::host

// The host pipeline thread and the event sink it hands the video host.

#include "app/extend/host.h"

#include "app/extend/setup_marks.h"
#include "core/log.h"
#include "platform/thread_name.h"

#include <fmt/format.h>

#include <charconv>
#include <thread>

namespace quillomare::app::extend::host {
namespace {

namespace sm = quillomare::app::extend::setup_marks;

qc::log::Logger pipeline_log() {
    static auto l = qc::log::get(log_target);
    return l;
}

void offer_control(SinkState& s, HostControl item) { s.control.try_send(std::move(item)); }

// A full queue costs the frame rather than time. The drop leaves three traces: the flag for the
// pipeline thread, a key-frame command, and the counter by which the host task notices the loss
// and closes its gate.
void on_frame(SinkState& s, pv::host_event::EncodedFrame& f) {
    const std::uint64_t stamp = f.stamp != 0 ? f.stamp : qc::unix_ms(s.clock->wall_now());
    QueuedFrame q{std::move(f.data), stamp, f.key, s.clock->now()};
    if (s.frames.try_send(std::move(q)) != net::queue::SendResult::Full) return;  // queued, or closed: quiet
    // The host task is behind: this frame is gone, so every delta after it would decode
    // against a picture the receiver never had. A key frame mends the chain.
    s.sink_dropped->store(true);
    s.commands.try_send(PipelineCommand{PipelineCommand::ForceKeyFrame, 0});
    const auto total = s.sink_drops->fetch_add(1) + 1;
    if (total == 1 || total % 30 == 0) pipeline_log()->info("host frame dropped — sender behind (forces IDR) total={}", total);
}

}  // namespace

// In the slashed groups the plain figure comes first, then its p95 and, for the gap, the maximum;
// frame_bytes is p50 and p95. The arguments are matched by position, so a new field has to go into
// the text and the list at the same place.
std::string host_stage_text(const pv::stage::StageCounts& c) {
    return fmt::format(
        "captured={} superseded={} encoded={} gap_ms={}/{}/{} capture_copy_ms={}/{} convert_ms={}/{} enc_ms={}/{} "
        "capture_to_encoded_ms={}/{} wire_hold_ms={} idr_count={} frame_bytes={}/{} encoder=\"{}\" ({}) late_output={}",
        c.captured, c.superseded, c.encoded, c.gap_ms, c.gap_p95_ms, c.gap_max_ms, c.capture_copy_ms,
        c.capture_copy_p95_ms, c.convert_ms, c.convert_p95_ms, c.enc_ms, c.enc_p95_ms, c.capture_to_encoded_ms,
        c.capture_to_encoded_p95_ms, c.wire_hold_ms, c.idr_count, c.frame_bytes_p50, c.frame_bytes_p95, c.encoder,
        pv::stage::encoder_hw_text(c.encoder_kind), c.late_output);
}

// Takes the event by value so that frame bytes, texts and cursor pixels can be moved out of it.
// What the host task must act on goes through its queues, the rest straight to the core; an event
// without a branch here has no effect.
void on_host_event(SinkState& s, pv::HostEvent event) {
    namespace he = pv::host_event;
    if (auto* e = std::get_if<he::EncodedFrame>(&event)) return on_frame(s, *e);
    if (auto* e = std::get_if<he::DisplayVerified>(&event)) return offer_control(s, host_control::DisplayVerified{e->serial});
    if (std::holds_alternative<he::CaptureStarted>(event)) {
        s.events.offer(events::ExtendSetupStep{s.clock->now(), s.peer, static_cast<std::uint8_t>(sm::Mark::capture_started)});
        return;
    }
    if (auto* e = std::get_if<he::StageReport>(&event)) {
        // Stays empty while the encoder kind is undetermined, so that unknown is not reported as
        // software.
        std::optional<bool> hw;
        if (e->counts.encoder_kind != pv::stage::EncoderKind::Undetermined)
            hw = e->counts.encoder_kind == pv::stage::EncoderKind::Hardware;
        s.events.offer(events::HostEncoder{e->counts.encoder, s.peer, hw});
        s.events.offer(events::ExtendMark{host_stage_text(e->counts), "host stage", s.peer});
        return;
    }
    if (auto* e = std::get_if<he::CursorPos>(&event)) {
        s.events.offer(events::CursorPos{s.peer, e->x, e->y});
        return;
    }
    if (auto* e = std::get_if<he::CursorSprite>(&event)) {
        s.events.offer(events::CursorSprite{s.peer, std::move(e->rgba), e->hot_x, e->hot_y, e->width, e->height});
        return;
    }
    if (auto* e = std::get_if<he::CaptureNotice>(&event)) return offer_control(s, host_control::Paused{std::move(e->text)});
    if (std::holds_alternative<he::CaptureNoticeCleared>(event)) return offer_control(s, host_control::Resumed{});
    if (auto* e = std::get_if<he::Fatal>(&event)) return offer_control(s, host_control::Failed{std::move(e->text)});
}

// Copies of the returned sink share one state, which lives as long as the last copy.
pv::HostEventSink make_sink(std::shared_ptr<SinkState> state) {
    return [state = std::move(state)](pv::HostEvent event) { on_host_event(*state, std::move(event)); };
}

std::optional<std::chrono::milliseconds> rig_setup_delay(const qc::Environment& env) {
    const auto v = env.get("QUILLOMARE_RIG_SETUP_DELAY_MS");
    if (!v || v->empty()) return std::nullopt;
    std::uint64_t ms = 0;
    // The whole value must be digits: "250" gives 250 ms, while "250ms", "-5" and a number too
    // large for 64 bits give none.
    const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), ms);
    if (ec != std::errc{} || end != v->data() + v->size()) return std::nullopt;
    // The cap of 24 hours, 86,400,000 ms, also keeps the value within the duration's signed count.
    return std::chrono::milliseconds(std::min<std::uint64_t>(ms, 24ull * 3600 * 1000));
}

void pipeline_thread(PipelineInputs in) {
    platform::thread_name::set("extend-host");
    // The task that ends the session joins this thread on the core's own thread, so waiting
    // for room in the core's queue must give up once the task has let go, or neither moves.
    const auto report_phase = [&](std::uint8_t phase) {
        while (!in.events.offer(events::CoreEvent{events::ExtendSetupPhase{phase, in.peer}})) {
            if (in.events.closed() || in.control.closed()) return;
            // The 50 ms limit brings the next try even if nobody rings; the ring from
            // ~PipelineScope ends the wait early.
            in.command_bell->wait_until(std::chrono::steady_clock::now() + kCommandWait);
        }
    };
    const auto fail = [&](std::string text) { in.control.try_send(host_control::Failed{std::move(text)}); };

    report_phase(1);
    if (const auto delay = rig_setup_delay(*in.env)) {
        pipeline_log()->warn("rig: delaying display creation ms={}", delay->count());
        if (in.sleep)
            in.sleep(*delay);
        else
            std::this_thread::sleep_for(*delay);
    }

    const auto sink_dropped = std::make_shared<std::atomic<bool>>(false);
    const auto build_sink = [&] {
        // Each start has a sink of its own; the drop flag lives for the whole thread.
        auto fresh = std::make_shared<SinkState>();
        fresh->commands = in.commands.make_sender();
        fresh->backlog = in.backlog;
        fresh->frames = in.frames;
        fresh->sink_dropped = sink_dropped;
        fresh->sink_drops = in.sink_drops;
        fresh->control = in.control;
        fresh->events = in.events;
        fresh->peer = in.peer;
        fresh->clock = in.clock;
        return make_sink(std::move(fresh));
    };

    if (in.control.closed()) return;  // the session ended during set-up: no display for it
    auto started = in.host->start(in.spec, build_sink());
    if (!started) {
        if (!in.install) return fail(started.error());
        driver_install::Hooks hooks;
        hooks.report_phase = report_phase;
        hooks.session_over = [&] { return in.control.closed(); };
        // Runs on this thread and holds it until done; the hooks let it report phases and ask
        // whether the session is over. Over ends without a word, Fail passes on its text, and any
        // other outcome leads to one more start with a new sink, whose failure is final.
        const auto outcome = in.install(started.error(), hooks);
        if (outcome.next == driver_install::Next::Over) return;
        if (outcome.next == driver_install::Next::Fail) return fail(outcome.text);
        started = in.host->start(in.spec, build_sink());
        if (!started) return fail(started.error());
    }

    pipeline_log()->info("extend host pipeline up uuid={}", in.peer.to_string());
    for (;;) {
        bool served = false;
        while (auto c = in.commands.try_receive()) {
            served = true;
            if (c->op == PipelineCommand::ForceKeyFrame) {
                // Cleared before the request: a drop noted in between sets the flag again and
                // still gets its key frame, whereas clearing afterwards would erase it.
                sink_dropped->store(false);
                in.host->request_idr();
            } else if (c->op == PipelineCommand::SetTarget) {
                in.host->set_target(c->value);
            }
        }
        // Checked after the queue is drained, so commands already waiting still run. The control
        // queue is the one ~PipelineScope closes outright, while the sink still holds a command
        // sender of its own.
        if (in.commands.closed() || in.control.closed()) break;
        // Catches a drop whose flag is still set when a pass found no command; exchange reads and
        // clears in one step, so a drop set meanwhile is not lost.
        if (!served && sink_dropped->exchange(false)) in.host->request_idr();
        in.command_bell->wait_until(std::chrono::steady_clock::now() + kCommandWait);
    }
    // Reached only after a successful start; the early returns above leave without a stop.
    in.host->stop();
    pipeline_log()->info("extend host pipeline stopped uuid={}", in.peer.to_string());
}

}  // namespace quillomare::app::extend::host

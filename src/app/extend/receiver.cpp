#include "app/extend/receiver.h"

#include "app/extend/link.h"
#include "core/log.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace quillomare::app::extend::receiver {
namespace {

qc::log::Logger receiver_log() {
    static auto log = qc::log::get("quillomare_app::extend::receiver");
    return log;
}

std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -1, std::numeric_limits<std::int32_t>::max()));
}

// An encoded picture begins with a start code; the synthetic stream's colour never does
// (two of its channels are never both 0).
bool annex_b(std::span<const std::uint8_t> d) {
    return (d.size() >= 3 && d[0] == 0 && d[1] == 0 && d[2] == 1) ||
           (d.size() >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1);
}

}  // namespace

Stream::Stream(StreamOptions options) : opt_(std::move(options)) {
    if (!opt_.env.clock) opt_.env.clock = &qc::system_clock();
    if (!opt_.env.slot) opt_.env.slot = frame_slot::process_slot();
    stats_ = std::make_shared<live_stats::LiveStats>(opt_.fps_mhz, opt_.clock);
    opt_.env.slot->set_current_stats(stats_);
    started_ = now();
    last_nack_ = started_;
    window_start_ = started_;
    last_log_ = started_;
}

Stream::~Stream() {
    drop_pipe();
    if (slot_opening_) opt_.env.slot->disable_and_clear(*slot_opening_);
    reassembler_.release();
    const auto t = now();
    const auto summary = stats_->freeze_summary(t);
    receiver_log()->info(
        "extend session summary uuid={} role=receiver secs={} presented={} freeze_count={} freeze_total_ms={} "
        "freeze_max_ms={} link={}",
        opt_.peer.to_string(), std::chrono::duration_cast<std::chrono::seconds>(t - started_).count(), summary.presented_total,
        summary.freeze_count, summary.freeze_total_ms, summary.freeze_max_ms,
        qc::link_kind_text(static_cast<std::uint8_t>(opt_.link)));
    opt_.env.slot->clear_current_stats(stats_);
}

void Stream::drop_pipe() { pipe_.reset(); }

void Stream::fail(std::string reason, Effects& fx) {
    fx.wait(events::ExtendFailed{std::move(reason), opt_.peer});
    fx.end = true;
}

void Stream::on_closed(Effects& fx) {
    fx.wait(events::VideoClosed{opt_.peer});
    fx.end = true;
}

void Stream::on_packet(qc::Packet& packet, Effects& fx) {
    if (auto* chunk = packet.get_if<qc::packet::VideoFrame>()) return on_frame(*chunk, fx);
    if (const auto* config = packet.get_if<qc::packet::VideoConfig>()) return on_config(*config, fx);
    if (packet.is<qc::packet::Goodbye>()) return on_closed(fx);
    receiver_log()->debug("unexpected packet on video connection other={}", packet.name());
}

void Stream::on_config(const qc::packet::VideoConfig& config, Effects& fx) {
    receiver_log()->info("video stream config codec={} width_px={} height_px={}", config.codec, config.width_px,
                         config.height_px);
    drop_pipe();
    if (slot_opening_) opt_.env.slot->disable_and_clear(*slot_opening_);
    slot_opening_ = opt_.env.slot->enable();
    if (config.codec != 1 && config.codec != 2) return fail(fmt::format("unsupported stream codec ({})", config.codec), fx);
    decode::PipeOptions p;
    p.codec = config.codec == 2 ? qc::VideoCodec::Hevc : qc::VideoCodec::H264;
    p.width = config.width_px;
    p.height = config.height_px;
    p.stats = stats_;
    p.events = opt_.events;
    p.peer = opt_.peer;
    p.slot = opt_.env.slot;
    p.slot_opening = *slot_opening_;
    p.decoders = opt_.env.decoders;
    p.shelf = shelf_;
    auto pipe = decode::DecodePipe::open(std::move(p));
    if (!pipe) return fail(pipe.error(), fx);
    pipe_ = std::move(*pipe);
}

void Stream::note_break(frame::ChunkOutcome outcome, const qc::packet::VideoFrame& chunk, qc::MonoTime t) {
    if (last_break_log_ && t - *last_break_log_ < std::chrono::seconds(1)) {
        ++breaks_unlogged_;
        return;
    }
    receiver_log()->debug(
        "video frame lost to a broken chunk reason={} frame_seq={} chunk={} chunks={} bytes={} lost={} unlogged={}",
        frame::chunk_outcome_text(outcome), chunk.frame_seq, chunk.chunk, chunk.chunks, chunk.data.size(),
        reassembler_.lost(), breaks_unlogged_);
    last_break_log_ = t;
    breaks_unlogged_ = 0;
}

void Stream::request_key(std::uint64_t frame_seq, qc::MonoTime at) {
    waiting_for_key_ = true;
    last_nack_ = now();
    dropped_ = reassembler_.lost();
    ++nacks_;
    stats_->with([&](live_stats::Record& r) {
        if (!r.nack_since) r.nack_since = at;
    });
    qc::Packet nack{qc::packet::VideoNack{frame_seq}};
    opt_.outbound.try_send(nack);
}

void Stream::on_frame(qc::packet::VideoFrame& chunk, Effects& fx) {
    last_seq_seen_ = chunk.frame_seq;
    bytes_ += chunk.data.size();
    const auto arrived = now();
    std::optional<std::int64_t> age_ms;
    if (const auto offset = stats_->clock_offset_ms())
        age_ms = static_cast<std::int64_t>(qc::unix_ms(opt_.env.clock->wall_now())) - *offset -
                 static_cast<std::int64_t>(chunk.stamp_ms);

    stats_->with([&](live_stats::Record& r) {
        if (r.last_chunk_seq == chunk.frame_seq) return;
        // A frame that left the host late (its age above the best seen) has been waited for
        // since before it arrived.
        auto ref = arrived;
        if (age_ms && r.min_age_ms && *age_ms > *r.min_age_ms) {
            const auto back = std::min<Duration>(std::chrono::milliseconds(*age_ms - *r.min_age_ms), kAgeCorrectionCap);
            if (arrived.time_since_epoch() >= back) ref = arrived - back;
        }
        r.register_chunk(chunk.frame_seq, ref);
    });

    const std::uint64_t seq = chunk.frame_seq;
    auto result = reassembler_.add(chunk);
    if (result.outcome != frame::ChunkOutcome::Appended && result.outcome != frame::ChunkOutcome::Completed)
        note_break(result.outcome, chunk, arrived);
    const std::uint64_t lost = reassembler_.lost();

    // A delta frame that completes right after a gap refers to a picture that never came: it
    // asks for the key frame itself, and waits with the rest.
    const bool gap = lost > lost_at_last_nack_ && pipe_;
    if (!result.frame || (gap && !result.frame->key())) {
        if (gap) {
            lost_at_last_nack_ = lost;
            request_key(seq, arrived);
        } else {
            dropped_ = lost;
        }
        if (!result.frame) return;
    }

    auto& whole = *result.frame;
    ++frames_;
    stats_->with([&](live_stats::Record& r) {
        if (!r.first_arrived) r.first_arrived = arrived;
        if (age_ms) {
            r.min_age_ms = r.min_age_ms ? std::min(*r.min_age_ms, *age_ms) : *age_ms;
            if (r.window5->arrival_age.empty() || *age_ms > r.window5->arrival_age_max)
                r.window5->arrival_age_max = *age_ms;
            r.window5->arrival_age.record(static_cast<std::uint32_t>(
                std::clamp<std::int64_t>(*age_ms, 0, std::numeric_limits<std::uint32_t>::max())));
        }
        if (whole.key() && r.nack_since) {
            r.window5->nack_to_key.record_ms(arrived - *r.nack_since);
            r.nack_since.reset();
        }
    });

    if (!pipe_) {
        if (whole.data.size() < 3) return;
        if (annex_b(whole.data))
            return fail("the host's stream configuration never arrived — its pictures cannot be decoded", fx);
        fx.offer(events::ReceiverStatus{opt_.peer, whole.data[0], whole.data[1], whole.data[2]});
        stats_->with([&](live_stats::Record& r) {
            if (!r.first_decoded) r.first_decoded = arrived;
            r.note_present(arrived, whole.frame_seq, arrived, age_ms);
        });
        dropped_ = lost;
        return;
    }

    if (!waiting_for_key_ || whole.key()) {
        if (pipe_->died()) return fail("the video decoder died", fx);
        decode::AccessUnit unit{std::move(whole.data), whole.key(), whole.frame_seq, whole.stamp_ms, arrived};
        switch (pipe_->offer(std::move(unit))) {
            case decode::Offer::Queued:
                waiting_for_key_ = false;
                dropped_ = lost;
                break;
            case decode::Offer::QueuedWantKey:
            case decode::Offer::QueueFull: request_key(seq, arrived); break;
            case decode::Offer::ThreadGone: return fail("the video decode thread exited", fx);
        }
        return;
    }
    ++skipped_;
    shelf_->give_back(std::move(whole.data));
    if (arrived - last_nack_ >= kKeyRepeat)
        request_key(seq, arrived);
    else
        dropped_ = lost;
}

void Stream::on_tick(Effects& fx) {
    const auto t = now();
    // 1. The first-picture marks, once each.
    std::optional<qc::MonoTime> arrived, decoded, presented;
    stats_->with([&](live_stats::Record& r) {
        arrived = r.first_arrived;
        decoded = r.first_decoded;
        presented = r.first_presented;
    });
    const std::pair<std::optional<qc::MonoTime>*, std::pair<std::optional<qc::MonoTime>, std::uint8_t>> marks[] = {
        {&first_arrived_, {arrived, kMarkFirstArrived}},
        {&first_decoded_, {decoded, kMarkFirstDecoded}},
        {&first_presented_, {presented, kMarkFirstPresented}},
    };
    for (const auto& [local, seen] : marks) {
        if (!seen.first || local->has_value()) continue;
        *local = seen.first;
        fx.wait(events::ExtendSetupStep{*seen.first, opt_.peer, seen.second});
    }

    // 2. How long the viewer has waited for a new picture.
    std::optional<Duration> stall;
    if (!first_presented_) {
        if (first_arrived_) stall = t - *first_arrived_;
    } else {
        stall = stats_->waiting_for(t);
    }
    // 3. Ending, or asking for a key frame.
    if (stall) {
        if (*stall >= kStallEnd)
            return fail(first_presented_ ? "the picture stopped for 10 seconds" : "no picture could be shown for 10 seconds",
                        fx);
        if (*stall >= kStallNack && pipe_ && t - last_nack_ >= kStallNack) {
            last_nack_ = t;
            ++nacks_;
            stats_->with([&](live_stats::Record& r) {
                if (!r.nack_since) r.nack_since = t;
            });
            qc::Packet nack{qc::packet::VideoNack{last_seq_seen_}};
            opt_.outbound.try_send(nack);
        }
    }
    // 4. The picture state.
    const bool stopped = stall && *stall > kStopped;
    if (stopped != frozen_) {
        frozen_ = stopped;
        fx.wait(events::ReceiverScreen{!stopped, opt_.peer});
    }
    // 5. The per-second figures.
    if (t - window_start_ >= std::chrono::seconds(1)) {
        const auto w = stats_->take_window(live_stats::LiveStats::Window::One);
        const double elapsed = std::max(0.001, std::chrono::duration<double>(t - window_start_).count());
        events::ExtendStats s;
        s.peer = opt_.peer;
        s.fps = static_cast<double>(frames_) / elapsed;
        s.mbps = static_cast<double>(bytes_) * 8.0 / elapsed / 1'000'000.0;
        s.dropped = dropped_;
        if (const auto lat = w->latency.percentile(50))
            s.lat_ms = std::min<std::uint32_t>(*lat, std::numeric_limits<std::int32_t>::max());
        s.rep_per_s = static_cast<double>(w->repeats) / elapsed;
        fx.offer(std::move(s));
        frames_ = 0;
        bytes_ = 0;
        window_start_ = t;
        if (opt_.host_wants_stats) {
            const auto freeze = stats_->freeze_summary(t);
            qc::packet::VideoStats v;
            v.presented = w->presented;
            v.repeats = w->repeats;
            v.late_drops = w->late_drops;
            v.lat_p50_ms = clamp_i32(platform::video::histogram::LatencyHistogram::or_minus_one(w->latency.percentile(50)));
            v.lat_p95_ms = clamp_i32(platform::video::histogram::LatencyHistogram::or_minus_one(w->latency.percentile(95)));
            v.decode_p50_us = clamp_i32(platform::video::histogram::LatencyHistogram::or_minus_one(w->decode.percentile(50)));
            v.freeze_count = freeze.freeze_count;
            v.freeze_total_ms = freeze.freeze_total_ms;
            v.freeze_max_ms = freeze.freeze_max_ms;
            v.link = static_cast<std::uint8_t>(opt_.link);
            qc::Packet p{v};
            opt_.outbound.try_send(p);
        }
    }
    // 6. The detailed report.
    if (t - last_log_ >= std::chrono::seconds(5)) {
        last_log_ = t;
        const auto w5 = stats_->take_window(live_stats::LiveStats::Window::Five);
        live_stats::ReportExtras x;
        x.skipped_total = skipped_;
        x.nacks_total = nacks_;
        if (pipe_) {
            std::tie(x.decoded_age_avg_ms, x.decoded_age_max_ms) = pipe_->take_ages();
            x.au_q_max = pipe_->take_depth_max();
        }
        live_stats::log_present_counts(*w5, x);
    }
}

asio::awaitable<void> run_receiver(qc::Uuid peer, std::optional<asio::ip::address> local_address,
                                   core::SharedClockSamples clock, events::Sender events,
                                   net::SessionPtr connection, std::uint32_t fps_mhz, bool host_wants_stats,
                                   Context env) {
    StreamOptions o;
    o.peer = peer;
    o.clock = std::move(clock);
    o.events = events;
    o.outbound = connection->queue_a;
    o.fps_mhz = fps_mhz;
    o.host_wants_stats = host_wants_stats;
    o.link = env.link ? *env.link : link::link_kind(local_address);
    o.env = std::move(env);
    Stream stream(std::move(o));

    std::minstd_rand coin(std::random_device{}());
    auto next_tick = std::chrono::steady_clock::now();  // the first tick at once
    for (;;) {
        Stream::Effects fx;
        const auto t = std::chrono::steady_clock::now();
        // Both sources ready: served in a random order, so a flood of packets never starves
        // the ticker and the ticker never holds the packets back.
        if (t >= next_tick && (!connection->inbound.ready() || (coin() & 1) != 0)) {
            next_tick += kTick;
            if (next_tick <= t) next_tick = t + kTick;  // missed ticks are skipped
            stream.on_tick(fx);
        } else {
            std::optional<qc::Packet> packet;
            const auto got = co_await connection->inbound.receive_until(next_tick, packet);
            if (got == net::queue::ReceiveResult::Empty) continue;
            if (got == net::queue::ReceiveResult::Closed)
                stream.on_closed(fx);
            else
                stream.on_packet(*packet, fx);
        }
        for (auto& [event, wait] : fx.events) {
            if (wait)
                co_await events.send(std::move(event));
            else
                events.offer(std::move(event));
        }
        if (fx.end) co_return;
    }
}

}  // namespace quillomare::app::extend::receiver

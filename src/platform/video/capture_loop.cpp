/*
 * Runs the host's capture loop: it waits on a capture source, converts the newest image to NV12,
 * encodes it, and hands encoded units, pointer events, reports and failures to one sink. An image
 * is first noted as pending and its pixels are read once the sender's backlog allows, so a newer
 * image can replace an older one unread. Outside code steers the loop through atomics: stop,
 * key-frame request, requested bitrate and count of waiting frames. Encoder trouble is met by
 * rebuilding the encoder at the stream's fixed size. Capture trouble goes through recover_capture,
 * which reopens the display, switches to the primary one, or ends the loop.
 */
#include "platform/video/capture_loop.h"

#include "core/log.h"
#include "platform/video/convert.h"
#include "platform/video/histogram.h"
#include "platform/video/session_priority.h"
#include "platform/video/stage.h"

#include <fmt/format.h>

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>
#include <system_error>

namespace quillomare::platform::video::capture_loop {

namespace {

using histogram::LatencyHistogram;
using Clock = std::chrono::steady_clock;

auto host_log() { return core::log::get("quillomare_platform::linux::video::host"); }

// Stands for "no position yet". The tip sum in run() is guarded by a test against it, so a hot
// spot is not added to this value.
constexpr std::int32_t kNever = std::numeric_limits<std::int32_t>::min();

// Clamps instead of wrapping: 4294967297 becomes 4294967295, where a plain cast would report 1.
std::uint32_t sat32(std::uint64_t v) {
    return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(v);
}

// The loop's stage counters of one report period.
class StageMeter {
public:
    // One encoded unit's measurements. An empty copy or convert means the step did not happen for
    // this frame, as with a repeated one, and then no zero enters that histogram.
    struct Sample {
        Duration enc{}, capture_to_encoded{};
        std::optional<Duration> copy, convert;
        std::uint64_t bytes = 0;
        bool key = false, late = false;
    };

    void identity(const VideoEncoder& e) {
        encoder_ = e.name();
        kind_ = e.hardware() ? stage::EncoderKind::Hardware : stage::EncoderKind::Software;
    }
    // Records the gap since the previous image; the very first image has none. The times are
    // monotonic, so a wall-clock change cannot distort a gap.
    void captured(core::MonoTime at) {
        ++captured_;
        if (previous_) gap_.record_us(at - *previous_);
        previous_ = at;
    }
    void superseded() { ++superseded_; }
    void output(const Sample& s) {
        ++encoded_;
        if (s.key) ++idr_;
        if (s.late) ++late_;
        enc_.record_us(s.enc);
        to_encoded_.record_us(s.capture_to_encoded);
        if (s.copy) copy_.record_us(*s.copy);
        if (s.convert) convert_.record_us(*s.convert);
        bytes_.record(sat32(s.bytes));
    }
    void hold(Duration d) { hold_ += d; }

    // Returns the period's figures and starts the next period from zero. The encoder's identity
    // and the time of the last image survive, so a gap that spans two periods is counted in the
    // later one.
    stage::StageCounts take() {
        auto ms = [](const LatencyHistogram& h, std::uint32_t p) { return LatencyHistogram::ms_one_decimal(h.percentile(p)); };
        stage::StageCounts c;
        c.captured = captured_;
        c.superseded = superseded_;
        c.encoded = encoded_;
        c.gap_ms = ms(gap_, 50);
        c.gap_p95_ms = ms(gap_, 95);
        // The maximum has no percentile to lean on, so an empty histogram is given its -1 here by
        // hand.
        c.gap_max_ms = gap_.empty() ? -1.0 : LatencyHistogram::ms_one_decimal(gap_.max());
        c.capture_copy_ms = ms(copy_, 50);
        c.capture_copy_p95_ms = ms(copy_, 95);
        c.convert_ms = ms(convert_, 50);
        c.convert_p95_ms = ms(convert_, 95);
        c.enc_ms = ms(enc_, 50);
        c.enc_p95_ms = ms(enc_, 95);
        c.capture_to_encoded_ms = ms(to_encoded_, 50);
        c.capture_to_encoded_p95_ms = ms(to_encoded_, 95);
        c.wire_hold_ms = sat32(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(hold_).count()));
        c.idr_count = idr_;
        c.frame_bytes_p50 = LatencyHistogram::or_minus_one(bytes_.percentile(50));
        c.frame_bytes_p95 = LatencyHistogram::or_minus_one(bytes_.percentile(95));
        c.encoder = encoder_;
        c.encoder_kind = kind_;
        c.late_output = late_;
        captured_ = superseded_ = encoded_ = idr_ = late_ = 0;
        gap_ = copy_ = convert_ = enc_ = to_encoded_ = bytes_ = LatencyHistogram{};
        hold_ = Duration{0};
        return c;
    }

private:
    std::uint32_t captured_ = 0, superseded_ = 0, encoded_ = 0, idr_ = 0, late_ = 0;
    LatencyHistogram gap_, copy_, convert_, enc_, to_encoded_, bytes_;
    Duration hold_{0};
    // Kept across take(), unlike the counters above.
    std::optional<core::MonoTime> previous_;
    std::string encoder_;
    stage::EncoderKind kind_ = stage::EncoderKind::Undetermined;
};

// Compares the whole text, so the capture backends must return these exact constants. An error
// with other wording ends the loop in recover_capture without a retry.
bool rebuildable(std::string_view error) {
    return error == capture::kLost || error == capture::kSwitching || error == capture::kDeviceLost;
}

// The times that travel with one image from capture to encoded unit. The monotonic time serves
// latency measurements; the wall time becomes the unit's stamp.
struct ImageTimings {
    core::MonoTime captured{};
    std::uint64_t wall_ms = 0;
    std::optional<Duration> copy, convert;
};

// State of one capture session. It holds no lock: run() and its helpers must stay on one thread,
// and what is shared with others goes through the atomics behind p_.
class Loop {
public:
    // io_ is built from the members p_ and w_, not from the moved-from parameters, so both must
    // stay declared before it: members are initialised in declaration order.
    Loop(CaptureThreadParams p, CaptureWorld w)
        : p_(std::move(p)), w_(std::move(w)), io_{w_, p_.sink, *p_.stop, *p_.force_key} {}

    void run();

private:
    core::MonoTime now() const { return w_.time.clock->now(); }
    std::uint64_t wall_ms() const { return core::unix_ms(w_.time.clock->wall_now()); }
    std::uint64_t backlog() const { return p_.host_stats->frames_waiting.load(std::memory_order_acquire); }
    void fatal(std::string text) { p_.sink(host_event::Fatal{std::move(text)}); }
    // Once relaxed_ is set, later rebuilds stay relaxed too. Going back to the contract shape
    // would bring the overshoot back into play.
    Strictness strictness() const { return relaxed_ ? Strictness::Relaxed : Strictness::Contract; }
    std::expected<std::unique_ptr<VideoEncoder>, std::string> open(std::uint32_t bps, Strictness s) {
        return select::open_encoder(w_.encoders, width_, height_, encode_fps_, bps, s);
    }
    // Replaces the encoder and its identity in the meter together, so reports name the encoder in
    // use. Callers update encoder_bps_ themselves.
    void replace_encoder(std::unique_ptr<VideoEncoder> e) {
        encoder_ = std::move(e);
        meter_.identity(*encoder_);
    }
    // False: the loop ends.
    bool on_capture_error(const std::string& error);
    // Keeps the first moment of a hold; calling it again while one runs changes nothing.
    void start_hold(core::MonoTime t) {
        if (!hold_since_) hold_since_ = t;
    }
    // Adds the finished stretch to this iteration's total. Without a running hold it does nothing,
    // so callers need not check.
    void end_hold(core::MonoTime t) {
        if (hold_since_) {
            held_this_iteration_ += t - *hold_since_;
            hold_since_.reset();
        }
    }
    void rate_step();
    void try_rate_rebuild();
    // False: the loop ends.
    bool encode(bool repeat, ImageTimings timings);
    void send_units(std::vector<EncodedFrame>& units, bool all_late, const std::optional<ImageTimings>& mine,
                    core::MonoTime enc_start);
    void collect_late();
    void report();

    CaptureThreadParams p_;
    CaptureWorld w_;
    RecoveryIo io_;
    std::unique_ptr<VideoEncoder> encoder_;
    std::unique_ptr<capture::CaptureSource> capture_;
    std::string display_;
    std::uint32_t width_ = 0, height_ = 0;
    std::uint32_t encode_fps_ = 30;
    std::optional<Duration> idr_every_;
    core::MonoTime idr_mark_{};
    // target_bps_ is the rate last asked for, encoder_bps_ the rate the encoder was opened or
    // retargeted with. While they differ, rate_step() keeps a rebuild under consideration.
    std::uint32_t target_bps_ = 0, encoder_bps_ = 0;
    bool rate_rebuild_failed_ = false, held_logged_ = false;
    core::MonoTime last_rate_rebuild_{};
    bool relaxed_ = false;
    std::uint32_t encode_errors_ = 0;
    bool rebuilt_for_errors_ = false;
    RecoveryState recovery_;
    // An image that has been announced but not read back. pending_timings_ below is different: it
    // belongs to a frame already given to the encoder whose output is still due.
    std::optional<ImageTimings> pending_;
    std::optional<core::MonoTime> hold_since_;
    Duration held_this_iteration_{0};
    // bgra_ receives the read-back and scratch_ the NV12 conversion. last_frame_ keeps the latest
    // converted frame, so a key frame can be made while the desktop stands still.
    std::vector<std::uint8_t> bgra_, scratch_, last_frame_;
    bool have_last_frame_ = false;
    std::optional<core::MonoTime> last_repeat_;
    // Time and size of recently sent units, from which try_rate_rebuild() works out the actual
    // stream rate.
    std::deque<std::pair<core::MonoTime, std::uint64_t>> output_window_;
    std::optional<ImageTimings> pending_timings_;
    std::uint32_t idle_timeouts_ = 0, idr_refresh_ = 0;
    std::uint64_t wire_bytes_ = 0;
    StageMeter meter_;
    core::MonoTime period_start_{};
    // Pointer state of the current capture.
    std::int32_t hot_x_ = 0, hot_y_ = 0, pointer_x_ = kNever, pointer_y_ = kNever;
    // The last tip and visibility noted for the sink. Starting at kNever makes the first pointer
    // news count as a change.
    std::int32_t last_tip_x_ = kNever, last_tip_y_ = kNever;
    bool pointer_visible_ = false, last_visible_ = false;
};

void Loop::run() {
    capture_ = std::move(p_.capture);
    display_ = capture_->display();
    // The size is fixed here for the whole session. The buffers, the encoder and the capture
    // accepted by recovery all have to match it.
    width_ = capture_->width();
    height_ = capture_->height();
    encode_fps_ = encode_fps(p_.fps_mhz);
    if (encode_fps_ != p_.fps_mhz / 1000)
        host_log()->info("peer refresh capped for encoding peer_hz={} encode_fps={}", p_.fps_mhz / 1000, encode_fps_);
    idr_every_ = idr_every(*w_.env);
    idr_mark_ = now();
    target_bps_ = encoder_bps_ = p_.bitrate_bps;
    // Dated back so that a rate change soon after the start is not delayed by the spacing between
    // rebuilds.
    last_rate_rebuild_ = now() - std::chrono::seconds(1);
    // An encoder opened beforehand is used only if its size matches the capture. Otherwise it is
    // released before a new one is opened, so the two never exist side by side.
    if (p_.encoder && p_.encoder->width() == width_ && p_.encoder->height() == height_) {
        encoder_ = std::move(p_.encoder);
    } else {
        p_.encoder.reset();
        auto opened = open(p_.bitrate_bps, Strictness::Contract);
        if (!opened) return fatal(fmt::format("no H.264 encoder: {}", opened.error()));
        encoder_ = std::move(*opened);
    }
    meter_.identity(*encoder_);
    // Sent once an encoder is in hand. If opening fails, the sink gets a Fatal event and no
    // CaptureStarted.
    p_.sink(host_event::CaptureStarted{});
    period_start_ = now();
    bgra_.assign(std::size_t{width_} * height_ * 4, 0);

    while (!p_.stop->load()) {
        held_this_iteration_ = Duration{0};
        // The long wait is allowed only when nothing is owed. A pending image must soon be checked
        // against the backlog again, and output inside the encoder must be collected, even if the
        // desktop brings nothing new.
        const bool long_wait = !pending_ && encoder_->in_flight() == 0;
        auto got = capture_->acquire(long_wait ? kLongWait : kShortWait);
        if (!got) {
            if (!on_capture_error(got.error())) return;
            continue;
        }
        std::optional<host_event::CursorSprite> new_shape;
        // The hot spot is taken over before the tip is computed below, so a new shape and its
        // position are combined correctly in the same iteration.
        if (got->shape) {
            hot_x_ = got->shape->hot_x;
            hot_y_ = got->shape->hot_y;
            new_shape = std::move(got->shape->sprite);
        }
        bool position_changed = false;
        if (got->pointer) {
            pointer_x_ = got->pointer->x;
            pointer_y_ = got->pointer->y;
            pointer_visible_ = got->pointer->visible;
        }
        if (pointer_x_ != kNever) {
            // The tip is the shape's top-left plus the hot spot: a shape at (100, 50) with hot
            // spot (4, 6) points at (104, 56). A new hot spot can therefore move the tip without
            // any pointer news.
            const std::int32_t tx = pointer_x_ + hot_x_, ty = pointer_y_ + hot_y_;
            if (tx != last_tip_x_ || ty != last_tip_y_ || pointer_visible_ != last_visible_) {
                last_tip_x_ = tx, last_tip_y_ = ty, last_visible_ = pointer_visible_;
                position_changed = true;
            }
        }
        // Only the times are noted here. An image still pending is counted as superseded and
        // replaced, so just the newest one is read back.
        if (got->image) {
            const auto at = now();
            if (pending_) meter_.superseded();
            pending_ = ImageTimings{at, wall_ms(), std::nullopt, std::nullopt};
            meter_.captured(at);
        }

        bool copied = false;
        ImageTimings timings;
        if (pending_) {
            // With too many frames waiting, the image stays pending and the hold clock runs. The
            // next iterations test again, and a newer image may take its place meanwhile.
            if (backlog() > kBacklogLimit) {
                start_hold(now());
            } else {
                end_hold(now());
                timings = *pending_;
                pending_.reset();
                const auto t0 = now();
                // pending_ is already cleared, so a failed read-back does not leave an image that
                // belongs to the lost capture.
                if (auto r = capture_->read_back(bgra_); !r) {
                    if (!on_capture_error(r.error())) return;
                    continue;
                }
                timings.copy = now() - t0;
                copied = true;
            }
        }
        if (long_wait && got->timed_out) ++idle_timeouts_;
        // Reached only after the wait, and a read-back if there was one, succeeded. Clearing the
        // count earlier would let a capture that keeps refusing its first frame be rebuilt without
        // limit.
        recovery_.first_frame_refusals = 0;

        // Done before the next encode() so that held output goes out under the timings of its own
        // frame.
        if (encoder_->in_flight() > 0) collect_late();

        if (!got->timed_out) {
            if (position_changed) {
                // A hidden pointer is sent as a default CursorPos, without the last coordinates.
                host_event::CursorPos pos;
                if (last_visible_) pos = {static_cast<double>(last_tip_x_), static_cast<double>(last_tip_y_)};
                p_.sink(pos);
            }
            if (new_shape) p_.sink(std::move(*new_shape));
        }

        // Sets the same flag an outside key request uses. The interval runs from the last forced
        // mark, whatever key frames were produced in between.
        if (idr_every_ && now() - idr_mark_ >= *idr_every_) {
            idr_mark_ = now();
            p_.force_key->store(true);
        }

        // A fresh image carries a requested key frame itself. Without one, the last converted
        // frame is encoded again, but only if no image is pending, the encoder is empty and the
        // last repeat is long enough ago. The flag stays set until encode() takes it, so a
        // postponed repeat is tried again.
        if (copied) {
            if (!encode(false, timings)) return;
        } else if (p_.force_key->load() && have_last_frame_ && !pending_ && encoder_->in_flight() == 0 &&
                   (!last_repeat_ || now() - *last_repeat_ >= kRepeatSpacing)) {
            if (backlog() > kBacklogLimit) {
                start_hold(now());
            } else {
                end_hold(now());
                ++idr_refresh_;
                const auto t = now();
                last_repeat_ = t;
                if (!encode(true, ImageTimings{t, wall_ms(), std::nullopt, std::nullopt})) return;
            }
        }

        Duration held = held_this_iteration_;
        // Splits a hold that is still running, so each iteration books its own share. A hold from
        // 0 to 12 ms with an iteration ending at 5 ms is booked as 5 ms, then 7 ms, and lands in
        // the right report periods.
        if (hold_since_) {
            const auto t = now();
            held += t - *hold_since_;
            hold_since_ = t;
        }
        if (held != Duration{0}) meter_.hold(held);

        if (now() - period_start_ >= kReportPeriod) report();
    }
}

// Hands the failed capture to recover_capture and installs the replacement. When recovery ends the
// session, capture_ is left empty, so the caller must return at once. A new capture reports its
// pointer afresh, hence the old position and hot spot are forgotten.
bool Loop::on_capture_error(const std::string& error) {
    pending_.reset();
    auto next = recover_capture(error, std::move(capture_), display_, width_, height_, recovery_, io_);
    if (std::holds_alternative<Ended>(next)) return false;
    capture_ = std::move(std::get<0>(next));
    hot_x_ = hot_y_ = 0;
    pointer_x_ = pointer_y_ = last_tip_x_ = last_tip_y_ = kNever;
    pointer_visible_ = last_visible_ = false;
    p_.force_key->store(true);
    return true;
}

// Follows the requested bitrate, called once per encoded frame. It first tries to change the
// running encoder, and turns to a rebuild only if that is refused.
void Loop::rate_step() {
    const std::uint32_t request = p_.requested_bps->load();
    // Zero means that no rate was requested. An unchanged request falls through to the retry at
    // the end.
    if (request != 0 && request != target_bps_) {
        target_bps_ = request;
        // The request returned to what the encoder already runs at. With an encoder at 4 Mbit/s
        // and a held step to 8, a new request for 4 simply cancels the step.
        if (request == encoder_bps_) {
            rate_rebuild_failed_ = held_logged_ = false;
            return;
        }
        if (auto r = encoder_->retarget(request)) {
            encoder_bps_ = request;
            host_log()->info("extend host encoder retargeted bps={}", request);
        } else {
            host_log()->info("encoder does not retarget live — the new rate needs a rebuild bps={} reason={}", request,
                             r.error());
        }
        held_logged_ = false;
        if (encoder_bps_ == target_bps_) {
            rate_rebuild_failed_ = false;
            return;
        }
        return try_rate_rebuild();
    }
    // Tries a held step again with every frame. After a failed open it stays quiet until a
    // different rate is requested, so a missing encoder is not looked for on each frame.
    if (encoder_bps_ == target_bps_ || rate_rebuild_failed_) return;
    try_rate_rebuild();
}

// Opens an encoder at the target rate if the stream is near enough to the limit for the change to
// matter. A rebuild costs a key frame, which an almost idle stream would pay for nothing.
void Loop::try_rate_rebuild() {
    const auto t = now();
    if (t - last_rate_rebuild_ < kRateRebuildSpacing) return;
    std::uint64_t window = 0;
    for (const auto& [at, bytes] : output_window_) window += bytes;
    const std::uint64_t stream_bps = window * 8 * 4;  // bytes of 250 ms
    const std::uint64_t smaller = std::min(target_bps_, encoder_bps_);
    // The stream must reach half of the smaller rate. For a step from 4 to 8 Mbit/s that is 2
    // Mbit/s: 62,500 bytes in the window give 62,500 × 32 = 2,000,000, and twice that meets
    // 4,000,000.
    if (2 * stream_bps >= smaller) {
        const auto t0 = now();
        // The old encoder keeps its place until the new one is open, so a failure here leaves the
        // stream running at the old rate.
        auto opened = open(target_bps_, strictness());
        if (opened) {
            replace_encoder(std::move(*opened));
            encoder_bps_ = target_bps_;
            last_rate_rebuild_ = now();
            rate_rebuild_failed_ = false;
            host_log()->info("extend host encoder rebuilt at the new rate (starts with an IDR) bps={} stream_bps={} took_ms={}",
                             target_bps_, stream_bps,
                             std::chrono::duration_cast<std::chrono::milliseconds>(now() - t0).count());
        } else {
            host_log()->warn("rebuild for the new rate failed — keeping the encoder error={}", opened.error());
            rate_rebuild_failed_ = true;
        }
    } else {
        // Logged once for each requested step; rate_step() clears the mark when the request
        // changes.
        if (!held_logged_)
            host_log()->info("extend host rate step held: the stream is far below it bps={} encoder_bps={} stream_bps={}",
                             target_bps_, encoder_bps_, stream_bps);
        held_logged_ = true;
        rate_rebuild_failed_ = false;
    }
}

// Encodes the fresh image in bgra_, or last_frame_ again when repeat is set. It returns false only
// after a Fatal event has been sent; a single encoder error keeps the loop going.
bool Loop::encode(bool repeat, ImageTimings timings) {
    // Comes first so that an encoder rebuilt for a new rate already receives this frame.
    rate_step();
    // Takes and clears the request in one step. A request arriving during the encode stays set for
    // the next frame, and the error paths below set it again because this key frame was not
    // delivered.
    const bool key = p_.force_key->exchange(false);
    if (!repeat) {
        const auto t0 = now();
        bgra_to_nv12(bgra_, std::size_t{width_} * 4, width_, height_, scratch_);
        timings.convert = now() - t0;
    }
    const auto& nv12 = repeat ? last_frame_ : scratch_;
    const auto enc_start = now();
    auto out = encoder_->encode_frame(nv12, key);
    if (!out) {
        ++encode_errors_;
        // Counts errors in a row, since a success resets the count. Below the limit the frame is
        // given up and a key frame requested; at the limit the encoder is rebuilt once. If the
        // rebuilt one reaches the limit without a success, the session ends.
        if (encode_errors_ < kEncodeErrorLimit) {
            host_log()->debug("encode error — forcing IDR error={}", out.error());
            p_.force_key->store(true);
        } else if (rebuilt_for_errors_) {
            fatal(fmt::format("the video encoder keeps failing after a rebuild: {}", out.error()));
            return false;
        } else {
            host_log()->warn("encoder wedged — rebuilding error={} consecutive={}", out.error(), encode_errors_);
            auto opened = open(target_bps_, strictness());
            if (!opened) {
                fatal(fmt::format("the video encoder died and could not be rebuilt: {}", opened.error()));
                return false;
            }
            replace_encoder(std::move(*opened));
            encoder_bps_ = target_bps_;
            encode_errors_ = 0;
            rebuilt_for_errors_ = true;
            p_.force_key->store(true);
        }
    } else {
        encode_errors_ = 0;
        // If the encoder still holds a frame after this call, what it returned belongs to earlier
        // input, and this frame's timings must wait for its own output.
        const bool holds = encoder_->in_flight() > 0;
        send_units(*out, holds, timings, enc_start);
        pending_timings_ = holds ? std::optional<ImageTimings>(timings) : std::nullopt;
        rebuilt_for_errors_ = false;
        // relaxed_ is set even if the relaxed encoder cannot be opened, so this is tried once per
        // session and not with every overshooting frame.
        if (!relaxed_ && encoder_->overshooting()) {
            host_log()->warn("encoder output is far above its target — rebuilding with the relaxed rate shape encoder={} target_bps={}",
                             encoder_->name(), target_bps_);
            if (auto opened = open(target_bps_, Strictness::Relaxed)) {
                replace_encoder(std::move(*opened));
                encoder_bps_ = target_bps_;
                p_.force_key->store(true);
            } else {
                host_log()->warn("relaxed rebuild failed — keeping the encoder error={}", opened.error());
            }
            relaxed_ = true;
        }
    }
    // Also done after a failed encode: the key request set above can then send this image as a
    // repeat if the desktop stays still. Swapping avoids a copy and leaves the older buffer for
    // the next conversion.
    if (!repeat) {
        std::swap(scratch_, last_frame_);
        have_last_frame_ = true;
    }
    return true;
}

// Matches units to frames, meters them and passes them on. If the encoder held frame A and now
// returns A and B and holds nothing, only the last unit is this call's own: B gets mine, while A
// gets pending_timings_ and counts as late.
void Loop::send_units(std::vector<EncodedFrame>& units, bool all_late, const std::optional<ImageTimings>& mine,
                      core::MonoTime enc_start) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        auto& unit = units[i];
        const auto t = now();
        // Adding and trimming together keeps the window bounded by kRateWindow while output flows.
        output_window_.emplace_back(t, unit.data.size());
        while (!output_window_.empty() && t - output_window_.front().first > kRateWindow) output_window_.pop_front();
        const bool own = !all_late && i + 1 == units.size() && mine;
        const std::optional<ImageTimings>& src = own ? mine : pending_timings_;
        // Without known timings the unit still goes out, but it is not metered and its stamp is
        // left as the encoder set it.
        if (src) {
            StageMeter::Sample s;
            s.enc = t - enc_start;
            s.capture_to_encoded = t - src->captured;
            s.copy = src->copy;
            s.convert = src->convert;
            s.bytes = unit.data.size();
            s.key = unit.key;
            s.late = !own;
            meter_.output(s);
            unit.stamp = src->wall_ms;
        }
        // The size must be read before the unit is moved into the sink.
        wire_bytes_ += unit.data.size();
        p_.sink(std::move(unit));
    }
}

// Fetches output the encoder finished after encode_frame() returned, so that a held frame need not
// wait for the next desktop change. Events are handled until none is left, then outputs are
// drained. An error is logged and does not end the loop.
void Loop::collect_late() {
    std::vector<EncodedFrame> units;
    auto fail = [&](const std::string& e) { host_log()->debug("late encoder output not collected error={}", e); };
    for (;;) {
        auto handled = encoder_->pump_events(units, std::nullopt);
        if (!handled) return fail(handled.error());
        if (!*handled) break;
    }
    for (;;) {
        auto one = encoder_->collect_output();
        if (!one) return fail(one.error());
        if (!*one) break;
        units.push_back(std::move(**one));
    }
    send_units(units, true, std::nullopt, now());
    if (encoder_->in_flight() == 0) pending_timings_.reset();
}

void Loop::report() {
    const auto t = now();
    // The lower bound keeps the division below from meeting a zero period. For example, 2,500,000
    // bytes in 10 s are reported as 2.00 Mbit/s.
    const double secs = std::max(std::chrono::duration<double>(t - period_start_).count(), 0.001);
    period_start_ = t;
    auto snapshot = meter_.take();
    // Logging comes before the sink call, which moves the snapshot away.
    stage::log_stage_counts(snapshot);
    host_log()->info(
        "extend host stage counts, Windows extras idle_timeouts={} target_mbps={} encoder_mbps={} wire_mbps={:.2f} "
        "padding_stripped_kb={} idr_refresh={}",
        idle_timeouts_, target_bps_ / 1'000'000.0, encoder_bps_ / 1'000'000.0,
        static_cast<double>(wire_bytes_) * 8 / secs / 1'000'000.0, encoder_->stripped_bytes() / 1024, idr_refresh_);
    idle_timeouts_ = idr_refresh_ = 0;
    p_.sink(host_event::StageReport{std::move(snapshot)});
    wire_bytes_ = 0;
}

// Works out why a display could not be reopened, as a text for the user, or returns a capture of
// the primary display to go on with. It first looks at the lock notice, then whether the display
// still has a mode, then where it lies on the desktop.
std::variant<std::unique_ptr<capture::CaptureSource>, std::string> diagnose(const std::string& display,
                                                                            std::uint32_t width, std::uint32_t height,
                                                                            bool announced, RecoveryIo io) {
    if (announced) return std::string("the screen was locked (or a UAC prompt was open) for 3 minutes");
    const auto& probe = *io.world.probe;
    const auto mode = current_display_mode(probe, display);
    if (!mode) return std::string(lost_reason(2));
    // A display away from the origin is still part of an extended desktop, for example at (1920,
    // 0) beside the main screen, so neither duplication nor a single-display setup explains the
    // loss.
    if (mode->x != 0 || mode->y != 0)
        return std::string("the display mode changed and capture could not be restarted within 5 s");
    // Two displays at the origin show the same picture. If no other one is there, this display is
    // the only one left at the origin, which selects reason 1.
    bool other_at_origin = false;
    for (const auto& name : probe.attached()) {
        if (name == display) continue;
        const auto m = current_display_mode(probe, name);
        if (m && m->x == 0 && m->y == 0) other_at_origin = true;
    }
    if (!other_at_origin) return std::string(lost_reason(1));
    auto primary = io.world.open_capture(std::nullopt);
    if (!primary) {
        host_log()->warn("displays were duplicated but the primary cannot be captured error={}", primary.error());
        return std::string(lost_reason(0));
    }
    // The stream size cannot change, so the primary serves as a substitute only at exactly that
    // size. A 1920x1080 stream goes on with a 1920x1080 primary; with a 2560x1440 one it ends.
    if ((*primary)->width() == width && (*primary)->height() == height) {
        host_log()->warn("displays were switched to Duplicate — the peer is now mirroring this PC's main screen");
        // The picture now comes from another display, so it should start from a key frame.
        io.force_key.store(true);
        return std::move(*primary);
    }
    host_log()->warn(
        "displays were duplicated but the primary is a different size than the negotiated stream — cannot mirror "
        "without renegotiating primary={}x{} stream={}x{}",
        (*primary)->width(), (*primary)->height(), width, height);
    return std::string(lost_reason(0));
}

// Sends Fatal only if the diagnosis is a text. A returned capture means the session continues.
std::variant<std::unique_ptr<capture::CaptureSource>, Ended> end_with_diagnosis(const std::string& display,
                                                                                std::uint32_t width,
                                                                                std::uint32_t height, bool announced,
                                                                                RecoveryIo io) {
    auto d = diagnose(display, width, height, announced, io);
    if (auto* c = std::get_if<0>(&d)) return std::move(*c);
    io.sink(host_event::Fatal{fmt::format("extend stopped: {}", std::get<1>(d))});
    return Ended{};
}

}  // namespace

// The returned views point at string literals and stay valid. A number other than 0 or 1 gives the
// text for a detached display.
std::string_view lost_reason(int number) {
    switch (number) {
        case 0:
            return "the displays were switched to Duplicate, and this PC's screen is a different size than the peer's — "
                   "mirroring needs both at the same resolution, or set 'Extend these displays' instead";
        case 1:
            return "this PC was switched to show only on the peer's display — extend needs 'Extend these displays', "
                   "so that this screen stays on too";
        default:
            return "the virtual display is no longer attached — it was turned off in Display settings";
    }
}

// The real clock and sleep. Loop and recover_capture reach time through this pair, so another pair
// can drive their deadlines without real waiting.
Timebase real_timebase() {
    return Timebase{&core::system_clock(), [](Duration d) { std::this_thread::sleep_for(d); }};
}

// Whole frames per second from thousandths of a hertz, cut off and kept within 30 to 60: 59940
// gives 59, 144000 gives 60, 24000 gives 30.
std::uint32_t encode_fps(std::uint32_t fps_mhz) { return std::clamp<std::uint32_t>(fps_mhz / 1000, 30, 60); }

// Reads the optional interval between forced key frames. "250" and "+250" give 250 ms; an empty
// text, "0", "-5", "250ms" or a number too large for 64 bits switches the feature off.
std::optional<Duration> idr_every(const core::Environment& env) {
    const auto v = env.get("QUILLOMARE_EXTEND_IDR_EVERY_MS");
    if (!v) return std::nullopt;
    std::string_view s = *v;
    // std::from_chars does not accept a leading plus, so one is removed first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::uint64_t ms = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), ms);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || ms == 0) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

// Runs on the calling thread and returns when the loop ends, by stop or after a failure.
void capture_loop(CaptureThreadParams params, CaptureWorld world) { Loop(std::move(params), std::move(world)).run(); }

// Turns a capture error into a new capture of the same size, or Ended. It blocks the loop while it
// retries, and checks stop between attempts. Ended after a stop comes without a Fatal event.
std::variant<std::unique_ptr<capture::CaptureSource>, Ended> recover_capture(
    const std::string& error, std::unique_ptr<capture::CaptureSource> capture, const std::string& display,
    std::uint32_t width, std::uint32_t height, RecoveryState& state, RecoveryIo io) {
    if (!rebuildable(error)) {
        io.sink(host_event::Fatal{fmt::format("capture lost: {}", error)});
        return Ended{};
    }
    const auto& time = io.world.time;
    // This error means the capture opened but gave no first frame, so opening succeeds again and
    // again and the deadlines below would not catch it. The count in state spans several calls and
    // sets the limit; the pause gives the desktop time to settle.
    if (error == capture::kSwitching) {
        ++state.first_frame_refusals;
        if (state.first_frame_refusals > kFirstFrameRefusals) {
            io.sink(host_event::Fatal{fmt::format("capture lost: {}", error)});
            return Ended{};
        }
        host_log()->info("fresh duplication refused its first frame — rebuilding attempt={}", state.first_frame_refusals);
        time.sleep(kRefusalPause);
    }
    // Releases the failed capture before the display is opened again, so the two do not overlap.
    capture.reset();
    // The restart deadline can be extended while a secure desktop is showing. The lock deadline is
    // fixed and ends the attempts in any case.
    auto restart_deadline = time.clock->now() + kRestartDeadline;
    const auto lock_deadline = time.clock->now() + kLockDeadline;
    bool announced = false;
    if (io.stop.load()) return Ended{};
    for (;;) {
        auto opened = io.world.open_capture(display);
        // A capture of another size counts as a failed attempt, because encoder and buffers are
        // made for the old one. The mode may still return to it before the deadline.
        if (opened && (*opened)->width() == width && (*opened)->height() == height) {
            io.force_key.store(true);
            if (announced) io.sink(host_event::CaptureNoticeCleared{});
            host_log()->info("desktop duplication rebuilt after mode-change churn");
            return std::move(*opened);
        }
        const auto t = time.clock->now();
        if (t >= lock_deadline) return end_with_diagnosis(display, width, height, announced, io);
        if (t >= restart_deadline) {
            // Without a secure desktop there is nothing to wait for, so the cause is looked up
            // now. With one, the notice is sent once and the deadline moves on by another period.
            if (!io.world.probe->secure_desktop()) return end_with_diagnosis(display, width, height, announced, io);
            if (!announced) {
                io.sink(host_event::CaptureNotice{std::string(kSecureDesktop)});
                announced = true;
            }
            restart_deadline = t + kRestartDeadline;
        }
        time.sleep(kRebuildRetry);
        opened = std::unexpected(std::string());
        if (io.stop.load()) return Ended{};
    }
}

// Gives the diagnosis as if no lock notice had been sent. It sends no Fatal event itself; the
// caller decides what to do with the text.
std::variant<std::unique_ptr<capture::CaptureSource>, std::string> diagnose_lost_display(const std::string& display,
                                                                                         std::uint32_t width,
                                                                                         std::uint32_t height,
                                                                                         RecoveryIo io) {
    return diagnose(display, width, height, false, io);
}

// Starts the loop on its own thread. Failure to create the thread is returned as text instead of
// thrown, and params and world are used up either way.
std::expected<std::thread, std::string> spawn_capture_thread(CaptureThreadParams params, CaptureWorld world) {
    try {
        return std::thread([p = std::move(params), w = std::move(world)]() mutable {
            // Linux allows 15 characters for a thread name; this one has 14, and a longer one
            // would be refused.
            pthread_setname_np(pthread_self(), "extend-capture");
            // A registration supplied by the world replaces the standard one.
            if (w.register_thread) {
                w.register_thread();
                capture_loop(std::move(p), std::move(w));
                return;
            }
            // Held in a local so that the registration lasts until the loop has returned.
            auto registration = session_priority::register_capture_thread();
            capture_loop(std::move(p), std::move(w));
        });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace quillomare::platform::video::capture_loop

#include "app/extend/frame_slot.h"

namespace quillomare::app::extend::frame_slot {

void FrameSlot::publish(const SinkState& sink, platform::video::DecodedFrame frame) {
    const auto now = clock_->now();
    if (sink.stats)
        sink.stats->with([&](live_stats::Record& r) {
            if (!r.first_decoded) r.first_decoded = now;
            if (frame.decode_us) r.both([&](live_stats::StatsWindow& w) { w.decode.record(*frame.decode_us); });
            if (frame.convert_us) r.window5->convert.record(*frame.convert_us);
        });
    SlotFrame next;
    next.frame_seq = sink.current_seq->load(std::memory_order_acquire);
    next.stamp_ms = sink.current_stamp->load(std::memory_order_acquire);
    next.pixels = std::make_shared<std::vector<std::uint8_t>>(std::move(frame.rgba));
    next.width = frame.width;
    next.height = frame.height;
    next.published_at = now;

    if (enabled()) {
        std::optional<SlotFrame> replaced;
        {
            std::lock_guard lock(slot_mutex_);
            replaced = std::exchange(slot_, std::move(next));
        }
        if (replaced) {
            if (auto stats = current_stats())
                stats->with([](live_stats::Record& r) { r.both([](live_stats::StatsWindow& w) { ++w.late_drops; }); });
            recycle(std::move(replaced->pixels));
        }
    } else {
        recycle(std::move(next.pixels));
    }

    std::lock_guard lock(waker_mutex_);
    if (waker_) {
        if (!wake_pending_.exchange(true, std::memory_order_acq_rel)) (*waker_)();
    } else if (sink.events) {
        // Nobody to wake directly: the core tells the UI to run its frame pump.
        auto events = sink.events;
        events.offer(events::FrameWaiting{sink.peer});
    }
}

std::optional<SlotFrame> FrameSlot::take() {
    // Cleared before the slot is read: a publish in between wakes the UI again rather than
    // leaving a picture nobody was told of.
    wake_pending_.store(false, std::memory_order_release);
    std::lock_guard lock(slot_mutex_);
    return std::exchange(slot_, std::nullopt);
}

std::uint64_t FrameSlot::enable() {
    const auto opening = opening_.fetch_add(1, std::memory_order_acq_rel) + 1;
    enabled_.store(true, std::memory_order_release);
    return opening;
}

void FrameSlot::disable_and_clear(std::uint64_t opening) {
    if (opening_.load(std::memory_order_acquire) != opening) return;
    enabled_.store(false, std::memory_order_release);
    std::optional<SlotFrame> held;
    {
        std::lock_guard lock(slot_mutex_);
        held = std::exchange(slot_, std::nullopt);
    }
    std::vector<std::vector<std::uint8_t>> freed;
    {
        std::lock_guard lock(pool_mutex_);
        freed.swap(pool_);
    }
    // `held` and `freed` are released here, outside the locks.
}

bool FrameSlot::set_waker(std::optional<Waker> waker) {
    std::optional<Waker> old;
    {
        std::lock_guard lock(waker_mutex_);
        old = std::exchange(waker_, std::move(waker));
    }
    return wake_pending_.exchange(false, std::memory_order_acq_rel);
}

void FrameSlot::set_current_stats(live_stats::SharedLiveStats stats) {
    std::lock_guard lock(stats_mutex_);
    current_ = std::move(stats);
}

void FrameSlot::clear_current_stats(const live_stats::SharedLiveStats& stats) {
    std::lock_guard lock(stats_mutex_);
    if (current_ == stats) current_.reset();
}

live_stats::SharedLiveStats FrameSlot::current_stats() const {
    std::lock_guard lock(stats_mutex_);
    return current_;
}

void FrameSlot::recycle(Pixels pixels) {
    // The last holder alone can take the bytes out: nobody else can make a new reference.
    if (!pixels || pixels.use_count() != 1) return;
    pool(std::move(*pixels));
}

void FrameSlot::pool(std::vector<std::uint8_t> buffer) {
    if (buffer.capacity() < kPooledBytes) return;
    std::lock_guard lock(pool_mutex_);
    if (pool_.size() < kPoolSize) pool_.push_back(std::move(buffer));
}

std::optional<std::vector<std::uint8_t>> FrameSlot::take_buffer(std::size_t bytes) {
    std::lock_guard lock(pool_mutex_);
    for (std::size_t i = 0; i < pool_.size(); ++i) {
        if (pool_[i].capacity() < bytes) continue;
        auto out = std::move(pool_[i]);
        if (i + 1 != pool_.size()) pool_[i] = std::move(pool_.back());
        pool_.pop_back();
        return out;
    }
    return std::nullopt;
}

std::size_t FrameSlot::pooled() const {
    std::lock_guard lock(pool_mutex_);
    return pool_.size();
}

void FrameSlot::note_presented() {
    auto stats = current_stats();
    if (!stats) return;
    const auto now = clock_->now();
    stats->with([&](live_stats::Record& r) {
        if (!r.present_pending) return;
        const auto shown = *std::exchange(r.present_pending, std::nullopt);
        const auto since = now - shown;
        r.window5->render.record_us(since > r.upload ? since - r.upload : live_stats::Duration{0});
    });
}

std::shared_ptr<FrameSlot> process_slot() {
    static const auto slot = std::make_shared<FrameSlot>();
    return slot;
}

}  // namespace quillomare::app::extend::frame_slot

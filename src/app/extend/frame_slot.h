#pragma once
// The hand-over of decoded pictures from the decode thread to the UI thread: one newest
// picture (a newer one replaces a picture the UI has not taken, counted as a late drop),
// one wake-up of the UI until it takes it, the current session's live statistics, and a
// small pool of large pixel buffers that the decoder reuses. The executable makes one per
// process and hands it to the core and the UI; tests make their own.

#include "app/core/base/events.h"
#include "app/extend/live_stats.h"
#include "core/clock.h"
#include "core/uuid.h"
#include "platform/video/decoder.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quillomare::app::extend::frame_slot {

namespace qc = quillomare::core;
namespace events = quillomare::app::core::events;

inline constexpr std::size_t kPoolSize = 3;
inline constexpr std::size_t kPooledBytes = platform::video::kPooledPictureBytes;  // 524,288

using Pixels = std::shared_ptr<std::vector<std::uint8_t>>;
using Waker = std::function<void()>;

struct SlotFrame {
    std::uint64_t frame_seq = 0;
    std::uint64_t stamp_ms = 0;
    Pixels pixels;  // RGBA, rows packed
    std::uint32_t width = 0, height = 0;
    qc::MonoTime published_at{};
};

// What the decoder's sink carries for publishing: the session's statistics, the access unit
// being decoded (set by the decode thread), and where to say that a picture waits when no
// UI waker is registered.
struct SinkState {
    live_stats::SharedLiveStats stats;
    std::shared_ptr<std::atomic<std::uint64_t>> current_seq = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> current_stamp = std::make_shared<std::atomic<std::uint64_t>>(0);
    events::Sender events;
    qc::Uuid peer{};
};

class FrameSlot {
public:
    explicit FrameSlot(const qc::Clock& clock = qc::system_clock()) : clock_(&clock) {}
    FrameSlot(const FrameSlot&) = delete;
    FrameSlot& operator=(const FrameSlot&) = delete;

    // Decoder thread: the sink's call for every decoded picture.
    void publish(const SinkState& sink, platform::video::DecodedFrame frame);

    // UI thread: the newest picture, leaving the slot empty.
    std::optional<SlotFrame> take();

    // Receiver task, on opening a decode pipe: publishing stores pictures again. The value
    // names this opening for `disable_and_clear`.
    std::uint64_t enable();
    // Dropping a decode pipe: stop storing pictures, release the held one and the pool.
    // Only the opening that is still current does anything, so a pipe that goes late never
    // switches off the next session's.
    void disable_and_clear(std::uint64_t opening);
    bool enabled() const { return enabled_.load(std::memory_order_acquire); }

    // UI thread: registers the waker (or none); returns whether a wake-up was pending.
    bool set_waker(std::optional<Waker> waker);

    // Receiver task start and end. Clearing only clears the record it is given.
    void set_current_stats(live_stats::SharedLiveStats stats);
    void clear_current_stats(const live_stats::SharedLiveStats& stats);
    live_stats::SharedLiveStats current_stats() const;

    // Releases one pixel handle: the last one gives its buffer to the pool when large.
    void recycle(Pixels pixels);
    // Decoder: a pooled buffer of at least `bytes` capacity, or none.
    std::optional<std::vector<std::uint8_t>> take_buffer(std::size_t bytes);
    platform::video::TakeBuffer buffer_source() {
        return [this](std::size_t bytes) { return take_buffer(bytes); };
    }
    std::size_t pooled() const;

    // UI thread, after the renderer drew: the render lag of the presentation it drew.
    void note_presented();

    const qc::Clock& clock() const { return *clock_; }

private:
    void pool(std::vector<std::uint8_t> buffer);

    const qc::Clock* clock_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> wake_pending_{false};
    std::atomic<std::uint64_t> opening_{0};

    mutable std::mutex slot_mutex_;
    std::optional<SlotFrame> slot_;

    mutable std::mutex waker_mutex_;
    std::optional<Waker> waker_;

    mutable std::mutex stats_mutex_;
    live_stats::SharedLiveStats current_;

    mutable std::mutex pool_mutex_;
    std::vector<std::vector<std::uint8_t>> pool_;
};

// The slot of this process, shared by the receiver task and the receiver window. (Tests that
// run several receivers in one process give each its own.)
std::shared_ptr<FrameSlot> process_slot();

}  // namespace quillomare::app::extend::frame_slot

/*
 * Moves encoded frames from the receiver to a decoder on a detached thread. DecodePipe::open
 * checks the size, opens the decoder and starts decode_thread; offer queues units, and the sink
 * publishes the decoded pictures to the frame slot. Pipe and thread each hold the Shared state, so
 * it lasts until both are done with it. Its mutex covers the queue and the two "gone" flags, while
 * atomics carry errors, skip requests and depth between the sides.
 */
#include "app/extend/decode.h"

#include "core/log.h"
#include "platform/linux/video/decode.h"
#include "platform/thread_name.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace quillomare::app::extend::decode {
namespace {

// Kept to the end for the same reason as the clock: the detached thread may log at exit.
const qc::log::Logger& decode_log() {
    static const auto* log = new qc::log::Logger(qc::log::get("quillomare_app::extend::receiver"));
    return *log;
}

}  // namespace

struct DecodePipe::Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<AccessUnit> queue;  // under `mutex`
    bool sender_gone = false;      // under `mutex`
    bool thread_gone = false;      // under `mutex`

    // Failures since the last offer, which takes them and resets the count.
    std::atomic<std::uint32_t> errors{0};
    std::atomic<bool> died{false};
    // Raised before a unit enters the queue and lowered after it leaves, so it can briefly exceed
    // the queue's size.
    std::atomic<std::uint32_t> depth{0};
    std::atomic<std::uint32_t> depth_max{0};
    // Raised by offer when it drops a unit, and consumed by the thread at the next unit it takes.
    std::atomic<bool> skip_to_key{false};
    std::atomic<bool> ended{false};
    AgeAccumulator ages;

    live_stats::SharedLiveStats stats;
    frame_slot::SinkState sink;
    std::shared_ptr<frame_slot::FrameSlot> slot;
    std::shared_ptr<frame::BufferShelf> shelf;
    std::unique_ptr<platform::video::VideoDecoder> decoder;  // the thread's alone once it runs
};

void AgeAccumulator::add(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    total_ += ms;
    // The first sample sets the maximum outright, so a lone age of -5 reports -5 and not 0.
    max_ = count_ == 0 ? ms : std::max(max_, ms);
    ++count_;
}

std::pair<std::int64_t, std::int64_t> AgeAccumulator::take() {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return {-1, -1};
    const std::pair<std::int64_t, std::int64_t> out{total_ / count_, max_};
    total_ = max_ = 0;
    count_ = 0;
    return out;
}

DecoderFactory platform_decoders() {
    return [](qc::VideoCodec codec, std::uint32_t width, std::uint32_t height, platform::video::DecodedFrameSink sink,
              platform::video::TakeBuffer take_buffer) {
        return platform::linux::video::decode::open_decoder(codec, width, height, std::move(sink),
                                                            std::move(take_buffer));
    };
}

std::expected<std::unique_ptr<DecodePipe>, std::string> DecodePipe::open(PipeOptions o) {
    auto shared = std::make_shared<Shared>();
    shared->stats = o.stats;
    shared->sink.stats = o.stats;
    shared->sink.events = o.events;
    shared->sink.peer = o.peer;
    shared->slot = o.slot;
    shared->shelf = o.shelf;
    if (!o.decoders) o.decoders = platform_decoders();
    // Captures the slot and a copy of the sink state, not `shared`: Shared owns the decoder, so a
    // sink holding it could form a cycle. The copy still sees the current sequence and stamp,
    // which are reached through pointers.
    auto sink = [slot = o.slot, state = shared->sink](platform::video::DecodedFrame frame) {
        slot->publish(state, std::move(frame));
    };
    // The receiver bounds the picture whatever decoder runs: a peer cannot make it allocate
    // for a picture larger than this.
    if (o.width > kMaxStreamSide || o.height > kMaxStreamSide)
        return std::unexpected(fmt::format("cannot decode this stream: picture size {}x{} is above {}x{}", o.width,
                                           o.height, kMaxStreamSide, kMaxStreamSide));
    auto decoder = o.decoders(o.codec, o.width, o.height, std::move(sink), o.slot->buffer_source());
    if (!decoder) return std::unexpected("cannot decode this stream: " + decoder.error());
    shared->decoder = std::move(*decoder);
    try {
        // The thread gets its own reference to the shared state, so it may outlive the pipe.
        std::thread(decode_thread, shared).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    // The constructor is private, out of reach of std::make_unique.
    return std::unique_ptr<DecodePipe>(new DecodePipe(std::move(shared), o.slot, o.slot_opening));
}

Offer DecodePipe::offer(AccessUnit unit) {
    auto& s = *shared_;
    const auto errors = s.errors.exchange(0, std::memory_order_acq_rel);
    // Counted before the push, because the thread subtracts as soon as it has taken the unit, and
    // the unsigned count could otherwise wrap below zero. Both refusals below take the increment
    // back.
    const auto before = s.depth.fetch_add(1, std::memory_order_acq_rel);
    {
        std::unique_lock lock(s.mutex);
        if (s.thread_gone) {
            lock.unlock();
            s.depth.fetch_sub(1, std::memory_order_acq_rel);
            return Offer::ThreadGone;
        }
        if (s.queue.size() >= kQueueCapacity) {
            lock.unlock();
            s.depth.fetch_sub(1, std::memory_order_acq_rel);
            // Later frames may build on the dropped one, so the thread is told to wait for a key
            // frame.
            s.skip_to_key.store(true, std::memory_order_release);
            return Offer::QueueFull;  // `unit` is released here
        }
        s.queue.push_back(std::move(unit));
    }
    s.ready.notify_one();
    auto max = s.depth_max.load(std::memory_order_relaxed);
    // Raises the maximum without a lock. A failed exchange reloads `max`, and the loop ends once
    // the stored value is at least this depth.
    while (max < before + 1 && !s.depth_max.compare_exchange_weak(max, before + 1, std::memory_order_relaxed)) {
    }
    return errors > 0 ? Offer::QueuedWantKey : Offer::Queued;
}

bool DecodePipe::died() const { return shared_->died.load(std::memory_order_acquire); }
std::pair<std::int64_t, std::int64_t> DecodePipe::take_ages() { return shared_->ages.take(); }
std::uint32_t DecodePipe::take_depth_max() { return shared_->depth_max.exchange(0, std::memory_order_acq_rel); }
std::uint32_t DecodePipe::depth() const { return shared_->depth.load(std::memory_order_acquire); }
bool DecodePipe::thread_ended() const { return shared_->ended.load(std::memory_order_acquire); }

DecodePipe::~DecodePipe() {
    // Comes before the queue is closed, so that what the thread still decodes goes to a disabled
    // slot. The destructor does not wait for the thread.
    if (slot_) slot_->disable_and_clear(opening_);
    {
        std::lock_guard lock(shared_->mutex);
        // Set under the mutex, or the thread could test its condition, miss the notification and
        // sleep on.
        shared_->sender_gone = true;
    }
    shared_->ready.notify_one();
}

void decode_thread(std::shared_ptr<DecodePipe::Shared> shared) {
    platform::thread_name::set("extend-decode");
    auto& s = *shared;
    const qc::Clock& clock = s.slot->clock();
    bool skipping = false;
    std::uint32_t consecutive = 0;
    for (;;) {
        AccessUnit unit;
        {
            std::unique_lock lock(s.mutex);
            s.ready.wait(lock, [&] { return !s.queue.empty() || s.sender_gone; });
            // Reached with an empty queue only when the sender is gone, so queued units are
            // drained first.
            if (s.queue.empty()) break;
            unit = std::move(s.queue.front());
            s.queue.pop_front();
        }
        if (unit.arrived && s.stats) {
            const auto waited = clock.now() - *unit.arrived;
            s.stats->with([&](live_stats::Record& r) { r.window5->decode_wait.record_us(waited); });
        }
        s.sink.current_seq->store(unit.frame_seq, std::memory_order_release);
        s.sink.current_stamp->store(unit.stamp_ms, std::memory_order_release);
        // The units still waiting behind this one; any at all select decode_queued below.
        const auto depth = s.depth.fetch_sub(1, std::memory_order_acq_rel) - 1;

        // A key unit is always decoded; another one only when no drop was flagged and nothing is
        // being skipped. After a drop with delta, delta, key still queued, both deltas are passed
        // over and the key is decoded.
        const bool decode = s.skip_to_key.exchange(false, std::memory_order_acq_rel) ? unit.key : !skipping || unit.key;
        // Assumed until a decode succeeds, so a skipped unit or a failed key frame keeps the wait
        // for the next key going.
        skipping = true;
        if (!decode) {
            if (s.shelf) s.shelf->give_back(std::move(unit.data));
            continue;
        }
        platform::video::DecodeResult result;
        if (depth > 0) {
            if (s.stats) s.stats->with([](live_stats::Record& r) { ++r.window5->drained; });
            result = s.decoder->decode_queued(unit.data);
        } else {
            result = s.decoder->decode(unit.data);
        }
        if (result) {
            consecutive = 0;
            // Age is local wall time minus the sender's stamp minus the clock offset: 10,500 -
            // 10,300 - 150 gives 50 ms. Without a known offset no age is recorded.
            if (const auto offset = s.stats ? s.stats->clock_offset_ms() : std::nullopt)
                s.ages.add(static_cast<std::int64_t>(qc::unix_ms(clock.wall_now())) -
                           static_cast<std::int64_t>(unit.stamp_ms) - *offset);
            skipping = false;
        } else if (result.error().fatal) {
            decode_log()->warn("video decoder died reason={}", result.error().text);
            s.died.store(true, std::memory_order_release);
            break;
        } else {
            ++consecutive;
            // The next offer that queues a unit reports this as QueuedWantKey.
            s.errors.fetch_add(1, std::memory_order_acq_rel);
            decode_log()->debug("decode error error={} consecutive={}", result.error().text, consecutive);
            // Skipped units neither add to this count nor reset it; only a successful decode does
            // the latter.
            if (consecutive >= kErrorsToGiveUp) {
                s.died.store(true, std::memory_order_release);
                break;
            }
            skipping = true;
        }
        if (s.shelf) s.shelf->give_back(std::move(unit.data));
    }
    // Released before `ended` is set, so thread_ended also means that the decoder is gone.
    s.decoder.reset();
    std::deque<AccessUnit> left;
    {
        std::lock_guard lock(s.mutex);
        // Set in the same locked step as the swap: an offer either gets in before it and is
        // discarded, or sees the flag and returns ThreadGone. The leftover units are freed outside
        // the lock.
        s.thread_gone = true;
        left.swap(s.queue);
    }
    s.ended.store(true, std::memory_order_release);
}

}  // namespace quillomare::app::extend::decode

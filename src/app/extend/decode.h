#pragma once
// The receiver's decode thread, "extend-decode", one per stream configuration: the receiver
// task offers whole encoded frames to a queue of 12 without waiting; the thread takes them
// in order, skips what cannot be decoded usefully (after a drop or an error, up to the next
// key frame), runs the platform decoder, and the decoder's pictures go into the frame slot.
// Errors travel back through shared counters and become key-frame requests.

#include "app/extend/frame.h"
#include "app/extend/frame_slot.h"
#include "app/extend/live_stats.h"
#include "core/protocol/packet.h"
#include "platform/video/decoder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillomare::app::extend::decode {

namespace qc = quillomare::core;

inline constexpr std::size_t kQueueCapacity = 12;
inline constexpr std::uint32_t kErrorsToGiveUp = 240;
// Stream sides above this are refused before a decoder is opened.
inline constexpr std::uint32_t kMaxStreamSide = 8192;

struct AccessUnit {
    std::vector<std::uint8_t> data;
    bool key = false;
    std::uint64_t frame_seq = 0;
    std::uint64_t stamp_ms = 0;
    std::optional<qc::MonoTime> arrived;
};

// Ages of decoded frames (ms) between two reports.
class AgeAccumulator {
public:
    void add(std::int64_t ms);
    // (average, max), or (-1, -1) when empty; starts again.
    std::pair<std::int64_t, std::int64_t> take();

private:
    std::mutex mutex_;
    std::int64_t total_ = 0, max_ = 0;
    std::uint32_t count_ = 0;
};

enum class Offer : std::uint8_t { Queued, QueuedWantKey, QueueFull, ThreadGone };

// Opens the platform decoder for a stream (Linux: libavcodec's own decoders).
using DecoderFactory = std::function<std::expected<std::unique_ptr<platform::video::VideoDecoder>, std::string>(
    qc::VideoCodec codec, std::uint32_t width, std::uint32_t height, platform::video::DecodedFrameSink sink,
    platform::video::TakeBuffer take_buffer)>;
DecoderFactory platform_decoders();

struct PipeOptions {
    qc::VideoCodec codec = qc::VideoCodec::H264;
    std::uint32_t width = 0, height = 0;
    live_stats::SharedLiveStats stats;
    core::events::Sender events;
    qc::Uuid peer{};
    std::shared_ptr<frame_slot::FrameSlot> slot;
    std::uint64_t slot_opening = 0;  // what `FrameSlot::enable` gave for this pipe
    DecoderFactory decoders;
    std::shared_ptr<frame::BufferShelf> shelf;  // where decoded units' bytes go back to
};

class DecodePipe {
public:
    // What the pipe and its thread share.
    struct Shared;

    // Opens the decoder ("cannot decode this stream: {}" on failure, also for a side above
    // 8192) and starts the thread (the start error's text).
    static std::expected<std::unique_ptr<DecodePipe>, std::string> open(PipeOptions options);

    // Non-blocking; see `Offer`.
    Offer offer(AccessUnit unit);
    bool died() const;
    // The decoded frames' ages since the last call: (average, max) or (-1, -1).
    std::pair<std::int64_t, std::int64_t> take_ages();
    // The deepest the queue was since the last call.
    std::uint32_t take_depth_max();
    // Units queued and not yet taken by the thread.
    std::uint32_t depth() const;
    // The thread has left its loop and let go of the decoder.
    bool thread_ended() const;

    // Dropping the pipe disables and empties the frame slot and its pool and closes the
    // queue; the thread decodes what is still queued (into a disabled slot) and ends.
    ~DecodePipe();
    DecodePipe(const DecodePipe&) = delete;
    DecodePipe& operator=(const DecodePipe&) = delete;

private:
    DecodePipe(std::shared_ptr<Shared> shared, std::shared_ptr<frame_slot::FrameSlot> slot, std::uint64_t opening)
        : shared_(std::move(shared)), slot_(std::move(slot)), opening_(opening) {}

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<frame_slot::FrameSlot> slot_;
    std::uint64_t opening_;
};

// The thread's body (exposed for tests that run it on a thread of their own).
void decode_thread(std::shared_ptr<DecodePipe::Shared> shared);

}  // namespace quillomare::app::extend::decode

#pragma once
// The framing of the video connection: an encoded frame travels as `VideoFrame` packets of at
// most 49,152 data bytes each (`send_chunked` on the host), and the receiver puts the chunks
// of each frame back together in order (`Reassembler`), counting the frames it lost on the
// way. Both ends keep the memory a peer can make them hold bounded: 682 chunks of 49,152
// bytes is the largest frame either side handles.

#include "core/protocol/packet.h"
#include "net/queue.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillomare::app::extend::frame {

namespace qc = quillomare::core;

inline constexpr std::size_t kMaxChunkBytes = 49'152;
inline constexpr std::uint16_t kMaxChunks = 682;
inline constexpr std::size_t kMaxFrameBytes = kMaxChunkBytes * kMaxChunks;  // 33,521,664
inline constexpr std::uint8_t kKeyFlag = 1;

// Packets of a frame of `bytes`: max(1, ceil(bytes / 49,152)).
std::size_t chunk_count(std::size_t bytes);

enum class SendResult : std::uint8_t {
    Queued = 0,  // every packet of the frame was queued
    Full = 1,    // the queue filled up part-way (the rest was dropped), or the frame is too large to send
    Closed = 2,  // the connection is closed
};

// Builds every packet of one frame first, then queues them in order without waiting. A
// frame above 682 chunks (which no receiver takes) queues nothing and answers Full.
SendResult send_chunked(net::queue::Sender<qc::Packet>& queue, std::uint64_t frame_seq, std::uint8_t flags,
                        std::uint64_t stamp_ms, std::span<const std::uint8_t> data);

// Spare byte buffers for whole frames, handed back by whoever consumed a frame (the decode
// thread) and taken again by the reassembler: a stream of large frames then reuses a few
// buffers instead of allocating one per frame. Safe from any thread.
class BufferShelf {
public:
    static constexpr std::size_t kKept = 4;
    static constexpr std::size_t kMinCapacity = 64 * 1024;

    // Keeps `buffer` (emptied) when it is large enough and the shelf has room; else frees it.
    void give_back(std::vector<std::uint8_t> buffer);
    // A kept buffer (empty, with its capacity), or an empty new one.
    std::vector<std::uint8_t> take();
    std::size_t kept() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> buffers_;
};

// One whole encoded frame.
struct Assembled {
    std::vector<std::uint8_t> data;
    std::uint64_t frame_seq = 0;
    std::uint8_t flags = 0;
    std::uint64_t stamp_ms = 0;
    bool key() const { return (flags & kKeyFlag) != 0; }
};

// What a chunk did to the frame being assembled.
enum class ChunkOutcome : std::uint8_t {
    Appended,       // the next chunk of the frame
    Completed,      // the last chunk: the frame is whole
    Oversized,      // more than 49,152 data bytes: the frame is broken
    TooManyChunks,  // a count of 683 or more: the frame is broken
    OutOfOrder,     // not the next index, a count of 0, or a chunk of a frame already broken
};
std::string_view chunk_outcome_text(ChunkOutcome outcome);  // "oversized chunk", ...

// Reassembly of one connection's frames. Chunks must come in order: a missing, repeated or
// reordered chunk breaks its frame, and every further chunk of a broken frame counts as one
// more loss, so the receiver asks for a key frame again while the loss goes on.
class Reassembler {
public:
    static constexpr std::uint16_t kAbandoned = 65535;

    explicit Reassembler(std::shared_ptr<BufferShelf> shelf = nullptr) : shelf_(std::move(shelf)) {}

    struct Result {
        ChunkOutcome outcome = ChunkOutcome::Appended;
        std::optional<Assembled> frame;  // when the chunk completed one
    };
    // Takes one chunk; its data is moved from (a one-chunk frame keeps its bytes as they came).
    Result add(qc::packet::VideoFrame& chunk);

    // Frames lost so far (see the class comment).
    std::uint64_t lost() const { return lost_; }
    // The frame_seq after the last completed frame.
    std::optional<std::uint64_t> next_expected() const { return next_expected_; }
    // Bytes held for the frame being assembled.
    std::size_t assembling_bytes() const { return assembly_.size(); }
    // Frees the assembly buffer.
    void release();

private:
    void break_frame();

    std::shared_ptr<BufferShelf> shelf_;
    std::uint64_t current_seq_ = 0;
    std::uint16_t current_chunks_ = 0;
    std::uint16_t received_ = 0;
    std::uint8_t current_flags_ = 0;
    std::uint64_t current_stamp_ms_ = 0;
    std::vector<std::uint8_t> assembly_;
    std::optional<std::uint64_t> next_expected_;
    std::uint64_t lost_ = 0;
};

}  // namespace quillomare::app::extend::frame

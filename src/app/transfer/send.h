#pragma once
// The sending side of a transfer: one task per transfer offers the data to the peer, waits
// for its answer, streams numbered chunks with at most 16 unacknowledged, and ends with
// the SHA-256 of every byte. The core reaches the task through its control queue; the
// task reports progress and its outcome through the callbacks it is given.

#include "core/clock.h"
#include "core/protocol/packet.h"
#include "core/uuid.h"
#include "net/queue.h"
#include "net/session.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quillomare::app::transfer {

inline constexpr std::size_t chunk_size = 49'152;
inline constexpr std::uint32_t window_chunks = 16;

// The time limits of both sides (tests shorten them).
struct Timing {
    std::chrono::milliseconds offer_wait{10'000};
    std::chrono::milliseconds ack_wait{30'000};
    std::chrono::milliseconds progress_every{200};
};

}  // namespace quillomare::app::transfer

namespace quillomare::app::transfer::send {

namespace qc = quillomare::core;

struct BytesJob {
    std::optional<std::uint64_t> age_ms;
    std::shared_ptr<const std::vector<std::uint8_t>> data;  // shared when sent to several peers
    qc::TransferKind kind;                                   // Text or ImagePng
    std::uint64_t hash = 0;
};
struct FilesJob {
    std::vector<std::pair<std::filesystem::path, std::uint64_t>> files;  // manifest order
    std::uint64_t clip_seq = 0;
    std::uint64_t total_bytes = 0;
};
struct PathsJob {
    std::vector<std::filesystem::path> paths;  // a dragged selection, still to be walked
};
using Job = std::variant<BytesJob, FilesJob, PathsJob>;

// What the core tells a running task.
struct Control {
    // Read: the task's own read-ahead has a chunk waiting or has ended (never sent by the core).
    enum Kind : std::uint8_t { Accept, Reject, Ack, Cancel, Read } kind = Accept;
    std::uint32_t seq = 0;  // Ack
    std::string reason;     // Reject
};

struct Outcome {
    enum Kind : std::uint8_t { Done = 0, Rejected = 1, Cancelled = 2, Failed = 3 } kind = Done;
    std::string text;  // Rejected: the peer's reason; Failed: the error
    // "Done", "Rejected(\"…\")", "Cancelled", "Failed(\"…\")".
    std::string debug_text() const;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// The acknowledgement window: chunks sent and acknowledged, the lengths of those in flight
// and the acknowledged byte count. An acknowledgement covers its chunk and every earlier
// one; a stale one changes nothing and one beyond what was sent counts up to it.
class Window {
public:
    bool can_send() const { return sent_ - acked_ < window_chunks; }
    bool all_acked() const { return acked_ >= sent_; }
    void on_sent(std::uint32_t len) {
        lengths_.push_back(len);
        ++sent_;
    }
    // True when the acknowledged count moved.
    bool on_ack(std::uint32_t n);

    std::uint32_t sent() const { return sent_; }
    std::uint32_t acked() const { return acked_; }
    std::uint64_t bytes_acked() const { return bytes_acked_; }

private:
    std::uint32_t sent_ = 0;
    std::uint32_t acked_ = 0;
    std::deque<std::uint32_t> lengths_;
    std::uint64_t bytes_acked_ = 0;
};

// The next chunk of a job's data: a slice of the bytes, or the next piece of the listed
// files, read one file at a time (a chunk never spans two files). Blocking.
class ChunkSource {
public:
    explicit ChunkSource(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
    explicit ChunkSource(std::vector<std::pair<std::filesystem::path, std::uint64_t>> files);
    ChunkSource(ChunkSource&&) noexcept;
    ChunkSource& operator=(ChunkSource&&) noexcept;
    ~ChunkSource();

    // None when the data is used up; the error is the transfer's failure text.
    std::expected<std::optional<std::vector<std::uint8_t>>, std::string> next();

private:
    struct Files;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    std::size_t offset_ = 0;
    std::unique_ptr<Files> files_;
};

struct Reporter {
    // Offered without waiting (the core drops it when its queue is full).
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // Awaited: the task's last word.
    std::function<asio::awaitable<void>(Outcome)> finished;
};

struct Params {
    qc::Uuid peer{};
    std::uint64_t id = 0;
    bool cancel1 = false;  // the peer understands who cancelled
    Timing timing{};
    const qc::Clock* clock = &qc::system_clock();
    asio::any_io_executor blocking;  // file reads and the walk
};

// The sending task. Offer, chunks and Done wait for room in `queue`; the final cancel is
// offered without waiting. Returns the outcome after reporting it.
asio::awaitable<Outcome> run_outgoing(Job job, net::session::PacketSender queue,
                                      net::queue::Receiver<Control> control, Params params, Reporter reporter);

}  // namespace quillomare::app::transfer::send

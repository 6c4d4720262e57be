#pragma once
// Request bodies read piece by piece under a deadline and written into files on the
// blocking pool, and other file and folder work moved off the network thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

#include "core/clock.h"
#include "core/fs.h"
#include "net/bridge/respond.h"
#include "net/bridge/shared.h"

namespace quillomare::net::bridge {

inline constexpr std::size_t body_piece = 64 * 1024;

// Up to `room` bytes into `into`; 0 when the client closed its side; "timed out" after
// `deadline`.
asio::awaitable<std::expected<std::size_t, NetError>> read_some(Connection& conn, char* into, std::size_t room,
                                                                std::chrono::milliseconds deadline);

// One step of a request body on its way into a file, at most 64 KiB: taken off the socket
// on the connection's thread, then written out on the blocking pool, so that a file write
// waiting in the page cache or on writeback never holds up the network thread. The bytes
// wait in a pipe (moved inside the kernel, never copied through this process) or, without
// one, in a buffer.
class BodyStep {
public:
    enum class Via : std::uint8_t { Pipe, Buffer };
    BodyStep() : BodyStep(Via::Pipe) {}
    explicit BodyStep(Via via);  // a pipe falls back to a buffer when none can be had
    ~BodyStep();
    BodyStep(const BodyStep&) = delete;
    BodyStep& operator=(const BodyStep&) = delete;
    Via via() const { return read_end_ >= 0 ? Via::Pipe : Via::Buffer; }
    std::size_t held() const { return held_; }

    // How taking bytes ended: `n` bytes now held, 0 when the client closed; or an error.
    struct Taken {
        std::size_t n = 0;
        std::optional<NetError> net;
    };
    // Up to `room` bytes (at most 64 KiB) from the client, waiting at most `deadline`.
    // The step must be empty.
    asio::awaitable<Taken> take(Connection& conn, std::size_t room, std::chrono::milliseconds deadline);

    // Writes what the step holds into `fd` at `at` and empties it. Blocks: meant for the
    // blocking pool. Where the file refuses splice, the bytes are read back and written.
    std::error_code put(int fd, std::uint64_t at);

private:
    int read_end_ = -1;
    int write_end_ = -1;
    bool file_takes_splice_ = true;
    std::unique_ptr<std::array<char, body_piece>> buffer_;  // only without a pipe
    std::size_t held_ = 0;
};

// Writes a request body into a file behind the connection that takes it off the socket. The
// connection takes each step on its own thread and queues it; one job at a time on the
// blocking pool writes the queue out in order. Up to `max_steps` steps (1 MiB) may wait, so
// a write that waits in the page cache or on writeback never holds up the network thread,
// and a disk slower than the client stops the reading instead of filling memory.
class BodyWriter : public std::enable_shared_from_this<BodyWriter> {
public:
    static constexpr std::size_t max_steps = 16;
    // A job starts once this many steps wait, or at once when the client has sent nothing
    // more for now: a fast client then costs one job per few steps, a slow one no delay.
    static constexpr std::size_t batch = 4;
    // Called on the blocking pool after each piece is in the file: the bytes stored so far
    // and the instant the piece was taken from the client.
    using OnStored = std::function<void(std::uint64_t stored, core::MonoTime taken_at)>;

    // `blocking` empty: every write runs at once where it is queued.
    BodyWriter(asio::any_io_executor connection, asio::any_io_executor blocking, core::fs::Fd file,
               std::uint64_t at, OnStored on_stored);

    // An empty step to take bytes into, waiting while every step is queued; none once a
    // write has failed.
    asio::awaitable<BodyStep*> free_step();
    // A step from `free_step` that stays unused.
    void give_back(BodyStep* step);
    // Queues what `step` holds, or `bytes`, to be written next; `more_waiting`: the client
    // has sent more already, so the write may wait for a batch.
    void queue(BodyStep* step, core::MonoTime taken_at, bool more_waiting);
    void queue(std::string bytes, core::MonoTime taken_at, bool more_waiting);
    // Waits until all that was queued is written or a write failed; the first write error.
    asio::awaitable<std::error_code> finish();
    // The file back, once `finish` has returned.
    core::fs::Fd release_file() { return std::move(file_); }

private:
    struct Piece {
        BodyStep* step = nullptr;  // or the bytes
        std::string bytes;
        std::uint64_t at = 0;
        std::uint64_t n = 0;
        core::MonoTime taken_at;
    };
    void push(Piece piece, bool more_waiting);
    // Starts a job when none runs and something is queued; called with `mutex_` held.
    void start_locked();
    void run();  // the job: writes until the queue is empty
    void wake();

    asio::any_io_executor blocking_;
    core::fs::Fd file_;
    OnStored on_stored_;
    std::uint64_t next_at_;     // where the next queued piece goes (connection side)
    std::uint64_t stored_ = 0;  // the job's count
    std::vector<std::unique_ptr<BodyStep>> steps_;  // made as needed (connection side)
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> woken_;

    std::mutex mutex_;  // guards what follows
    std::vector<BodyStep*> free_;
    std::deque<Piece> queued_;
    bool running_ = false;  // a job is on the pool
    bool waiting_ = false;  // the connection waits for a step or the end
    std::error_code error_;
};

// Writes all of `n` bytes at `at`; blocks.
std::error_code pwrite_all(int fd, const char* data, std::size_t n, std::uint64_t at);

// Bytes the client has sent that are not taken yet (already received, not waited for).
bool bytes_waiting(Connection& conn);

// An unsigned decimal number with an optional "+"; none for anything else.
std::optional<std::uint64_t> parse_u64(std::string_view text);

namespace detail {
template <class T>
asio::awaitable<T> call(std::function<T()> work) {
    co_return work();
}
}  // namespace detail

// Runs `work` on the bridge's blocking pool (or right here without one) and returns its
// result. An aborted request still waits for work that has started (the spawn completes
// only when the work returns), so work may use the request's descriptors; work that had not
// started when the request was aborted does not run.
template <class T>
asio::awaitable<T> on_blocking(const BridgeShared& shared, std::function<T()> work) {
    if (!shared.blocking) co_return work();
    auto run = detail::call<T>(std::move(work));  // named: no temporaries inside co_await (g++ 12)
    co_return co_await asio::co_spawn(shared.blocking, std::move(run), asio::use_awaitable);
}

}  // namespace quillomare::net::bridge

#pragma once
// Request bodies read piece by piece under a deadline and written into files on the
// blocking pool, and other file and folder work moved off the network thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "core/clock.h"
#include "core/fs.h"
#include "net/blocking.h"
#include "net/web_bridge/respond.h"
#include "net/web_bridge/shared.h"

namespace quillomare::net::web_bridge {

inline constexpr std::size_t body_piece = 64 * 1024;
// What a pipe's step holds at most, where the system lets a pipe grow that large: a splice
// takes one socket buffer fragment per pipe slot, so a pipe of the default 16 slots moves
// only 22–45 KB of a body a call.
inline constexpr std::size_t pipe_step = 1024 * 1024;

// Up to `room` bytes into `into`; 0 when the client closed its side; "timed out" after
// `deadline`.
asio::awaitable<std::expected<std::size_t, NetError>> read_some(Connection& conn, char* into, std::size_t room,
                                                                std::chrono::milliseconds deadline);

// One step of a request body on its way into a file: at most `pipe_step` through a pipe
// (moved inside the kernel, never copied through this process), or 64 KiB through a buffer
// where no pipe can be had.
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
    // The most one step takes.
    std::size_t capacity() const { return capacity_; }

    // Up to `room` bytes (at most `capacity()`) that the client has sent already, taken from the
    // non-blocking `socket` without waiting: how many, 0 when the client closed its side,
    // or the error (EAGAIN when nothing is waiting). The step must be empty.
    std::expected<std::size_t, std::error_code> take_now(int socket, std::size_t room);

    // Writes what the step holds into `fd` at `at` and empties it. Blocks: meant for the
    // blocking pool. Where the file refuses splice, the bytes are read back and written.
    std::error_code put(int fd, std::uint64_t at);

    // The end of the blocks set aside so far in the file this step writes.
    std::uint64_t reserved_to() const { return reserved_to_; }
    void set_reserved_to(std::uint64_t end) { reserved_to_ = end; }

private:
    int read_end_ = -1;
    int write_end_ = -1;
    bool file_takes_splice_ = true;
    std::size_t capacity_ = body_piece;
    std::unique_ptr<std::array<char, body_piece>> buffer_;  // only without a pipe
    std::size_t held_ = 0;
    std::uint64_t reserved_to_ = 0;
};

// How a burst of body steps ended.
struct BodyBurst {
    std::uint64_t stored = 0;  // bytes written into the file
    bool drained = false;      // the client has sent nothing more for now
    bool closed = false;       // the client closed its side
    std::error_code net;       // reading from the client failed
    std::error_code io;        // writing the file failed
};

// Called after each step is in the file: the bytes stored so far in this request and the
// instant the step was taken from the client.
using OnStored = std::function<void(std::uint64_t stored, core::MonoTime taken_at)>;

// Moves up to `want` bytes of a body from `socket` into `file` at `at`, one step after the
// other, for as long as the client has sent more and at most 4 MiB; never waits for the
// client. Blocks on the file: meant for the blocking pool, so that a write that waits in the
// page cache or on writeback never holds up the network thread, and a disk slower than the
// client stops the reading (the body waits in the client's socket) instead of filling
// memory. `before` is the count `on_stored` starts from.
BodyBurst store_burst(BodyStep& step, int socket, int file, std::uint64_t at, std::uint64_t want,
                      std::uint64_t before, const core::Clock& clock, const OnStored& on_stored);

// Waits until the client has sent more, at most `deadline`; none when it has (or closed).
asio::awaitable<std::optional<NetError>> wait_readable(Connection& conn, std::chrono::milliseconds deadline);

// As `wait_readable`, for a body of which `owed` bytes are still to come: first waits up to
// `gather` for `step` of them (or all that are owed) to be here, so that on a link slower
// than the disk the blocking pool is handed a step of the body at a time rather than a few
// segments; then takes whatever has come. The socket's low-water mark is back at one byte
// when this returns.
asio::awaitable<std::optional<NetError>> wait_for_body(Connection& conn, std::uint64_t owed, std::size_t step,
                                                       std::chrono::milliseconds gather,
                                                       std::chrono::milliseconds deadline);

// Writes all of `n` bytes at `at`; blocks.
std::error_code pwrite_all(int fd, const char* data, std::size_t n, std::uint64_t at);

// Bytes the client has sent that are not taken yet (already received, not waited for).
bool bytes_waiting(Connection& conn);

// An unsigned decimal number with an optional "+"; none for anything else.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// Runs `work` on the bridge's blocking pool (or right here without one) and returns its
// result. An aborted request still waits for work that has started (the spawn completes
// only when the work returns), so work may use the request's descriptors; work that had not
// started when the request was aborted does not run.
template <class T>
asio::awaitable<T> on_blocking(const BridgeShared& shared, std::function<T()> work) {
    if (!shared.blocking) co_return work();
    co_return co_await blocking::run(shared.blocking, work);
}

}  // namespace quillomare::net::web_bridge

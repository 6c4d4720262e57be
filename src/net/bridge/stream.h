#pragma once
// Request bodies read piece by piece under a deadline, and folder work moved off the
// runtime's workers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "net/bridge/respond.h"
#include "net/bridge/shared.h"

namespace quillomare::net::bridge {

inline constexpr std::size_t body_piece = 64 * 1024;

// Up to `room` bytes into `into`; 0 when the client closed its side; "timed out" after
// `deadline`.
asio::awaitable<std::expected<std::size_t, NetError>> read_some(Connection& conn, char* into, std::size_t room,
                                                                std::chrono::milliseconds deadline);

// A pipe through which body bytes move from the socket into a file inside the kernel, so a
// large upload is not copied through this process.
class BodyPipe {
public:
    BodyPipe();  // check `ok()`: without a pipe, bodies are read and written as usual
    ~BodyPipe();
    BodyPipe(const BodyPipe&) = delete;
    BodyPipe& operator=(const BodyPipe&) = delete;
    bool ok() const { return read_end_ >= 0; }

    // How one move ended: `moved` bytes stored, 0 when the client closed; or an error of
    // the client's side (`net`) or of the file (`file`).
    struct Moved {
        std::size_t moved = 0;
        std::optional<NetError> net;
        std::error_code file;
    };
    // Up to `room` bytes from the client into `fd` at `at`, waiting at most `deadline`.
    asio::awaitable<Moved> move(Connection& conn, int fd, std::uint64_t at, std::size_t room,
                                std::chrono::milliseconds deadline);

private:
    std::error_code to_file(int fd, std::uint64_t at, std::size_t n);
    int read_end_ = -1;
    int write_end_ = -1;
    bool file_takes_splice_ = true;
};

// Bytes the client sent beyond what it announced (already received, not waited for).
bool surplus_waiting(Connection& conn);

// An unsigned decimal number with an optional "+"; none for anything else.
std::optional<std::uint64_t> parse_u64(std::string_view text);

namespace detail {
template <class T>
asio::awaitable<T> call(std::function<T()> work) {
    co_return work();
}
}  // namespace detail

// Runs `work` on the bridge's blocking pool (or right here without one) and returns its
// result. `work` must own everything it touches: an aborted request stops waiting for it.
template <class T>
asio::awaitable<T> on_blocking(const BridgeShared& shared, std::function<T()> work) {
    if (!shared.blocking) co_return work();
    auto run = detail::call<T>(std::move(work));  // named: no temporaries inside co_await (g++ 12)
    co_return co_await asio::co_spawn(shared.blocking, std::move(run), asio::use_awaitable);
}

}  // namespace quillomare::net::bridge

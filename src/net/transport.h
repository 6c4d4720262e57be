#pragma once
// Frames on a session's byte stream: a version byte, a 32-bit little-endian payload
// length and the payload. Everything two peers say, handshake and packets, travels in them.

#include <asio/experimental/as_tuple.hpp>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "core/version.h"
#include "net/error.h"

namespace quillomare::net::transport {

inline constexpr std::uint8_t frame_version = core::protocol_version;
inline constexpr std::size_t header_len = 5;

// Payload limits, all inclusive.
inline constexpr std::uint32_t max_write_len = max_frame_len;
inline constexpr std::uint32_t max_handshake_len = 1024;
inline constexpr std::uint32_t max_session_len = 65535;

using Payload = std::span<const std::uint8_t>;

// Fills the five header bytes for a payload of `len` bytes.
inline void put_header(std::uint8_t* out, std::uint32_t len) {
    out[0] = frame_version;
    out[1] = static_cast<std::uint8_t>(len);
    out[2] = static_cast<std::uint8_t>(len >> 8);
    out[3] = static_cast<std::uint8_t>(len >> 16);
    out[4] = static_cast<std::uint8_t>(len >> 24);
}

// Reads exactly the bytes asked for from a stream, one socket read at a time.
template <class Stream>
class StreamReader {
public:
    explicit StreamReader(Stream& stream) : stream_(&stream) {}

    asio::awaitable<std::error_code> read_exact(std::span<std::uint8_t> out) {
        auto [ec, n] = co_await asio::async_read(*stream_, asio::buffer(out.data(), out.size()),
                                                 asio::experimental::as_tuple(asio::use_awaitable));
        (void)n;
        co_return ec;
    }

private:
    Stream* stream_;
};

// Reads through a buffer of its own, so a burst of small frames costs few socket reads.
// Reads at least as large as the buffer go straight into the caller's memory.
template <class Stream>
class BufferedReader {
public:
    static constexpr std::size_t default_capacity = 16384;

    explicit BufferedReader(Stream& stream, std::size_t capacity = default_capacity)
        : stream_(&stream), buffer_(std::make_unique<std::uint8_t[]>(capacity)), capacity_(capacity) {}

    asio::awaitable<std::error_code> read_exact(std::span<std::uint8_t> out) {
        while (!out.empty()) {
            if (begin_ < end_) {
                std::size_t n = std::min(out.size(), end_ - begin_);
                std::memcpy(out.data(), buffer_.get() + begin_, n);
                begin_ += n;
                out = out.subspan(n);
                continue;
            }
            if (out.size() >= capacity_) {
                auto [ec, n] = co_await stream_->async_read_some(asio::buffer(out.data(), out.size()),
                                                                 asio::experimental::as_tuple(asio::use_awaitable));
                if (ec) co_return ec;
                out = out.subspan(n);
                continue;
            }
            auto [ec, n] = co_await stream_->async_read_some(asio::buffer(buffer_.get(), capacity_),
                                                             asio::experimental::as_tuple(asio::use_awaitable));
            if (ec) co_return ec;
            begin_ = 0;
            end_ = n;
        }
        co_return std::error_code{};
    }

private:
    Stream* stream_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

namespace detail {
template <class Stream>
asio::awaitable<std::expected<void, NetError>> write_all(Stream& stream, const std::uint8_t* data,
                                                         std::size_t size) {
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(data, size),
                                              asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(NetError::io(ec));
    if (n != size) co_return std::unexpected(NetError::io(IoError::write_zero()));
    co_return std::expected<void, NetError>{};
}
}  // namespace detail

// Writes one frame whose payload the caller already placed at `frame[header_len..]`; the
// header bytes are filled here. This is the path of callers that keep one frame buffer.
template <class Stream>
asio::awaitable<std::expected<void, NetError>> write_prepared_frame(Stream& stream,
                                                                    std::vector<std::uint8_t>& frame) {
    std::size_t len = frame.size() - header_len;
    if (len > max_write_len) co_return std::unexpected(NetError::frame_too_large_len(len));
    put_header(frame.data(), static_cast<std::uint32_t>(len));
    co_return co_await detail::write_all(stream, frame.data(), frame.size());
}

// Writes one frame holding `payload`, assembled in `frame_buffer` (cleared first).
template <class Stream>
asio::awaitable<std::expected<void, NetError>> write_frame(Stream& stream, Payload payload,
                                                           std::vector<std::uint8_t>& frame_buffer) {
    if (payload.size() > max_write_len) co_return std::unexpected(NetError::frame_too_large_len(payload.size()));
    frame_buffer.resize(header_len + payload.size());
    if (!payload.empty()) std::memcpy(frame_buffer.data() + header_len, payload.data(), payload.size());
    co_return co_await write_prepared_frame(stream, frame_buffer);
}

template <class Stream>
asio::awaitable<std::expected<void, NetError>> write_frame(Stream& stream, Payload payload) {
    std::vector<std::uint8_t> frame;
    co_return co_await write_frame(stream, payload, frame);
}

// Reads one frame of at most `max_len` payload bytes into `buffer` (resized to the payload)
// through `reader`, a StreamReader or a BufferedReader. After a failure the stream
// position is undefined and the connection must end.
template <class Reader>
asio::awaitable<std::expected<Payload, NetError>> read_frame(Reader& reader, std::vector<std::uint8_t>& buffer,
                                                             std::uint32_t max_len) {
    std::uint8_t header[header_len];
    if (auto ec = co_await reader.read_exact(std::span(header, 1)))
        co_return std::unexpected(NetError::io(ec));
    if (header[0] != frame_version) co_return std::unexpected(NetError::unsupported_version(header[0]));
    if (auto ec = co_await reader.read_exact(std::span(header + 1, 4)))
        co_return std::unexpected(NetError::io(ec));
    std::uint32_t len = std::uint32_t(header[1]) | std::uint32_t(header[2]) << 8 |
                        std::uint32_t(header[3]) << 16 | std::uint32_t(header[4]) << 24;
    if (len > max_len) co_return std::unexpected(NetError::frame_too_large(len));
    buffer.resize(len);
    if (len > 0) {
        if (auto ec = co_await reader.read_exact(std::span(buffer.data(), len)))
            co_return std::unexpected(NetError::io(ec));
    }
    co_return Payload(buffer.data(), len);
}

}  // namespace quillomare::net::transport

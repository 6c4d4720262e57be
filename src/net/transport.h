#pragma once
// Frames on a session's byte stream: a version byte, a 32-bit little-endian payload
// length and the payload. Everything two peers say, handshake and packets, travels in them.

#include <asio/experimental/as_tuple.hpp>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/read.hpp>
#include <asio/socket_base.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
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

// The payload length a frame header gives.
inline std::uint32_t header_payload_len(const std::uint8_t* header) {
    return std::uint32_t(header[1]) | std::uint32_t(header[2]) << 8 | std::uint32_t(header[3]) << 16 |
           std::uint32_t(header[4]) << 24;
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

// Reads the frames of a session from a socket in non-blocking mode through one large
// buffer: one system call can bring many frames, and each payload is handed out in place
// (the caller may decrypt it there) until the next call. Data already waiting is read
// without a trip through the scheduler; only an empty socket waits in asio.
template <class Socket>
class FrameReader {
public:
    static constexpr std::size_t default_capacity = 256 * 1024;

    FrameReader(Socket& socket, std::uint32_t max_len, std::size_t capacity = default_capacity)
        : socket_(&socket),
          max_len_(max_len),
          capacity_(std::max(capacity, header_len + max_len)),
          buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity_)) {}

    // The next frame's payload, valid until the next call. After a failure the stream
    // position is undefined and the connection must end.
    asio::awaitable<std::expected<std::span<std::uint8_t>, NetError>> next() {
        begin_ += consumed_;
        consumed_ = 0;
        if (auto ec = co_await fill(1)) co_return std::unexpected(NetError::io(ec));
        if (buffer_[begin_] != frame_version) co_return std::unexpected(NetError::unsupported_version(buffer_[begin_]));
        if (auto ec = co_await fill(header_len)) co_return std::unexpected(NetError::io(ec));
        const std::uint8_t* h = buffer_.get() + begin_;
        std::uint32_t len = header_payload_len(h);
        if (len > max_len_) co_return std::unexpected(NetError::frame_too_large(len, max_len_));
        if (auto ec = co_await fill(header_len + len)) co_return std::unexpected(NetError::io(ec));
        consumed_ = header_len + len;
        co_return std::span<std::uint8_t>(buffer_.get() + begin_ + header_len, len);
    }

    // Whether the next frame is wholly in the buffer already, so `next` will not touch the
    // socket.
    bool has_frame() const {
        const std::size_t at = begin_ + consumed_;
        if (end_ - at < header_len) return false;
        const std::uint8_t* h = buffer_.get() + at;
        std::uint32_t len = header_payload_len(h);
        return len <= max_len_ && end_ - at - header_len >= len;
    }

private:
    // Makes at least `need` bytes available from `begin_`.
    asio::awaitable<std::error_code> fill(std::size_t need) {
        while (end_ - begin_ < need) {
            if (begin_ == end_) {
                begin_ = end_ = 0;
            } else if (begin_ + need > capacity_) {
                std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
                end_ -= begin_;
                begin_ = 0;
            }
            auto room = asio::buffer(buffer_.get() + end_, capacity_ - end_);
            std::error_code ec;
            std::size_t n = socket_->read_some(room, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                // Inside a frame the rest of it is owed anyway: the kernel wakes this reader
                // once all of it is here instead of once per few segments of a slow link.
                // Waiting for a header, any byte wakes it.
                wake_at(need > header_len ? need - (end_ - begin_) : 1);
                auto [wait_ec, m] = co_await socket_->async_read_some(room, asio::experimental::as_tuple(asio::use_awaitable));
                ec = wait_ec;
                n = m;
            }
            if (ec) co_return ec;
            end_ += n;
        }
        co_return std::error_code{};
    }

    // The socket's receive low-water mark, set only when it changes (where the socket has one).
    void wake_at(std::size_t bytes) {
        if constexpr (requires(std::error_code& e) { socket_->set_option(asio::socket_base::receive_low_watermark(1), e); }) {
            if (bytes == low_water_) return;
            std::error_code ec;
            socket_->set_option(asio::socket_base::receive_low_watermark(static_cast<int>(bytes)), ec);
            low_water_ = ec ? 0 : bytes;
        }
    }

    Socket* socket_;
    std::size_t low_water_ = 1;
    std::uint32_t max_len_;
    std::size_t capacity_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t consumed_ = 0;
};

// Writes all of `data` to a socket in non-blocking mode: straight away while it takes
// bytes, through asio once it is full.
template <class Socket>
asio::awaitable<std::expected<void, NetError>> write_direct(Socket& socket, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        std::error_code ec;
        std::size_t n = socket.write_some(asio::buffer(data.data(), data.size()), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            auto [wait_ec, m] = co_await socket.async_write_some(asio::buffer(data.data(), data.size()),
                                                                 asio::experimental::as_tuple(asio::use_awaitable));
            ec = wait_ec;
            n = m;
        }
        if (ec) co_return std::unexpected(NetError::io(ec));
        if (n == 0) co_return std::unexpected(NetError::io(IoError::write_zero()));
        data = data.subspan(n);
    }
    co_return std::expected<void, NetError>{};
}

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
// through `reader`, such as a StreamReader. After a failure the stream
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
    std::uint32_t len = header_payload_len(header);
    if (len > max_len) co_return std::unexpected(NetError::frame_too_large(len, max_len));
    buffer.resize(len);
    if (len > 0) {
        if (auto ec = co_await reader.read_exact(std::span(buffer.data(), len)))
            co_return std::unexpected(NetError::io(ec));
    }
    co_return Payload(buffer.data(), len);
}

}  // namespace quillomare::net::transport

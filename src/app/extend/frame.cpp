#include "app/extend/frame.h"

#include <algorithm>

namespace quillomare::app::extend::frame {

std::size_t chunk_count(std::size_t bytes) {
    return std::max<std::size_t>(1, (bytes + kMaxChunkBytes - 1) / kMaxChunkBytes);
}

SendResult send_chunked(net::queue::Sender<qc::Packet>& queue, std::uint64_t frame_seq, std::uint8_t flags,
                        std::uint64_t stamp_ms, std::span<const std::uint8_t> data) {
    const std::size_t n = chunk_count(data.size());
    if (n > kMaxChunks) return queue.closed() ? SendResult::Closed : SendResult::Full;
    // Every packet is built before the first is queued, so the writer never waits for the
    // copying of the rest of the frame.
    std::vector<qc::Packet> packets;
    packets.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = i * kMaxChunkBytes;
        const std::size_t len = std::min(kMaxChunkBytes, data.size() - std::min(at, data.size()));
        qc::packet::VideoFrame chunk;
        chunk.frame_seq = frame_seq;
        chunk.flags = flags;
        chunk.chunk = static_cast<std::uint16_t>(i);
        chunk.chunks = static_cast<std::uint16_t>(n);
        chunk.stamp_ms = stamp_ms;
        chunk.data.assign(data.begin() + static_cast<std::ptrdiff_t>(std::min(at, data.size())),
                          data.begin() + static_cast<std::ptrdiff_t>(std::min(at, data.size()) + len));
        packets.emplace_back(std::move(chunk));
    }
    for (auto& p : packets) {
        switch (queue.try_send(p)) {
            case net::queue::SendResult::Sent: break;
            case net::queue::SendResult::Full: return SendResult::Full;
            case net::queue::SendResult::Closed: return SendResult::Closed;
        }
    }
    return SendResult::Queued;
}

void BufferShelf::give_back(std::vector<std::uint8_t> buffer) {
    if (buffer.capacity() < kMinCapacity) return;
    buffer.clear();
    std::lock_guard lock(mutex_);
    if (buffers_.size() < kKept) buffers_.push_back(std::move(buffer));
    // else `buffer` is freed on the way out, after the lock
}

std::vector<std::uint8_t> BufferShelf::take() {
    std::lock_guard lock(mutex_);
    if (buffers_.empty()) return {};
    auto b = std::move(buffers_.back());
    buffers_.pop_back();
    return b;
}

std::size_t BufferShelf::kept() const {
    std::lock_guard lock(mutex_);
    return buffers_.size();
}

std::string_view chunk_outcome_text(ChunkOutcome outcome) {
    switch (outcome) {
        case ChunkOutcome::Appended: return "appended";
        case ChunkOutcome::Completed: return "completed";
        case ChunkOutcome::Oversized: return "oversized chunk";
        case ChunkOutcome::TooManyChunks: return "chunk count above 682";
        case ChunkOutcome::OutOfOrder: return "chunk out of order";
    }
    return "?";
}

void Reassembler::break_frame() {
    received_ = kAbandoned;
    assembly_.clear();
}

void Reassembler::release() {
    assembly_ = {};
    if (received_ != 0) received_ = kAbandoned;
}

Reassembler::Result Reassembler::add(qc::packet::VideoFrame& chunk) {
    if (chunk.data.size() > kMaxChunkBytes || chunk.chunks > kMaxChunks) {
        if (received_ != 0 && received_ != kAbandoned) ++lost_;
        break_frame();
        return {chunk.data.size() > kMaxChunkBytes ? ChunkOutcome::Oversized : ChunkOutcome::TooManyChunks, {}};
    }
    if (chunk.frame_seq != current_seq_ || chunk.chunks != current_chunks_) {
        if (received_ != 0 || (next_expected_ && *next_expected_ != chunk.frame_seq)) ++lost_;
        current_seq_ = chunk.frame_seq;
        current_chunks_ = chunk.chunks;
        received_ = 0;
        assembly_.clear();
    }
    // A frame that follows a completed one with the same count continues the same record,
    // so its flags and stamp are taken at its first chunk, whichever way it began.
    if (received_ == 0) {
        current_flags_ = chunk.flags;
        current_stamp_ms_ = chunk.stamp_ms;
    }
    // The abandoned mark is never a chunk index: a chunk numbered 65535 cannot restart a
    // broken frame (the count would wrap).
    if (chunk.chunks == 0 || received_ == kAbandoned || chunk.chunk != received_) {
        if (received_ != 0) ++lost_;
        break_frame();
        return {ChunkOutcome::OutOfOrder, {}};
    }
    if (chunk.chunks == 1) {
        // A one-chunk frame keeps the bytes it came with.
        Result r{ChunkOutcome::Completed, Assembled{std::move(chunk.data), chunk.frame_seq, current_flags_,
                                                   current_stamp_ms_}};
        received_ = 0;
        current_seq_ = chunk.frame_seq + 1;
        next_expected_ = chunk.frame_seq + 1;
        return r;
    }
    if (received_ == 0 && assembly_.capacity() == 0 && shelf_) assembly_ = shelf_->take();
    assembly_.insert(assembly_.end(), chunk.data.begin(), chunk.data.end());
    if (++received_ < chunk.chunks) return {ChunkOutcome::Appended, {}};
    Result r{ChunkOutcome::Completed, Assembled{std::move(assembly_), chunk.frame_seq, current_flags_,
                                               current_stamp_ms_}};
    assembly_ = {};
    received_ = 0;
    current_seq_ = chunk.frame_seq + 1;
    next_expected_ = chunk.frame_seq + 1;
    return r;
}

}  // namespace quillomare::app::extend::frame

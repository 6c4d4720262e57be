#pragma once
// A session's deferred queue: input-class packets that found the session's outbound queue
// full wait here, in order, until the input tick drains them. It holds at most 1024; the
// oldest packet is shed first, but a key or button release only when nothing else is
// left to shed: a shed release would leave the key or button held down on the peer.

#include "core/protocol/packet.h"

#include <cstddef>
#include <deque>

namespace quillomare::app::core::keyboard {

namespace qc = quillomare::core;

inline constexpr std::size_t deferred_capacity = 1024;

// A KeyUp, or a MouseButton with pressed false.
bool is_release(const qc::Packet& packet);

class DeferredQueue {
public:
    struct Pushed {
        bool was_empty = false;  // the queue was empty before
        bool shed = false;       // a packet was shed to make room
    };

    explicit DeferredQueue(std::size_t capacity = deferred_capacity) : capacity_(capacity) {}

    Pushed push(qc::Packet packet);
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    qc::Packet& front() { return items_.front(); }
    void pop_front() { items_.pop_front(); }
    void clear() { items_.clear(); }
    const std::deque<qc::Packet>& items() const { return items_; }

private:
    std::size_t capacity_;
    std::deque<qc::Packet> items_;
};

}  // namespace quillomare::app::core::keyboard

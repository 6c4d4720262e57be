#include "app/core/input/keyboard_deferred_queue.h"

#include <algorithm>

namespace quillomare::app::core::keyboard {

bool is_release(const qc::Packet& packet) {
    if (packet.get_if<qc::packet::KeyUp>()) return true;
    if (const auto* b = packet.get_if<qc::packet::MouseButtonPacket>()) return !b->pressed;
    return false;
}

DeferredQueue::Pushed DeferredQueue::push(qc::Packet packet) {
    Pushed out;
    out.was_empty = items_.empty();
    if (capacity_ == 0) return out;
    if (items_.size() >= capacity_) {
        auto victim = std::find_if(items_.begin(), items_.end(), [](const qc::Packet& p) { return !is_release(p); });
        if (victim == items_.end()) victim = items_.begin();
        items_.erase(victim);
        out.shed = true;
    }
    items_.push_back(std::move(packet));
    return out;
}

}  // namespace quillomare::app::core::keyboard

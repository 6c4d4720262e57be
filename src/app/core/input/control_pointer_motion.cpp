#include "app/core/input/control_pointer_motion.h"

#include "app/core/input/keyboard.h"
#include "app/core/input/keyboard_peer_input.h"
#include "app/core/base/state.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace quillomare::app::core::control {

double pointer_factor(const qc::DeviceSettings& settings, double distance, double dt_s) {
    const double dt = std::clamp(dt_s, min_flush_dt_s, max_flush_dt_s);
    const double speed = distance / dt;
    const double t = std::clamp((speed - slow_px_per_s) / (fast_px_per_s - slow_px_per_s), 0.0, 1.0);
    return settings.pointer_gain * (1.0 + t * (settings.pointer_accel - 1.0));
}

void flush_motion(CoreState& s) {
    auto& m = s.input.motion;
    const double dx = std::exchange(m.sum_x, 0.0), dy = std::exchange(m.sum_y, 0.0);
    const auto& peer = s.input.control.controlling;
    // Zero motion leaves the flush times alone, so the next real motion measures its speed
    // from the last real flush.
    if (!peer || (dx == 0.0 && dy == 0.0)) return;
    const auto now = s.clock->now();
    const double dt = std::max(std::chrono::duration<double>(now - m.last_flush).count(), 0.0);
    const double factor = pointer_factor(input_settings_for(s, *peer), std::hypot(dx, dy), dt);
    const auto sent = keyboard::send_input_packet(s, *peer, qc::Packet{qc::packet::MouseMove{0, dx * factor, dy * factor}},
                                                  keyboard::SendMode::Coalescible);
    if (sent == keyboard::Sent::Queued) {
        ++s.input.stats.flushed;
    } else if (sent == keyboard::Sent::Dropped) {
        // A busy channel takes no motion now; what it could not take goes with the next
        // flush, so the pointer at the peer still ends where the hand moved it.
        m.sum_x += dx;
        m.sum_y += dy;
    }
    m.last_flush = now;
    m.next_flush = now + m.interval;
}

asio::awaitable<void> on_flush_timer(CoreState& s) {
    flush_motion(s);
    co_return;
}

}  // namespace quillomare::app::core::control

#include "app/extend/synthetic.h"

#include "app/extend/frame.h"
#include "core/log.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace quillomare::app::extend::synthetic {
namespace {

constexpr std::uint8_t kMarkFirstSent = 7;

qc::log::Logger synthetic_log() {
    static auto log = qc::log::get("quillomare_app::extend::host");
    return log;
}

}  // namespace

std::array<std::uint8_t, 3> colour(std::uint64_t counter) {
    const double h = static_cast<double>((2 * (counter % 180)) % 360) / 360.0;
    std::array<std::uint8_t, 3> rgb{};
    for (int k = 0; k < 3; ++k) {
        const double v = (0.5 + 0.5 * std::sin(2 * std::numbers::pi * (h + k / 3.0))) * 255.0;
        rgb[k] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    return rgb;
}

bool requested(const qc::Environment& env) { return env.is_set("QUILLOMARE_EXTEND_SYNTH"); }

asio::awaitable<void> run_synthetic(qc::Uuid peer, net::SessionPtr connection, events::Sender sender,
                                    const qc::Clock& clock) {
    std::vector<std::uint8_t> buffer(kFrameBytes, 0);
    std::uint64_t counter = 0;
    bool first_sent = false;
    auto next_tick = std::chrono::steady_clock::now() + kPeriod;
    for (;;) {
        std::optional<qc::Packet> packet;
        const auto got = co_await connection->inbound.receive_until(next_tick, packet);
        if (got == net::queue::ReceiveResult::Closed) {
            co_await sender.send(events::VideoClosed{peer});
            co_return;
        }
        if (got == net::queue::ReceiveResult::Item) {
            if (const auto* nack = packet->get_if<qc::packet::VideoNack>()) {
                synthetic_log()->debug("video nack (synthetic stream — ignored) frame_seq={}", nack->frame_seq);
            } else if (packet->is<qc::packet::Goodbye>()) {
                co_await sender.send(events::VideoClosed{peer});
                co_return;
            } else {
                synthetic_log()->debug("unexpected packet on video connection other={}", packet->name());
            }
            continue;
        }
        // A missed tick is skipped, not made up.
        const auto now = std::chrono::steady_clock::now();
        next_tick += kPeriod;
        if (next_tick <= now) next_tick = now + kPeriod;
        ++counter;
        const auto rgb = colour(counter);
        std::copy(rgb.begin(), rgb.end(), buffer.begin());
        switch (frame::send_chunked(connection->queue_a, counter - 1, frame::kKeyFlag, qc::unix_ms(clock.wall_now()),
                                    buffer)) {
            case frame::SendResult::Queued:
                if (!first_sent) {
                    first_sent = true;
                    co_await sender.send(events::ExtendSetupStep{clock.now(), peer, kMarkFirstSent});
                }
                break;
            case frame::SendResult::Full: break;  // this frame is skipped
            case frame::SendResult::Closed:
                co_await sender.send(events::VideoClosed{peer});
                co_return;
        }
    }
}

}  // namespace quillomare::app::extend::synthetic

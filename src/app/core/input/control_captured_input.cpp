/*
 * Handles one capture event by its kind, and merges queued pointer motion so that a burst goes to
 * the peer as one input. The loop holds at most one pending event: summing a run may take an event
 * off s.queues.capture that cannot be merged, and that event is handled next, which keeps the
 * order of arrival. Input and a lost capture count only while a peer is being controlled; chords,
 * edge hits, forwarded keys and pointer moves are handled in either state.
 */
#include "app/core/input/control_captured_input.h"

#include "app/core/input/control.h"
#include "app/core/input/control_edge_crossing.h"
#include "app/core/input/keyboard_follow_focus.h"
#include "app/core/input/keyboard_forwarding.h"
#include "app/core/input/hotkeys.h"
#include "app/core/input/keyboard.h"
#include "app/core/base/state.h"
#include "core/log.h"

namespace quillomare::app::core::control {
namespace {

namespace ce = platform::input::capture_event;
namespace ev = platform::input::input_event;
using platform::input::CaptureEvent;
using platform::input::InputEvent;

// Forwards one input; a chord it makes is acted on before anything else.
asio::awaitable<void> forward(CoreState& s, const InputEvent& input) {
    if (auto action = keyboard::forward_input(s, input)) co_await hotkeys::handle_hotkey(s, *action);
}

// Sums the motion events already queued behind `first`; returns the event that ended the
// run, if any.
std::optional<CaptureEvent> sum_motion_run(CoreState& s, ev::Motion& sum) {
    while (auto next = s.queues.capture.try_receive()) {
        const auto* input = std::get_if<ce::Input>(&*next);
        const auto* motion = input ? std::get_if<ev::Motion>(&input->event) : nullptr;
        // The event is already off the queue here, so the caller has to handle it or it is lost.
        if (!motion) return next;
        sum.dx += motion->dx;
        sum.dy += motion->dy;
        // Merged motions are counted one by one, so the statistic follows what was captured, not
        // what was sent.
        ++s.input.stats.captured;
    }
    return std::nullopt;
}

}  // namespace

asio::awaitable<void> on_capture_event(CoreState& s, CaptureEvent event) {
    std::optional<CaptureEvent> pending{std::move(event)};
    while (pending) {
        CaptureEvent current = std::move(*pending);
        pending.reset();

        if (auto* input = std::get_if<ce::Input>(&current)) {
            // Input still queued when the span closed is dropped here; pending is empty, so the
            // loop ends.
            if (!s.input.control.controlling) continue;
            if (auto* motion = std::get_if<ev::Motion>(&input->event)) {
                ++s.input.stats.captured;
                ev::Motion sum = *motion;
                // With (1,0) in hand and (3,1) and (2,-1) queued behind it, the peer gets a single
                // motion of (6,0).
                std::optional<CaptureEvent> ended = sum_motion_run(s, sum);
                (void)keyboard::forward_input(s, InputEvent{sum});
                // The input that ended the run is forwarded right after the motion; any
                // other kind is handled in turn below.
                if (ended)
                    if (auto* next_input = std::get_if<ce::Input>(&*ended)) {
                        co_await forward(s, next_input->event);
                        continue;
                    }
                // A chord, edge hit or lost capture goes round the loop again and meets the state
                // as it is by then; an empty result ends the loop.
                pending = std::move(ended);
                continue;
            }
            co_await forward(s, input->event);
        } else if (std::holds_alternative<ce::CaptureLost>(current)) {
            if (!s.input.control.controlling) continue;
            qc::log::get(keyboard::log_target)->warn("capture deactivated by the OS — releasing remote control");
            end_controlling_span(s, true, std::nullopt);
        } else if (auto* chord = std::get_if<ce::Chord>(&current)) {
            co_await hotkeys::handle_hotkey(s, chord->action);
        } else if (auto* hit = std::get_if<ce::EdgeHit>(&current)) {
            co_await on_edge_hit(s, hit->edge, hit->fraction);
        } else if (auto* forwarded = std::get_if<ce::ForwardedKey>(&current)) {
            keyboard::forward_key(s, forwarded->event);
        } else if (std::holds_alternative<ce::PointerMoved>(current)) {
            pointer_moved(s);
        }
    }
}

}  // namespace quillomare::app::core::control

// Which state of the core keeps its input tick running, and how often: the tick is all that
// serves these states, so a state that needs it and gets none would be left unserved (a key
// never repeated or released, a hint never shown), and an idle computer that ticks anyway
// keeps the machine awake.

#include "app/core/base/state.h"
#include "app/core/loop/input_tick.h"
#include "core/protocol/packet.h"
#include "net/session.h"
#include "platform/sim/input.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillomare::app::core::input_tick_test {
namespace {

namespace qc = quillomare::core;
using namespace std::chrono_literals;
using Period = std::optional<std::chrono::milliseconds>;

qc::Uuid uuid_of(std::uint8_t n) {
    qc::Uuid u{};
    u.bytes[0] = n;
    return u;
}

const qc::Uuid own = uuid_of(1), right = uuid_of(2), far = uuid_of(3);

// A computer on its own with the platform's input objects; `right` is placed at its right
// edge and `far` away from it, neither with a session.
struct Computer {
    CoreState s;
    std::shared_ptr<platform::sim::InputCapture> capture =
        std::make_shared<platform::sim::InputCapture>(std::make_shared<platform::sim::CallLog>());

    Computer() {
        s.own_uuid = own;
        s.input.platform.capture = capture;
        s.input.platform.screens = std::make_shared<platform::sim::ScreenSource>();
        s.settings.layout.places[own] = qc::Place{0, 0, 1920, 1080};
        s.settings.layout.places[right] = qc::Place{1920, 0, 1920, 1080};
        s.settings.layout.places[far] = qc::Place{0, 5000, 1920, 1080};
    }
    void session_to(const qc::Uuid& peer) {
        s.pairing.sessions[peer].session = std::make_shared<net::session::Session>();
    }
};

struct Case {
    std::string what;
    std::function<void(Computer&)> make;
    Period period;
};

TEST(InputTick, RunsOnlyWhileSomethingItServesCanHappen) {
    const std::vector<Case> cases{
        {"neighbours placed, no session", [](Computer&) {}, std::nullopt},
        {"a session to a device placed nowhere near", [](Computer& c) { c.session_to(far); }, std::nullopt},
        {"a session to the device at the right edge", [](Computer& c) { c.session_to(right); }, 10ms},
        {"the same with the pointer resting under the capture's watch",
         [](Computer& c) {
             c.session_to(right);
             c.s.input.control.pointer_rest.resting = true;
         },
         5000ms},
        {"the same with a travel hint to hand on",
         [](Computer& c) {
             c.session_to(right);
             c.s.input.control.pointer_rest.resting = true;
             c.s.input.control.travel_hint = right;
         },
         500ms},
        {"the same with keys held at a peer",
         [](Computer& c) {
             c.session_to(right);
             c.s.input.control.pointer_rest.resting = true;
             c.s.input.control.held_keys = {4};
         },
         10ms},
        {"the same with input locked",
         [](Computer& c) {
             c.session_to(right);
             c.s.input.control.input_locked = true;
         },
         std::nullopt},
        {"the same where the capture reports barrier hits",
         [](Computer& c) {
             c.session_to(right);
             c.capture->set_answers(platform::sim::CaptureAnswers{.uses_edge_barriers = true});
         },
         std::nullopt},
        {"the same without a screen source",
         [](Computer& c) {
             c.session_to(right);
             c.s.input.platform.screens.reset();
         },
         std::nullopt},
        {"this computer is not placed",
         [](Computer& c) {
             c.session_to(right);
             c.s.settings.layout.places.erase(own);
         },
         std::nullopt},
        {"packets parked for a session placed nowhere near",
         [](Computer& c) {
             c.session_to(far);
             c.s.pairing.sessions[far].deferred.push(qc::Packet{qc::packet::KeyUp{0, 4, 0}});
         },
         10ms},
        {"controlling a peer", [](Computer& c) { c.s.input.control.controlling = far; }, 10ms},
        {"controlled by a peer",
         [](Computer& c) {
             c.s.input.control.entry_edge = qc::Edge::Left;
             c.s.input.control.controller = far;
         },
         10ms},
        {"motion waiting for its flush", [](Computer& c) { c.s.input.motion.sum_y = -1.0; }, 10ms},
        {"keys held at a peer", [](Computer& c) { c.s.input.control.held_keys = {4}; }, 10ms},
        {"a key injected and not yet released",
         [](Computer& c) { c.s.input.control.injected_held[4] = qc::MonoTime{}; },
         10ms},
        {"a key repeating", [](Computer& c) { c.s.input.control.key_repeat = KeyRepeat{.usage = 4}; }, 10ms},
        {"a controlling state the UI did not take", [](Computer& c) { c.s.input.control.controlling_ui_stale = true; }, 10ms},
        {"a drop waiting to land", [](Computer& c) { c.s.transfers.pending_drop.emplace(); }, 10ms},
        {"a drag carried across", [](Computer& c) { c.s.transfers.crossed_drag = transfers::CrossedDrag{far, 7}; }, 10ms},
        {"a travel hint to hand on", [](Computer& c) { c.s.input.control.travel_hint = right; }, 500ms},
        {"the local hand's flag still raised", [](Computer& c) { c.s.input.control.local_hand = true; }, 500ms},
        {"a paused peer to look at",
         [](Computer& c) { c.s.input.control.peer_paused = std::make_pair(far, qc::MonoTime{}); },
         500ms},
        {"a paused report the UI had no room for",
         [](Computer& c) { c.s.input.control.peer_paused_unsent = std::make_pair(far, true); },
         500ms},
        {"a carry toast still shown", [](Computer& c) { c.s.transfers.carry_toast = std::make_tuple(far, 7ull, 1u); }, 500ms},
        {"a travel hint while keys are held",
         [](Computer& c) {
             c.s.input.control.travel_hint = right;
             c.s.input.control.held_keys = {4};
         },
         10ms},
    };
    for (const auto& tc : cases) {
        Computer c;
        tc.make(c);
        EXPECT_EQ(input_tick::period(c.s), tc.period) << tc.what;
    }
}

}  // namespace
}  // namespace quillomare::app::core::input_tick_test

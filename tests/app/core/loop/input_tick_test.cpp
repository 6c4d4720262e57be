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

// Only byte 0 is set, so two ids are equal exactly when their n are.
qc::Uuid uuid_of(std::uint8_t n) {
    qc::Uuid u{};
    u.bytes[0] = n;
    return u;
}

// At namespace scope so that the case lambdas, which capture nothing, can name them.
const qc::Uuid own = uuid_of(1), right = uuid_of(2), far = uuid_of(3);

// A computer on its own with the platform's input objects; `right` is placed at its right
// edge and `far` away from it, neither with a session.
struct Computer {
    CoreState s;
    // Held here under its sim type as well as in the state, so a case can call set_answers on the
    // very object the core state points to. It is built before the constructor body, which stores
    // it in s.
    std::shared_ptr<platform::sim::InputCapture> capture =
        std::make_shared<platform::sim::InputCapture>(std::make_shared<platform::sim::CallLog>());

    Computer() {
        s.own_uuid = own;
        s.input.platform.capture = capture;
        s.input.platform.screens = std::make_shared<platform::sim::ScreenSource>();
        // Own spans x 0 to 1920 and right starts at x 1920 with the same height, so the two share
        // an edge. Far starts at y 5000, well below own's bottom at 1080, and touches neither.
        s.settings.layout.places[own] = qc::Place{0, 0, 1920, 1080};
        s.settings.layout.places[right] = qc::Place{1920, 0, 1920, 1080};
        s.settings.layout.places[far] = qc::Place{0, 5000, 1920, 1080};
    }
    // Puts a default-made session in the peer's entry, creating the entry if there is none. The
    // rows need only its presence; nothing is connected here.
    void session_to(const qc::Uuid& peer) {
        s.pairing.sessions[peer].session = std::make_shared<net::session::Session>();
    }
};

// One row: make alters a fresh Computer, and period is the tick then expected, with nullopt
// meaning that no tick runs.
struct Case {
    std::string what;
    std::function<void(Computer&)> make;
    Period period;
};

TEST(InputTick, RunsOnlyWhileSomethingItServesCanHappen) {
    // When several states hold at once the shortest period wins: 10 ms over 500 ms, and 500 ms
    // over the 5000 ms look. The rows that combine states pin this order, so a new state must be
    // placed in it with care.
    const std::vector<Case> cases{
        {"neighbours placed, no session", [](Computer&) {}, std::nullopt},
        {"a session to a device placed nowhere near", [](Computer& c) { c.session_to(far); }, std::nullopt},
        {"a session to the device at the right edge", [](Computer& c) { c.session_to(right); }, 10ms},
        {"the same with the pointer resting under the capture's watch",
         [](Computer& c) {
             c.session_to(right);
             // The only change from the row before, so resting alone turns the 10 ms poll into the
             // 5000 ms look.
             c.s.input.control.pointer_rest.resting = true;
         },
         5000ms},
        {"the same with a travel hint to hand on",
         [](Computer& c) {
             c.session_to(right);
             c.s.input.control.pointer_rest.resting = true;
             // Resting alone would give 5000 ms; the hint cannot wait that long and brings it down
             // to 500 ms.
             c.s.input.control.travel_hint = right;
         },
         500ms},
        {"the same with keys held at a peer",
         [](Computer& c) {
             c.session_to(right);
             c.s.input.control.pointer_rest.resting = true;
             // Held keys need the fast tick even while the pointer rests, so 10 ms wins over 5000
             // ms.
             c.s.input.control.held_keys = {4};
         },
         10ms},
        {"the same with input locked",
         [](Computer& c) {
             c.session_to(right);
             // The lock takes away the need to watch the edge: the same session without it gives
             // 10 ms.
             c.s.input.control.input_locked = true;
         },
         std::nullopt},
        {"the same where the capture reports barrier hits",
         [](Computer& c) {
             c.session_to(right);
             // A capture that reports barrier hits itself leaves no pointer position to poll for,
             // so the session at the edge no longer asks for a tick.
             c.capture->set_answers(platform::sim::CaptureAnswers{.uses_edge_barriers = true});
         },
         std::nullopt},
        {"the same without a screen source",
         [](Computer& c) {
             c.session_to(right);
             // A null screen source has to be tolerated and means no tick, not a crash.
             c.s.input.platform.screens.reset();
         },
         std::nullopt},
        {"this computer is not placed",
         [](Computer& c) {
             c.session_to(right);
             // Right keeps both its place and its session, but without a place for this computer
             // there is no edge to compare it with.
             c.s.settings.layout.places.erase(own);
         },
         std::nullopt},
        {"packets parked for a session placed nowhere near",
         [](Computer& c) {
             // A session to far alone gives no tick, as the second row shows, so the 10 ms here
             // comes from the parked packet.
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
             // The hint alone gives 500 ms and the held keys alone 10 ms; together they must give
             // the shorter.
             c.s.input.control.travel_hint = right;
             c.s.input.control.held_keys = {4};
         },
         10ms},
    };
    for (const auto& tc : cases) {
        // Built anew for each row, so no state leaks from one case into the next.
        Computer c;
        tc.make(c);
        EXPECT_EQ(input_tick::period(c.s), tc.period) << tc.what;
    }
}

// The resting pointer's look shares the housekeeping tick's wake-up: it is put off to the
// first housekeeping tick at or after its own time (the ticks lie on a 3 s grid through the
// next one), while every other period keeps its own time. A look already overdue stays due.
TEST(InputTick, TheWatchedLookRidesOnTheHousekeepingTick) {
    // An hour past the clock's zero, which leaves room for the times before t0 used below.
    const qc::MonoTime t0{std::chrono::hours(1)};
    struct Case {
        std::string what;
        std::chrono::milliseconds period;
        qc::MonoTime last_tick, next_housekeeping, due;
    };
    // A look from t0 is wanted at t0 + 5 s; the grid through t0 + 3 s has its next point at t0 + 6
    // s. The grid also runs backwards: with the next tick at t0 + 9 s the answer is still t0 + 6
    // s. For the overdue row, t0 - 6 s + 5 s is t0 - 1 s, which moves up to the grid point t0.
    const std::vector<Case> cases{
        {"the fast poll keeps its 10 ms", 10ms, t0, t0 + 3s, t0 + 10ms},
        {"the slow tick keeps its 500 ms", 500ms, t0, t0 + 3s, t0 + 500ms},
        {"the look 5 s on waits for the tick at 6 s", input_tick::watched, t0, t0 + 3s, t0 + 6s},
        {"a housekeeping tick exactly at the look's time", input_tick::watched, t0 + 1s, t0 + 3s, t0 + 6s},
        {"the next tick already past the look's time", input_tick::watched, t0, t0 + 9s, t0 + 6s},
        {"an overdue look stays due at the tick that came", input_tick::watched, t0 - 6s, t0 + 3s, t0},
        {"a look just after a tick waits for the next but one", input_tick::watched, t0 + 10ms, t0 + 3s, t0 + 6s},
    };
    for (const auto& tc : cases) {
        Computer c;
        // No session is set up, so period() would ask for no tick here. The due time is worked out
        // from the period passed in, the last input tick and the next housekeeping tick.
        c.s.input.tick_last = tc.last_tick;
        c.s.housekeeping.next_tick = tc.next_housekeeping;
        EXPECT_EQ(input_tick::due(c.s, tc.period), tc.due) << tc.what;
    }
}

}  // namespace
}  // namespace quillomare::app::core::input_tick_test

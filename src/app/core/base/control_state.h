#pragma once
// The control state: who controls whom, the lock, focus and local-hand flags, the one
// outbound sequence counter with the outbound key state, the controlled side's key
// bookkeeping, and what the edge poll remembers between ticks. Owned by the core task.

#include "core/clock.h"
#include "core/edge.h"
#include "core/uuid.h"
#include "platform/input.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillomare::app::core {

namespace qc = quillomare::core;

// The Ctrl double-tap detector.
struct DoubleTap {
    bool armed = false;
    std::uint64_t last_ms = 0;
};

// The pointer samples of the input tick on a controlled computer, from which the local
// hand (this computer's own user moving its mouse) is told apart from injected motion.
struct LocalHandTracker {
    std::optional<platform::input::Point> last_point;  // the cursor at the previous tick
    std::uint64_t last_ms = 0;                         // Unix ms of that tick
    std::optional<double> last_anchor_dist;            // its distance from local_anchor
    double acc = 0.0;                                  // motion credited to the local hand
    std::uint64_t acc_ms = 0;                          // Unix ms of the last credit
    std::uint64_t detected_ms = 0;                     // Unix ms of the last detection, 0 for never
    // The injector's count of pointer moves carried out, at the previous tick and the one
    // before: a move shows at the cursor within two ticks of being carried out.
    std::uint64_t moves_done_last = 0, moves_done_before = 0;

    // A tracker starting over at `anchor` (or nowhere) at `ms`, `moves_done` moves carried out.
    static LocalHandTracker starting_at(std::optional<platform::input::Point> anchor, std::uint64_t ms,
                                        std::uint64_t moves_done) {
        LocalHandTracker t;
        t.last_point = anchor;
        t.last_ms = ms;
        t.moves_done_last = t.moves_done_before = moves_done;
        return t;
    }
};

// The local modifier keys while capturing.
struct LocalMods {
    bool ctrl = false, alt = false, shift = false, gui = false;
};

// Keys injected on a controlled computer during one span.
struct KeyTally {
    std::uint32_t text = 0, downs = 0, dropped = 0, bare_ups = 0;
};

// A key repeated by the core on a platform that does not repeat injected keys itself.
struct KeyRepeat {
    std::optional<std::string> text;  // typed again instead of the key when set
    std::uint32_t usage = 0;
    std::uint8_t mods = 0;
    qc::MonoTime next{};
};

// The peer whose key press or text was last accepted, and when.
struct KeyStreamOwner {
    qc::Uuid peer{};
    qc::MonoTime at{};
};

// The cursor poll sleeps while the pointer rests: where the poll last saw it, since when,
// and whether the capture was asked to say when it moves again.
struct PointerRest {
    std::optional<platform::input::Point> seen;
    qc::MonoTime since{};
    bool resting = false;
};

struct ControlState {
    // who controls whom
    std::optional<qc::Uuid> controlling;  // the peer this computer controls
    std::optional<qc::Edge> entry_edge;   // set while controlled
    qc::Uuid controller{};                // valid while entry_edge is set
    bool input_locked = false;
    bool edge_armed = false;
    bool edges_rearm_pending = false;
    PointerRest pointer_rest;
    bool controlling_notice_shown = false;
    // A "controlling" state the UI could not take; offered again on the next tick.
    bool controlling_ui_stale = false;

    // focus and the local hand
    bool focus_held = false;
    std::optional<qc::Uuid> focus_peer;
    bool keyboard_forward_armed = false;
    std::optional<qc::Uuid> keyboard_forward_target;  // where forwarded keys go
    // Local pointer motion summed in the current 300 ms focus window.
    double focus_acc = 0.0;
    qc::MonoTime focus_window_start{};
    // The controlled peer whose own user took its pointer, and since when.
    std::optional<std::pair<qc::Uuid, qc::MonoTime>> peer_paused;
    // A paused/resumed report the UI had no room for (peer, held); offered again each tick.
    std::optional<std::pair<qc::Uuid, bool>> peer_paused_unsent;
    // When a takeover or auto-release notification was last shown; both share one limit.
    std::optional<qc::MonoTime> last_takeover_notice;
    bool local_hand = false;
    std::optional<platform::input::Point> local_anchor;
    std::uint64_t anchor_ms = 0;
    LocalHandTracker local_hand_tracker;
    DoubleTap double_tap;

    // outbound input
    std::uint64_t outbound_seq = 0;
    qc::MonoTime last_input_sent_at{};
    qc::MonoTime last_local_input{};
    std::uint8_t out_mods = 0;
    LocalMods local_mods;
    std::uint32_t keys_sent = 0;
    std::optional<platform::input::HookStats> hook_stats_base;
    std::vector<std::uint32_t> held_keys;  // at most 16
    std::optional<qc::Uuid> held_keys_target;
    std::set<std::uint32_t> swallowed_keys;
    qc::MonoTime last_input_held{};  // when InputHeld was last sent

    // the controlled side
    std::uint8_t inbound_mods = 0;
    KeyTally key_tally;
    std::map<std::uint32_t, qc::MonoTime> injected_held;
    std::set<std::uint32_t> stalled_keys;
    std::optional<KeyRepeat> key_repeat;
    std::optional<KeyStreamOwner> key_stream_owner;
    bool takeover_noticed = false;  // the local hand's takeover was noted in this span
    std::optional<qc::MonoTime> crossing_deferred_since;
    bool motion_held_back = false;

    // the edge poll and travel hints
    std::optional<platform::input::Point> last_cursor;
    std::optional<qc::Uuid> travel_hint;
    std::optional<std::pair<qc::Uuid, qc::MonoTime>> last_hint;
    std::map<qc::Uuid, qc::MonoTime> hint_times;

    // the platform's answers
    bool elevated_input = false;  // the elevated-input banner was raised
    bool hotkeys_ok = false;      // the last set_hotkeys call succeeded
    bool hotkeys_warned = false;  // its failure was logged since the last success

    bool controlled() const { return entry_edge.has_value(); }
};

}  // namespace quillomare::app::core

#pragma once
// The input send rule: every input, control and focus packet to a peer takes the next
// number of the one outbound counter and goes to the session's queue A without waiting.
// Pointer motion that meets a full queue is dropped (the next motion carries the sum on);
// any other packet is parked in the session's deferred queue, which the input tick drains.

#include "core/protocol/packet.h"
#include "core/uuid.h"

#include <string_view>

namespace quillomare::app::core {
struct CoreState;
struct SessionHandle;
}  // namespace quillomare::app::core

namespace quillomare::app::core::keyboard {

namespace qc = quillomare::core;

inline constexpr std::string_view log_target = "quillomare_app::core::keyboard";

enum class SendMode : std::uint8_t {
    Parkable,     // every packet but MouseMove
    Coalescible,  // MouseMove
};

enum class Sent : std::uint8_t {
    Queued,   // on the session's queue
    Parked,   // in the deferred queue
    Dropped,  // not sent; the sequence number was given back
    NoSession,
};

// Numbers the packet and sends it to `peer` by the rule above.
Sent send_input_packet(CoreState& state, const qc::Uuid& peer, qc::Packet packet, SendMode mode);

// Appends to the session's deferred queue, shedding the oldest packet beyond 1024.
void park_packet(SessionHandle& session, const qc::Uuid& peer, qc::Packet packet);

// Moves every session's deferred packets to its queue while there is room.
void drain_deferred(CoreState& state);

// Records whether this computer's own user holds the focus; a change is announced to
// every peer with Focus.
void set_focus_held(CoreState& state, bool held);

}  // namespace quillomare::app::core::keyboard

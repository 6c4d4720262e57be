#pragma once
// The set-up of an extend session as the core follows it: the host's phase (told to the
// receiver), the marks and what each newly set one starts, the receiver window's set-up
// text, and the upkeep of the 3 s tick (resume, summary deadline, set-up stall).

#include "app/extend/setup_marks.h"
#include "core/clock.h"
#include "core/uuid.h"

#include <asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::extend_setup {

namespace qc = quillomare::core;
namespace sm = quillomare::app::extend::setup_marks;

inline constexpr std::string_view log_target = "quillomare_app::core::extend_setup";

// Host only: a new phase is logged, kept and sent to a receiver that lists "phase1".
void set_phase(CoreState& state, const qc::Uuid& peer, sm::SetupPhase phase);

// Records the mark once for the session with `peer`; a newly set mark may move the session on.
void on_mark(CoreState& state, const qc::Uuid& peer, sm::Mark mark, qc::MonoTime at);

// Receiver only: the window's set-up text for the host's phase.
asio::awaitable<void> publish_receiver_status(CoreState& state);
// The text for `phase`, with the host's name ("the other computer" when unknown).
std::string receiver_status_text(sm::SetupPhase phase, std::string_view host_name);

// The tick's extend upkeep, in order: the resume, the summary deadline, the set-up stall.
asio::awaitable<void> housekeeping(CoreState& state);

}  // namespace quillomare::app::core::extend_setup

#pragma once
// The diagnostics report: what this computer believes (focus and control, keyboard, the
// pending drop, transfers, sessions, features, the drop folder, the extended display) and
// its last log lines, for the diagnostics server and for a peer that asks. A report that
// includes the peers waits up to 2 s for their sections; the input tick finishes it for a
// peer that stays silent. A peer's section is network text a developer reads in a
// terminal: it is cleaned of control and bidi characters, line feeds kept.

#include "app/core/base/command.h"
#include "app/diag.h"
#include "core/protocol/packet.h"
#include "core/uuid.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::diagnostics {

inline constexpr std::size_t report_cap = 32'768;  // bytes of one computer's report
inline constexpr std::chrono::seconds peer_wait{2};
inline constexpr std::chrono::seconds answer_interval{1};  // at most one DiagReply a second

// This computer's report, its log section from `ring`.
std::string local_report(const CoreState& state, const diag::RecentLog& ring = diag::recent_log());

// `head` (up to and including "-- recent log --") followed by as many of the newest
// `log_lines` as keep the whole within `report_cap`; the log section starts at a whole line
// and the head is never shortened.
std::string fit_report(std::string head, std::string_view log_lines);

// DiagReport: the local section at once, or a request to every session and a pending report.
void diag_report(CoreState& state, bool include_peers, command::ReplySender reply);

// A peer's DiagRequest: answered with this computer's report, at most once a second.
void on_diag_request(CoreState& state, const quillomare::core::Uuid& from,
                     const quillomare::core::packet::DiagRequest& request);

// A peer's DiagReply: its section joins the pending report when it answers that request.
void on_diag_reply(CoreState& state, const quillomare::core::Uuid& from, quillomare::core::packet::DiagReply reply);

// Sends the pending report as it stands, a line for each peer still awaited.
void finish_report(CoreState& state);

// The input tick's duty: finishes the pending report once its deadline has passed.
void finish_expired_report(CoreState& state);

}  // namespace quillomare::app::core::diagnostics

/*
 * Follows an extend session from its start to the first picture. on_mark records each milestone
 * once and lets some of them move the session on: on the host they set the phase and the summary
 * deadline, on the receiver they hide the cursor and report the picture. housekeeping then acts on
 * what these left in `s.extend`: it logs an overdue summary and ends a host session whose phase
 * has stood still too long.
 */
#include "app/core/extend/extend_setup.h"

#include "app/core/base/services.h"
#include "app/core/base/state.h"
#include "app/core/base/ui_message.h"
#include "app/core/extend/extend_inbound.h"
#include "app/core/extend/extend_session.h"
#include "app/core/pairing/support.h"
#include "core/log.h"

#include <fmt/format.h>

namespace quillomare::app::core::extend_setup {
namespace {

namespace p = quillomare::core::packet;
using lifecycle::UiMessage;
namespace ui = lifecycle::ui;

constexpr std::chrono::seconds summary_wait{3};
constexpr std::chrono::seconds stall_limit{30};

std::string_view role_text(const ExtendSession& e) { return e.host() ? "host" : "receiver"; }

std::string host_name(const CoreState& s, const qc::Uuid& peer) {
    if (const auto* row = s.devices.rows.find(peer); row && !row->name.empty()) return row->name;
    return "the other computer";
}

}  // namespace

void set_phase(CoreState& s, const qc::Uuid& peer, sm::SetupPhase phase) {
    if (!s.extend || s.extend->peer != peer || !s.extend->host()) return;
    phase = sm::received_phase(phase);
    // A repeated phase must not touch `phase_since`, or a host reporting the same phase again and
    // again would keep pushing back the stall limit in housekeeping.
    if (phase == s.extend->phase) return;
    qc::log::get(log_target)->info("extend setup phase uuid={} from={} to={}", peer.to_string(),
                                   sm::phase_label(s.extend->phase), sm::phase_label(phase));
    s.extend->phase = phase;
    s.extend->phase_since = s.clock->now();
    support::send_if_capable(s, peer, qc::Packet{p::ExtendPhase{phase}});
}

void on_mark(CoreState& s, const qc::Uuid& peer, sm::Mark mark, qc::MonoTime at) {
    if (!s.extend || s.extend->peer != peer) return;
    auto& e = *s.extend;
    // A mark that was already set stops here, so the steps below run once per session. On the
    // host, first_sent at 10 s sets the summary for 13 s; first_presented at 11 s cancels that
    // deadline and logs the summary at once.
    if (!e.marks.mark_now(mark, at)) return;
    if (e.host()) {
        if (mark == sm::Mark::first_sent) {
            e.summary_due = at + summary_wait;
            set_phase(s, peer, sm::phase_sending_first_picture);
        } else if (mark == sm::Mark::first_presented) {
            e.summary_due.reset();
            e.marks.log_summary("host", "first frame");
        }
        return;
    }
    if (mark != sm::Mark::first_presented) return;
    e.marks.log_summary("receiver", "first frame");
    // A windowed receiver keeps its own pointer: the picture is not the whole screen.
    s.services->set_cursor_hidden(!s.env->is_set("QUILLOMARE_RECEIVER_WINDOWED"));
    extend_inbound::report_presenting(s, true);
}

std::string receiver_status_text(sm::SetupPhase phase, std::string_view name) {
    // The default text serves phase 0 and whatever else received_phase lets through without a case
    // of its own.
    switch (sm::received_phase(phase)) {
        case 1: return fmt::format("{} is creating its extra display…", name);
        case 2: return fmt::format("Waiting for permission on {}. Check that computer's screen.", name);
        case 3: return fmt::format("{} is installing its display driver. This happens once.", name);
        case 4: return fmt::format("{} is starting the picture…", name);
        case 5: return fmt::format("The picture from {} is on its way…", name);
        default: return fmt::format("Connecting to {}…", name);
    }
}

asio::awaitable<void> publish_receiver_status(CoreState& s) {
    if (!s.extend || s.extend->host()) co_return;
    const auto phase = s.extend->phase;
    UiMessage m{ui::ReceiverSetupStatus{receiver_status_text(phase, host_name(s, s.extend->peer)),
                                        phase == sm::phase_waiting_for_permission}};
    co_await lifecycle::send_ui(s, std::move(m));
}

asio::awaitable<void> housekeeping(CoreState& s) {
    co_await extend_session::auto_resume_tick(s);
    // Read after the resume, which may have suspended or started a session.
    const auto now = s.clock->now();
    if (s.extend && s.extend->summary_due && now >= *s.extend->summary_due) {
        s.extend->summary_due.reset();
        s.extend->marks.log_summary(role_text(*s.extend), "first frame sent");
    }
    if (!s.extend || !s.extend->host() || !s.extend->has_video_task()) co_return;
    const auto& e = *s.extend;
    // Once a frame was sent the set-up is over for the host, and a permission prompt may wait for
    // a person as long as it takes.
    if (e.marks.is_set(sm::Mark::first_sent) || e.phase == sm::phase_waiting_for_permission) co_return;
    // The limit applies to each phase, not to the whole set-up: two phases of 20 s each pass, one
    // of 30 s ends the session.
    if (now - e.phase_since < stall_limit) co_return;
    // Built before the suspension below, since `e` refers into a session that may be gone
    // afterwards. The end is not resumable, so a stalled set-up is not retried by itself.
    std::string reason = fmt::format("timed out while {}", sm::phase_label(e.phase));
    UiMessage m{ui::Hint{"the extend session " + reason}};
    co_await lifecycle::send_ui(s, std::move(m));
    co_await extend_session::end_session(s, std::move(reason), true, false);
}

}  // namespace quillomare::app::core::extend_setup

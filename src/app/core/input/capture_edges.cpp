/*
 * Works out which sides of this computer lead to a connected peer and hands them to the capture
 * object in two ways: as live edges on every platform, and as armed barriers where the platform
 * uses them. Both are computed afresh from the layout, the sessions and the control state on each
 * call.
 */
#include "app/core/input/capture_edges.h"

#include "app/core/base/state.h"
#include "core/layout.h"
#include "core/log.h"

namespace quillomare::app::core::capture_edges {

namespace ql = quillomare::core::layout;

std::vector<qc::Edge> live_edges(const CoreState& s) {
    std::vector<qc::Edge> out;
    if (!ql::find_place(s.settings.layout, s.own_uuid)) return out;
    for (const auto side : {qc::Edge::Right, qc::Edge::Left, qc::Edge::Top, qc::Edge::Bottom}) {
        for (const auto& n : ql::neighbours_on_side(s.settings.layout, s.own_uuid, side))
            if (s.pairing.sessions.contains(n.uuid)) {
                // One connected neighbour is enough, so two on the right still give Right once.
                out.push_back(side);
                break;
            }
    }
    return out;
}

void arm_capture_edges(CoreState& s) {
    refresh_capture_edges(s);
    auto& capture = s.input.platform.capture;
    if (!capture || !capture->uses_edge_barriers()) return;
    // end_controlling_span takes this flag and calls back here once `controlling` is cleared.
    if (s.input.control.controlling) {
        s.input.control.edges_rearm_pending = true;
        return;
    }
    // While locked an empty list is armed, so no side is handed over as a barrier.
    auto edges = s.input.control.input_locked ? std::vector<qc::Edge>{} : live_edges(s);
    if (auto r = capture->arm_edges(std::move(edges), capture_sink(s)); !r)
        qc::log::get(log_target)->warn("arming capture edges failed: {}", r.error().to_string());
}

void refresh_capture_edges(CoreState& s) {
    auto& capture = s.input.platform.capture;
    if (!capture) return;
    // While a native drop is armed here the strips stay away, or they would read that drag.
    const bool native_drop = s.transfers.pending_drop && s.transfers.pending_drop->native;
    const bool blocked =
        s.input.control.controlling || s.input.control.input_locked || capture->native_drag_live() || native_drop;
    capture->set_live_edges(blocked ? std::vector<qc::Edge>{} : live_edges(s));
}

}  // namespace quillomare::app::core::capture_edges

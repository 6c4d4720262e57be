/*
 * Writes one log line when a HostSummary is destroyed, so every way out of the scope that owns it,
 * an abort included, leaves the same record without a call of its own.
 */
#include "app/extend/host_summary.h"

#include "core/log.h"

#include <chrono>

namespace quillomare::app::extend::host_summary {

HostSummary::~HostSummary() { log_host_summary(*this); }

void log_host_summary(const HostSummary& s) {
    static const auto log = qc::log::get("quillomare_app::extend::host_summary");
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(s.clock->now() - s.started).count();
    const std::uint64_t sink = s.sink_drops ? s.sink_drops->load() : 0;
    // Without a receiver report each freeze figure reads -1, which no unsigned count can be, so it
    // stays distinct from a session with 0 freezes.
    const auto freeze = [&](std::uint32_t PeerReport::*field) -> std::int64_t {
        return s.peer_report ? std::int64_t{(*s.peer_report).*field} : -1;
    };
    log->info("extend session summary uuid={} role=host secs={} frames={} idr_count={} nacks={} post_encode_drops={} "
              "freeze_count={} freeze_total_ms={} freeze_max_ms={} link={} peer_link={}",
              s.uuid.to_string(), secs < 0 ? 0 : secs, s.frames, s.idr_count, s.nacks, sink + s.wire_drops,
              freeze(&PeerReport::freeze_count), freeze(&PeerReport::freeze_total_ms),
              freeze(&PeerReport::freeze_max_ms), s.link, s.peer_report ? s.peer_report->link : "unknown");
}

}  // namespace quillomare::app::extend::host_summary

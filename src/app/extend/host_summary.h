#pragma once
// The host's summary of one extend session, written to the log when it goes: how long it
// ran, what it sent, what was lost after the encoder, and the receiver's freezes and link as
// its last statistics told them.

#include "core/clock.h"
#include "core/uuid.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quillomare::app::extend::host_summary {

namespace qc = quillomare::core;

struct PeerReport {
    std::string link = "unknown";
    std::uint32_t freeze_count = 0;
    std::uint32_t freeze_total_ms = 0;
    std::uint32_t freeze_max_ms = 0;
};

struct HostSummary {
    qc::MonoTime started{};
    std::string link = "unknown";
    std::shared_ptr<const std::atomic<std::uint64_t>> sink_drops;
    qc::Uuid uuid{};
    std::uint64_t frames = 0;
    std::uint64_t idr_count = 0;
    std::uint64_t nacks = 0;
    std::uint64_t wire_drops = 0;
    std::optional<PeerReport> peer_report;
    const qc::Clock* clock = &qc::system_clock();

    HostSummary() = default;
    HostSummary(const HostSummary&) = delete;
    HostSummary& operator=(const HostSummary&) = delete;
    ~HostSummary();  // logs the summary
};

// "extend session summary" with its fields, at info.
void log_host_summary(const HostSummary& s);

}  // namespace quillomare::app::extend::host_summary

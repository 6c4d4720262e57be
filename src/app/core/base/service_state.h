#pragma once
// service::State: the core's part of its state for what it tells the user about the
// program itself: a crash report to offer, and the notices waiting to be shown; and where
// the maker's online service is, to which those reports and checks go.

#include "app/core/base/command.h"
#include "core/clock.h"
#include "core/uuid.h"
#include "net/cloud_config.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillomare::app::core {

struct PendingCrashReport {
    std::string summary;
    std::string crash_log_path;
};

struct QueuedNotice {
    std::uint64_t id = 0;
    std::string title;
    std::string body;
    std::optional<std::pair<std::string, std::string>> action;  // label, URL
    std::string kind = "card";
    std::string severity = "info";
};

// A diagnostics report waiting for its peers' sections.
struct PendingDiagReport {
    std::uint64_t id = 0;
    std::vector<std::string> sections;  // this computer's first, then each reply as it came
    std::set<quillomare::core::Uuid> awaited;
    quillomare::core::MonoTime deadline{};
    command::ReplySender reply;
};

}  // namespace quillomare::app::core

namespace quillomare::app::core::service {

struct State {
    std::optional<PendingCrashReport> crash_report;
    bool crash_report_in_flight = false;  // one send at a time
    std::vector<QueuedNotice> notices;
    net::cloud::CloudConfig cloud;

    std::uint64_t diag_request_counter = 0;  // the last diagnostics request id
    std::optional<PendingDiagReport> pending_diag_report;
    std::optional<quillomare::core::MonoTime> diag_answered_at;  // our last DiagReply
};

}  // namespace quillomare::app::core::service

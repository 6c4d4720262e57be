#pragma once
// service::State: the core's part of its state for what it tells the user about the
// program itself: a crash report to offer, and the notices waiting to be shown; and where
// the maker's online service is, to which those reports and checks go.

#include "net/cloud_config.h"

#include <cstdint>
#include <optional>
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

}  // namespace quillomare::app::core

namespace quillomare::app::core::service {

struct State {
    std::optional<PendingCrashReport> crash_report;
    bool crash_report_in_flight = false;  // one send at a time
    std::vector<QueuedNotice> notices;
    net::cloud::CloudConfig cloud;
};

}  // namespace quillomare::app::core::service

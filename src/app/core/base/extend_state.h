#pragma once
// The one extended-display session and what the core keeps around it: the pending automatic
// resume, the peers' display catalogs and the two video tasks it starts.

#include "app/core/base/extend_tasks.h"
#include "app/extend/setup_marks.h"
#include "core/clock.h"
#include "core/uuid.h"
#include "net/task.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillomare::app::core {

namespace qc = quillomare::core;

enum class ExtendRole : std::uint8_t { Host = 0, Receiver = 1 };

struct ExtendSession {
    ExtendSession(qc::Uuid peer, ExtendRole role, qc::MonoTime click, qc::MonoTime now);

    std::vector<std::pair<std::string, std::string>> details;  // key once, in the order first set
    std::optional<std::string> stats_line;
    extend::setup_marks::SetupMarks marks;
    qc::MonoTime started_at{};
    qc::MonoTime phase_since{};
    std::optional<qc::MonoTime> summary_due;  // host only
    extend::setup_marks::SharedLinkStats link_stats = std::make_shared<extend::setup_marks::LinkStats>();
    qc::Uuid peer{};
    net::Task video_task;  // the host or receiver task, once the video connection is up
    ExtendRole role = ExtendRole::Host;
    bool receiver_presenting = true;  // host only
    extend::setup_marks::SetupPhase phase = 0;
    std::uint8_t resume_attempts = 0;

    bool video_started = false;  // the video task was started (it may have ended since)

    bool host() const { return role == ExtendRole::Host; }
    // Whether the session holds its video task (the state the deadline and the diagnostics read).
    bool has_video_task() const { return video_started; }
};

// A resume the host tries by itself after a dropped session.
struct PendingResume {
    std::optional<qc::MonoTime> resume_at;  // none: nothing pending
    qc::MonoTime expires_at{};
    qc::Uuid peer{};
    std::uint8_t attempts = 0;
    // The notice of the end, held back for a moment when the video connection closed: the
    // peer's user may have stopped it there, and that stop comes on the control session.
    std::optional<std::string> notice;
    qc::MonoTime notice_at{};
};

// A peer's screen as its last DisplayCatalog described it.
struct DisplayCatalog {
    std::vector<std::uint8_t> codecs;
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    std::uint32_t scale_milli = 0;
    std::uint32_t refresh_mhz = 0;
};

struct ExtendControl {
    std::optional<PendingResume> pending;
    std::unordered_map<qc::Uuid, DisplayCatalog> catalogs;
    extend_tasks::VideoTasks tasks;
};

}  // namespace quillomare::app::core

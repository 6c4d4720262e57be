#pragma once
// The extend session priority: a process-wide, reference-counted setting that host and
// receiver engage while a picture flows (power throttling off, a 1 ms timer period, a high
// GPU scheduling class where the system has them), restored by the release that brings the
// count back to 0. And the capture thread's own priority, taken when the thread starts.
//
// Linux has no power throttling, timer period or GPU class: its backend reads "None" and
// sets nothing, so the log lines say so. The capture thread's priority is a lower nice value
// where the process may take one.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillomare::platform::video::session_priority {

struct PrioritySnapshot {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> throttling;  // control mask, state mask
    std::optional<std::int32_t> gpu_class;
    friend bool operator==(const PrioritySnapshot&, const PrioritySnapshot&) = default;
};

// "None", "Some((5, 0))", "Some(4)".
std::string debug_text(const std::optional<std::pair<std::uint32_t, std::uint32_t>>& throttling);
std::string debug_text(const std::optional<std::int32_t>& gpu_class);

// What the system offers; each set call says whether it took.
class PriorityBackend {
public:
    virtual ~PriorityBackend() = default;
    virtual PrioritySnapshot snapshot() = 0;
    virtual bool set_throttling(std::uint32_t control_mask, std::uint32_t state_mask) = 0;
    virtual bool begin_timer_period() = 0;
    virtual void end_timer_period() = 0;
    virtual bool set_gpu_class(std::int32_t gpu_class) = 0;
};

// This system's backend.
PriorityBackend& system_backend();

class SessionPriority {
public:
    explicit SessionPriority(PriorityBackend& backend) : backend_(&backend) {}

    void engage();
    void release();
    std::uint32_t count() const;

private:
    PriorityBackend* backend_;
    mutable std::mutex mutex_;
    std::uint32_t count_ = 0;
    std::optional<PrioritySnapshot> saved_;
    bool throttling_set_ = false, gpu_set_ = false, timer_set_ = false;
};

// The process's one session priority, on the system backend.
SessionPriority& process_priority();
void engage();
void release();
PrioritySnapshot snapshot();

// The capture thread's raised priority; undone when dropped.
class ThreadRegistration {
public:
    explicit ThreadRegistration(std::function<void()> revert) : revert_(std::move(revert)) {}
    ThreadRegistration(ThreadRegistration&& o) noexcept : revert_(std::exchange(o.revert_, nullptr)) {}
    ThreadRegistration& operator=(ThreadRegistration&&) = delete;
    ~ThreadRegistration() {
        if (revert_) revert_();
    }

private:
    std::function<void()> revert_;
};

// Tries one task class ("DisplayPostProcessing", then "Capture"); the error says why not.
using ThreadRegistrar = std::function<std::expected<ThreadRegistration, std::string>(std::string_view task)>;
// This system's: the calling thread's nice value lowered by 5.
ThreadRegistrar system_registrar();

// Called on the capture thread itself: the registration, or none after the log line
// "MMCSS registration refused — default thread priority".
std::optional<ThreadRegistration> register_capture_thread(const ThreadRegistrar& registrar = system_registrar());

}  // namespace quillomare::platform::video::session_priority

#include "platform/video/session_priority.h"

#include "core/log.h"

#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillomare::platform::video::session_priority {

namespace {

auto priority_log() { return core::log::get("quillomare_platform::linux::video::session_priority"); }

// No power throttling, timer period or GPU class on this system.
class NoneBackend final : public PriorityBackend {
public:
    PrioritySnapshot snapshot() override { return {}; }
    bool set_throttling(std::uint32_t, std::uint32_t) override { return false; }
    bool begin_timer_period() override { return false; }
    void end_timer_period() override {}
    bool set_gpu_class(std::int32_t) override { return false; }
};

constexpr std::uint32_t kThrottleControl = 5;  // execution speed and timer resolution
constexpr std::int32_t kGpuHigh = 4;

}  // namespace

std::string debug_text(const std::optional<std::pair<std::uint32_t, std::uint32_t>>& t) {
    return t ? fmt::format("Some(({}, {}))", t->first, t->second) : std::string("None");
}
std::string debug_text(const std::optional<std::int32_t>& g) {
    return g ? fmt::format("Some({})", *g) : std::string("None");
}

PriorityBackend& system_backend() {
    static NoneBackend backend;
    return backend;
}

void SessionPriority::engage() {
    std::lock_guard lock(mutex_);
    if (count_ == 0) {
        const PrioritySnapshot before = backend_->snapshot();
        throttling_set_ = backend_->set_throttling(kThrottleControl, 0);
        timer_set_ = backend_->begin_timer_period();
        gpu_set_ = false;
        if (!(before.gpu_class && *before.gpu_class > 3)) gpu_set_ = backend_->set_gpu_class(kGpuHigh);
        const PrioritySnapshot now = backend_->snapshot();
        priority_log()->info(
            "extend session priority engaged throttling_before={} throttling_now={} throttling_set={} timer_1ms={} "
            "gpu_class_before={} gpu_class_now={}",
            debug_text(before.throttling), debug_text(now.throttling), throttling_set_, timer_set_,
            debug_text(before.gpu_class), debug_text(now.gpu_class));
        saved_ = before;
    }
    ++count_;
}

void SessionPriority::release() {
    std::lock_guard lock(mutex_);
    const std::uint32_t before = count_;
    if (count_ > 0) --count_;
    if (before >= 2) return;
    auto saved = std::exchange(saved_, std::nullopt);
    if (!saved) return;
    if (throttling_set_) {
        const auto masks = saved->throttling.value_or(std::pair<std::uint32_t, std::uint32_t>{0, 0});
        backend_->set_throttling(masks.first, masks.second);
    }
    if (timer_set_) backend_->end_timer_period();
    if (gpu_set_ && saved->gpu_class) backend_->set_gpu_class(*saved->gpu_class);
    const PrioritySnapshot now = backend_->snapshot();
    priority_log()->info("extend session priority released throttling={} gpu_class={} restored={}",
                         debug_text(now.throttling), debug_text(now.gpu_class), now == *saved);
    throttling_set_ = gpu_set_ = timer_set_ = false;
}

std::uint32_t SessionPriority::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

SessionPriority& process_priority() {
    static SessionPriority priority(system_backend());
    return priority;
}
void engage() { process_priority().engage(); }
void release() { process_priority().release(); }
PrioritySnapshot snapshot() { return system_backend().snapshot(); }

ThreadRegistrar system_registrar() {
    return [](std::string_view) -> std::expected<ThreadRegistration, std::string> {
        const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
        errno = 0;
        const int old = ::getpriority(PRIO_PROCESS, tid);
        if (old == -1 && errno != 0) return std::unexpected(std::string(std::strerror(errno)));
        if (::setpriority(PRIO_PROCESS, tid, old - 5) != 0) return std::unexpected(std::string(std::strerror(errno)));
        return ThreadRegistration([tid, old] { ::setpriority(PRIO_PROCESS, tid, old); });
    };
}

std::optional<ThreadRegistration> register_capture_thread(const ThreadRegistrar& registrar) {
    auto first = registrar("DisplayPostProcessing");
    if (first) return std::move(*first);
    auto second = registrar("Capture");
    if (second) return std::move(*second);
    core::log::get("quillomare_platform::linux::video::host")
        ->info("MMCSS registration refused — default thread priority error={}", second.error());
    return std::nullopt;
}

}  // namespace quillomare::platform::video::session_priority

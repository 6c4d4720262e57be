#include "platform/uia/uia_install_service.h"

#include "platform/uia/uia_install_admin.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace quillomare::platform::uia_install {

std::chrono::seconds backoff(std::uint32_t failures) {
    const std::uint32_t doublings = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 5);
    return std::min(std::chrono::seconds(3 << doublings), std::chrono::seconds(60));
}

void ServiceLoop::begin() {
    log_.write("=== uia-service starting ===");
    log_.write("service: running");
    std::error_code ec;
    std::filesystem::remove(log_.places().stop_marker(), ec);
}

void ServiceLoop::count_failure(core::MonoTime now) {
    ++failures_;
    next_launch_ = now + backoff(failures_);
}

void ServiceLoop::round() {
    const auto session = sessions_.console_session();
    if (!session) return;
    const auto now = clock_.now();
    if (child_ && child_->session == *session) {
        if (launcher_.still_active(child_->pid)) return;
        launcher_.terminate(child_->pid);
        if (now - child_->started < quick_failure) {
            count_failure(now);
        } else {
            failures_ = 0;
            next_launch_ = now;
        }
        child_.reset();
    } else if (child_) {
        // Somebody else sits at the console now.
        launcher_.terminate(child_->pid);
        failures_ = 0;
        next_launch_ = now;
        child_.reset();
    }

    if (!sessions_.session_user(*session)) {
        if (waiting_noted_ != *session) {
            log_.write(fmt::format("service: nobody signed in to session {} — waiting", *session));
            waiting_noted_ = *session;
        }
        return;
    }
    if (now < next_launch_) return;
    waiting_noted_.reset();
    auto pid = launcher_.launch_helper(*session);
    if (!pid) {
        log_.write(fmt::format("service: launch failed: {}", pid.error()));
        count_failure(now);
        return;
    }
    child_ = Child{*pid, *session, now};
}

void ServiceLoop::end() {
    std::error_code ec;
    std::filesystem::create_directories(log_.places().data_dir, ec);
    if (std::FILE* marker = std::fopen(log_.places().stop_marker().c_str(), "w")) std::fclose(marker);
    if (child_) launcher_.terminate(child_->pid);
    child_.reset();
    log_.write("=== uia-service stopped ===");
}

void StopChannel::signal() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    cv_.notify_all();
}

bool StopChannel::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return stopped_; });
}

void service_main(ServiceLoop& loop, StopChannel& stop) {
    loop.begin();
    do {
        loop.round();
    } while (!stop.wait_for(round_every));
    loop.end();
}

std::expected<void, std::string> uia_service(const std::expected<std::filesystem::path, std::string>& own_exe,
                                             const uia::HelperLog& log,
                                             const std::function<std::expected<void, std::string>()>& dispatch) {
    if (!own_exe) return std::unexpected(fmt::format("current_exe: {}", own_exe.error()));
    if (auto ok = check_admin_only(*own_exe, log.places().helper_dir); !ok) {
        log.write(fmt::format("service: REFUSING to start as LocalSystem — {}", ok.error()));
        return std::unexpected(
            fmt::format("refusing to run the LocalSystem service from a user-writable image: {}", ok.error()));
    }
    if (auto ran = dispatch(); !ran) return std::unexpected(fmt::format("service dispatcher: {}", ran.error()));
    return {};
}

}  // namespace quillomare::platform::uia_install

#include "platform/sim/uia.h"

#include <algorithm>

namespace quillomare::platform::sim {

using uia_install::ServiceState;

std::optional<std::string> HelperInjector::attach_input_desktop() {
    std::lock_guard lock(mutex_);
    if (script_.empty()) return desktop_;
    auto next = std::move(script_.front());
    script_.pop_front();
    return next;
}
void HelperInjector::script_desktops(std::vector<std::optional<std::string>> answers) {
    std::lock_guard lock(mutex_);
    script_.assign(answers.begin(), answers.end());
}
void HelperInjector::release_desktop() {
    std::lock_guard lock(mutex_);
    ++releases_;
}
void HelperInjector::inject(std::span<const uia::InputRecord> records) {
    std::lock_guard lock(mutex_);
    frames_.emplace_back(records.begin(), records.end());
}
std::vector<std::vector<uia::InputRecord>> HelperInjector::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}
int HelperInjector::releases() const {
    std::lock_guard lock(mutex_);
    return releases_;
}

std::optional<std::uint32_t> SessionSource::console_session() {
    std::lock_guard lock(mutex_);
    return console_;
}
std::optional<std::string> SessionSource::session_user(std::uint32_t session) {
    std::lock_guard lock(mutex_);
    auto it = users_.find(session);
    return it == users_.end() ? std::nullopt : std::optional(it->second);
}
void SessionSource::set_console(std::optional<std::uint32_t> session) {
    std::lock_guard lock(mutex_);
    console_ = session;
}
void SessionSource::sign_in(std::uint32_t session, std::string user) {
    std::lock_guard lock(mutex_);
    users_[session] = std::move(user);
}

std::expected<std::uint32_t, std::string> HelperLauncher::launch_helper(std::uint32_t session) {
    std::lock_guard lock(mutex_);
    if (!failures_.empty()) {
        auto error = std::move(failures_.front());
        failures_.pop_front();
        return std::unexpected(std::move(error));
    }
    const std::uint32_t pid = next_pid_++;
    launches_.push_back({pid, session, clock_.now()});
    return pid;
}
bool HelperLauncher::still_active(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    if (std::find(terminated_.begin(), terminated_.end(), pid) != terminated_.end()) return false;
    auto it = std::find_if(launches_.begin(), launches_.end(), [&](const Launch& l) { return l.pid == pid; });
    if (it == launches_.end()) return false;
    return !lifetime_ || clock_.now() - it->at < *lifetime_;
}
void HelperLauncher::terminate(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    terminated_.push_back(pid);
}
void HelperLauncher::set_lifetime(std::optional<std::chrono::nanoseconds> lifetime) {
    std::lock_guard lock(mutex_);
    lifetime_ = lifetime;
}
void HelperLauncher::fail_next(std::string error) {
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(error));
}
std::vector<HelperLauncher::Launch> HelperLauncher::launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
}
std::vector<std::uint32_t> HelperLauncher::terminated() const {
    std::lock_guard lock(mutex_);
    return terminated_;
}

bool ServiceControl::exists() {
    std::lock_guard lock(mutex_);
    return exists_;
}
std::optional<ServiceState> ServiceControl::state() {
    std::lock_guard lock(mutex_);
    if (!exists_) return std::nullopt;
    if (state_ == ServiceState::StopPending && stop_left_-- <= 0) state_ = ServiceState::Stopped;
    return state_;
}
void ServiceControl::send_stop() {
    std::lock_guard lock(mutex_);
    calls_.push_back("stop");
    if (!exists_ || state_ == ServiceState::Stopped) return;
    state_ = stop_lag_ > 0 ? ServiceState::StopPending : ServiceState::Stopped;
    stop_left_ = stop_lag_;
}
std::expected<void, std::string> ServiceControl::remove() {
    std::lock_guard lock(mutex_);
    calls_.push_back("remove");
    if (remove_error_) return std::unexpected(*remove_error_);
    exists_ = false;
    definition_.reset();
    state_ = ServiceState::Stopped;
    return {};
}
std::expected<void, std::string> ServiceControl::open_manager() {
    std::lock_guard lock(mutex_);
    if (manager_fails_) return std::unexpected(std::string("Access is denied."));
    return {};
}
std::expected<void, std::string> ServiceControl::create(const uia_install::ServiceDefinition& definition) {
    std::lock_guard lock(mutex_);
    calls_.push_back("create");
    if (create_error_) return std::unexpected(*create_error_);
    exists_ = true;
    definition_ = definition;
    state_ = ServiceState::Stopped;
    return {};
}
std::expected<void, std::string> ServiceControl::set_description(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (definition_) definition_->description = std::string(text);
    return {};
}
std::expected<void, std::string> ServiceControl::start() {
    std::lock_guard lock(mutex_);
    calls_.push_back("start");
    if (start_error_) return std::unexpected(*start_error_);
    if (!exists_) return std::unexpected(std::string("The specified service does not exist as an installed service."));
    state_ = ServiceState::Running;
    return {};
}
void ServiceControl::install_running(uia_install::ServiceDefinition definition) {
    std::lock_guard lock(mutex_);
    exists_ = true;
    definition_ = std::move(definition);
    state_ = ServiceState::Running;
}
void ServiceControl::set_stop_lag(int queries) {
    std::lock_guard lock(mutex_);
    stop_lag_ = queries;
}
void ServiceControl::fail_remove(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    remove_error_ = std::move(error);
}
void ServiceControl::fail_manager(bool fail) {
    std::lock_guard lock(mutex_);
    manager_fails_ = fail;
}
void ServiceControl::fail_create(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    create_error_ = std::move(error);
}
void ServiceControl::fail_start(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    start_error_ = std::move(error);
}
std::optional<uia_install::ServiceDefinition> ServiceControl::definition() const {
    std::lock_guard lock(mutex_);
    return definition_;
}
std::vector<std::string> ServiceControl::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::expected<void, std::string> ElevationPrompt::run_elevated(const std::filesystem::path&, std::string_view verb) {
    std::lock_guard lock(mutex_);
    if (declined_) return std::unexpected(*declined_);
    verbs_.emplace_back(verb);
    return {};
}
void ElevationPrompt::set_declined(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    declined_ = std::move(error);
}
std::vector<std::string> ElevationPrompt::verbs() const {
    std::lock_guard lock(mutex_);
    return verbs_;
}

}  // namespace quillomare::platform::sim

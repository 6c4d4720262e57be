#include "platform/single_instance.h"

#include "core/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

namespace quillomare::platform::single_instance {

namespace {

auto logger() { return core::log::get("quillomare_platform::single_instance"); }

std::string os_error(int err) { return std::error_code(err, std::system_category()).message(); }

// Missing parents are made owner-only, like the settings folder itself.
void create_folder(const std::filesystem::path& folder) {
    std::filesystem::path sofar;
    for (const auto& part : folder) {
        sofar /= part;
        if (sofar == sofar.root_path()) continue;
        ::mkdir(sofar.c_str(), 0700);
    }
}

}  // namespace

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : state_(other.state_), fd_(other.fd_) { other.fd_ = -1; }

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        state_ = other.state_;
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Hooks Hooks::real() {
    return Hooks{
        [] { return std::chrono::steady_clock::now(); },
        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
        [](int fd) {
            int rc;
            do {
                rc = ::flock(fd, LOCK_EX | LOCK_NB);
            } while (rc != 0 && errno == EINTR);
            return rc == 0 ? 0 : errno;
        },
        [] { return false; },
    };
}

InstanceLock acquire(const std::filesystem::path& folder, std::chrono::seconds wait) {
    return acquire(folder, wait, Hooks::real());
}

InstanceLock acquire(const std::filesystem::path& folder, std::chrono::seconds wait, const Hooks& hooks) {
    create_folder(folder);
    const auto path = folder / "instance.lock";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        logger()->warn("instance lock unavailable ({}) — running unguarded", os_error(errno));
        return InstanceLock::unguarded();
    }
    const auto deadline = hooks.now() + wait;
    for (;;) {
        int err = hooks.try_lock(fd);
        if (err == 0) {
            std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) == 0) {
                [[maybe_unused]] auto n = ::pwrite(fd, pid.data(), pid.size(), 0);
            }
            return InstanceLock::held(fd);
        }
        if (err == EWOULDBLOCK) {
            if (hooks.now() < deadline && !hooks.give_up()) {
                hooks.sleep(retry_interval);
                continue;
            }
            ::close(fd);
            return InstanceLock::busy();
        }
        // No lock is held, so say so rather than claim one.
        logger()->warn("instance lock failed ({}) — running unguarded", os_error(err));
        ::close(fd);
        return InstanceLock::unguarded();
    }
}

}  // namespace quillomare::platform::single_instance

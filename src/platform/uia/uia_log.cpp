#include "platform/uia/uia_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fmt/format.h>
#include <system_error>

namespace quillomare::platform::uia {

std::string helper_log_line(std::uint64_t unix_ms, std::string_view text) {
    return fmt::format("{} {}\n", unix_ms, text);
}

void HelperLog::write(std::string_view text) const {
    std::error_code ec;
    std::filesystem::create_directories(places_.data_dir, ec);
    const auto path = places_.log();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= helper_log_limit)
        (void)std::rename(path.c_str(), places_.old_log().c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    const std::string line = helper_log_line(core::unix_ms(clock_->wall_now()), text);
    [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace quillomare::platform::uia

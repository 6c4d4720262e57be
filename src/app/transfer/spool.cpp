#include "app/transfer/spool.h"

#include "app/transfer/fs.h"

#include <dirent.h>
#include <unistd.h>

#include <fmt/format.h>

namespace quillomare::app::transfer::spool {

void PullProgress::fail(std::string text) {
    std::lock_guard lock(mutex_);
    if (complete_ || error_) return;
    error_ = std::move(text);
}

void PullProgress::complete() {
    std::lock_guard lock(mutex_);
    if (error_) return;
    complete_ = true;
}

std::optional<std::string> PullProgress::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool PullProgress::is_complete() const {
    std::lock_guard lock(mutex_);
    return complete_;
}

namespace {
constexpr std::string_view set_aside_prefix = ".partial-old-";
}

std::optional<std::filesystem::path> set_aside_partial(const std::filesystem::path& drop_folder) {
    auto dir = fs::open_dir(drop_folder);
    if (!dir) return std::nullopt;
    const std::string base = fmt::format("{}{}", set_aside_prefix, ::getpid());
    // A pid reused from an earlier run may have left a folder of that name: take the next.
    for (unsigned n = 0; n < 100; ++n) {
        const std::string name = n == 0 ? base : fmt::format("{}-{}", base, n);
        const auto ec = fs::rename_noreplace(dir->get(), ".partial", dir->get(), name);
        if (!ec) return drop_folder / name;
        if (ec != std::errc::file_exists && ec != std::errc::directory_not_empty) return std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> leftover_partials(const std::filesystem::path& drop_folder) {
    std::vector<std::filesystem::path> out;
    auto dir = fs::open_dir(drop_folder);
    if (!dir) return out;
    const int fd = ::dup(dir->get());
    if (fd < 0) return out;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return out;
    }
    while (auto* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.starts_with(set_aside_prefix)) out.push_back(drop_folder / std::string(name));
    }
    ::closedir(d);
    return out;
}

}  // namespace quillomare::app::transfer::spool

#include "core/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quillomare::core::fs {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::vector<std::string_view> split(std::string_view rel) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= rel.size()) {
        auto slash = rel.find('/', start);
        if (slash == std::string_view::npos) slash = rel.size();
        parts.push_back(rel.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

bool bad_component(std::string_view c) { return c.empty() || c == "." || c == ".."; }

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

std::string error_text(const std::error_code& ec) { return std::strerror(ec.value()); }

Result<Fd> open_dir(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    return Fd(fd);
}

Result<Fd> open_beneath_walk(int root, std::string_view rel, int flags, mode_t mode) {
    auto parts = split(rel);
    for (auto p : parts)
        if (bad_component(p)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    Fd held;  // the folder reached so far (root is borrowed)
    int at = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        int fd = ::openat(at, std::string(parts[i]).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::unexpected(last_error());
        held = Fd(fd);
        at = held.get();
    }
    int fd = ::openat(at, std::string(parts.back()).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(last_error());
    return Fd(fd);
}

Result<Fd> open_beneath(int root, std::string_view rel, int flags, mode_t mode) {
    for (auto p : split(rel))
        if (bad_component(p)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const std::string path(rel);
    long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    // Kernels before 5.6 and some sandboxes refuse the call itself.
    if (errno == ENOSYS || errno == EPERM) return open_beneath_walk(root, rel, flags, mode);
    return std::unexpected(last_error());
}

Result<Fd> make_dirs_beneath(int root, std::span<const std::string> components, mode_t mode) {
    Fd held;
    int at = root;
    if (components.empty()) {
        int fd = ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(last_error());
        return Fd(fd);
    }
    for (const auto& c : components) {
        if (bad_component(c) || c.find('/') != std::string::npos)
            return std::unexpected(std::make_error_code(std::errc::invalid_argument));
        if (::mkdirat(at, c.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(last_error());
        int fd = ::openat(at, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::unexpected(last_error());
        held = Fd(fd);
        at = held.get();
    }
    return held;
}

Result<Fd> create_excl(int dir, const std::string& name, mode_t mode) {
    int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(last_error());
    return Fd(fd);
}

std::error_code rename_noreplace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
    if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // No RENAME_NOREPLACE here (some network and FUSE file systems): a hard link can never
    // replace either. Folders cannot be linked; those are refused rather than risked.
    struct stat st {};
    if (::fstatat(from_dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::operation_not_supported);
    if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return last_error();
    ::unlinkat(from_dir, from.c_str(), 0);
    return {};
}

std::string numbered_name(const std::string& name, bool is_folder, unsigned n) {
    if (n <= 1) return name;
    std::string stem = name, ext;
    if (!is_folder) {
        auto dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0) {
            stem = name.substr(0, dot);
            ext = name.substr(dot);
        }
    }
    return stem + " (" + std::to_string(n) + ")" + ext;
}

Result<std::string> move_to_free_name(int from_dir, const std::string& from, int to_dir, const std::string& name) {
    struct stat st {};
    const bool folder = ::fstatat(from_dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    for (unsigned n = 1; n <= 10000; ++n) {
        auto candidate = numbered_name(name, folder, n);
        auto ec = rename_noreplace(from_dir, from, to_dir, candidate);
        if (!ec) return candidate;
        if (ec != std::errc::file_exists) return std::unexpected(ec);
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

namespace {
std::error_code remove_children(int dir) {
    int dup = ::dup(dir);
    if (dup < 0) return last_error();
    DIR* d = ::fdopendir(dup);
    if (!d) {
        ::close(dup);
        return last_error();
    }
    std::vector<std::string> names;
    while (auto* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    std::error_code first;
    for (const auto& n : names) {
        auto ec = remove_tree(dir, n);
        if (ec && !first) first = ec;
    }
    return first;
}
}  // namespace

std::error_code remove_tree(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? std::error_code{} : last_error();
    if (S_ISDIR(st.st_mode)) {
        int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return last_error();
        Fd sub(fd);
        auto ec = remove_children(sub.get());
        if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return ec ? ec : last_error();
        return ec;
    }
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return last_error();
    return {};
}

std::error_code remove_tree(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    if (parent.empty()) parent = ".";
    auto dir = open_dir(parent);
    if (!dir) return dir.error() == std::errc::no_such_file_or_directory ? std::error_code{} : dir.error();
    return remove_tree(dir->get(), path.filename().string());
}

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
    auto p = std::filesystem::absolute(path);
    for (;;) {
        struct statvfs v {};
        if (::statvfs(p.c_str(), &v) == 0) return static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
        if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
        if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
        p = p.parent_path();
    }
}

}  // namespace quillomare::core::fs

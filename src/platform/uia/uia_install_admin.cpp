#include "platform/uia/uia_install_admin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fmt/format.h>
#include <system_error>
#include <vector>

namespace quillomare::platform::uia_install {

namespace {

namespace stdfs = std::filesystem;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// The extended entries of a POSIX access list that grant writing, as "uid N" / "gid N".
// Layout of the attribute: version u32, then entries of tag u16, permissions u16, id u32.
// An access list that cannot be read is an error: doubt refuses.
std::expected<std::vector<std::string>, std::string> acl_writers(const stdfs::path& path) {
    const auto size = ::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0);
    if (size < 0 && (errno == ENODATA || errno == ENOTSUP)) return std::vector<std::string>{};
    std::vector<std::uint8_t> buf(size > 0 ? static_cast<std::size_t>(size) : 0);
    const auto n = size < 0 ? size : ::getxattr(path.c_str(), "system.posix_acl_access", buf.data(), buf.size());
    if (n < 0) return std::unexpected(fmt::format("reading the access list of {}: {}", path.string(), errno_text(errno)));
    if (n <= 4) return std::vector<std::string>{};
    constexpr std::uint16_t tag_user = 0x02, tag_group = 0x08, tag_mask = 0x10, write_bit = 0x02;
    auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(buf[at] | buf[at + 1] << 8); };
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(buf[at] | buf[at + 1] << 8 | buf[at + 2] << 16 | buf[at + 3] << 24);
    };
    bool mask_writes = true;
    std::vector<std::string> named;
    for (std::size_t at = 4; at + 8 <= static_cast<std::size_t>(n); at += 8) {
        const auto tag = u16(at), perm = u16(at + 2);
        const auto id = u32(at + 4);
        if (tag == tag_mask) mask_writes = (perm & write_bit) != 0;
        if ((perm & write_bit) == 0) continue;
        if (tag == tag_user && id != 0) named.push_back(fmt::format("uid {}", id));
        if (tag == tag_group) named.push_back(fmt::format("gid {}", id));
    }
    if (!mask_writes) named.clear();
    return named;
}

std::expected<void, std::string> check_one(const stdfs::path& path, const stdfs::path& admin_location) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(fmt::format("stat({}): {}", path.string(), errno_text(errno)));
    std::vector<std::string> writers;
    if (st.st_uid != 0) writers.push_back(fmt::format("uid {}", st.st_uid));
    if ((st.st_mode & S_IWGRP) != 0) writers.push_back(fmt::format("gid {}", st.st_gid));
    if ((st.st_mode & S_IWOTH) != 0) writers.push_back("everyone");
    auto acl = acl_writers(path);
    if (!acl) return std::unexpected(acl.error());
    for (auto& w : *acl)
        if (std::find(writers.begin(), writers.end(), w) == writers.end()) writers.push_back(std::move(w));
    if (writers.empty()) return {};
    return std::unexpected(fmt::format("{} is writable by {} — install the service from an admin-only location ({}) instead",
                                       path.string(), fmt::join(writers, ", "), admin_location.string()));
}

std::expected<void, std::string> strip_writes(const stdfs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return {};
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
    if (::chmod(path.c_str(), st.st_mode & 07755) != 0)
        return std::unexpected(fmt::format("locking down {}: {}", path.string(), errno_text(errno)));
    return {};
}

}  // namespace

std::expected<void, std::string> check_admin_only(const stdfs::path& path, const stdfs::path& admin_location) {
    std::error_code ec;
    const auto real = stdfs::canonical(path, ec);
    if (ec) return std::unexpected(fmt::format("stat({}): {}", path.string(), ec.message()));
    if (auto file = check_one(real, admin_location); !file) return file;
    return check_one(real.parent_path(), admin_location);
}

std::expected<void, std::string> lock_down_dir(const stdfs::path& folder) {
    if (::lchown(folder.c_str(), 0, 0) != 0 || ::chmod(folder.c_str(), 0755) != 0)
        return std::unexpected(fmt::format("locking down {}: {}", folder.string(), errno_text(errno)));
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(folder, stdfs::directory_options::none, ec);
         !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
        if (auto ok = strip_writes(it->path()); !ok) return ok;
    }
    if (ec) return std::unexpected(fmt::format("locking down {}: {}", folder.string(), ec.message()));
    return {};
}

}  // namespace quillomare::platform::uia_install

#include "net/web_bridge/space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace quillomare::net::web_bridge {

SpaceInfo space_info(std::uint64_t free, std::uint64_t total) {
    return {total, free, free > space_reserve ? free - space_reserve : 0};
}

SpaceInfo measure_space(const std::filesystem::path& drop_dir) {
    std::filesystem::path at = drop_dir;
    for (;;) {
        struct stat meta {};
        if (!at.empty() && ::stat(at.c_str(), &meta) == 0) break;
        if (!at.has_parent_path() || at.parent_path() == at) return {};
        at = at.parent_path();
    }
    struct statvfs st {};
    if (::statvfs(at.c_str(), &st) != 0) return {};
    const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    return space_info(static_cast<std::uint64_t>(st.f_bavail) * unit, static_cast<std::uint64_t>(st.f_blocks) * unit);
}

}  // namespace quillomare::net::web_bridge

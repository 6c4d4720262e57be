#include "app/transfer/drop_folder.h"

#include "app/known_folder.h"
#include "app/transfer/fs.h"

#include <dirent.h>
#include <unistd.h>

#include <system_error>

namespace quillomare::app::transfer {
namespace stdfs = std::filesystem;

namespace {
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}
}  // namespace

stdfs::path resolve_drop_folder(std::string_view setting, const quillomare::core::Environment& env) {
    if (auto dir = env.get("QUILLOMARE_DROP_DIR"); dir && !dir->empty()) return stdfs::path(*dir);
    const auto text = trim(setting);
    if (!text.empty()) {
        if (text.starts_with("~/")) {
            if (auto home = known_folder_path(KnownFolder::Profile, env)) return *home / stdfs::path(text.substr(2));
        }
        return stdfs::path(text);
    }
    if (auto downloads = known_folder_path(KnownFolder::Downloads, env)) return *downloads / "Quillomare";
    return stdfs::path("Quillomare");
}

std::vector<stdfs::path> set_aside_staging(const stdfs::path& drop_folder) {
    constexpr std::string_view set_aside_prefix = ".partial-old-";
    std::vector<stdfs::path> out;
    auto dir = fs::open_dir(drop_folder);
    if (!dir) return out;
    const std::string aside = std::string(set_aside_prefix) + std::to_string(::getpid());
    // A leftover of that name (an earlier process with this pid) goes first.
    fs::remove_tree(dir->get(), aside);
    fs::rename_noreplace(dir->get(), ".partial", dir->get(), aside);
    const int dup = ::dup(dir->get());
    if (dup < 0) return out;
    DIR* d = ::fdopendir(dup);
    if (!d) {
        ::close(dup);
        return out;
    }
    while (auto* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.starts_with(set_aside_prefix)) out.push_back(drop_folder / std::string(name));
    }
    ::closedir(d);
    return out;
}

std::expected<void, std::string> ensure_usable(const stdfs::path& folder) {
    std::error_code ec;
    stdfs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    if (!stdfs::is_directory(folder, ec)) return std::unexpected(std::string("not a folder"));
    return {};
}

}  // namespace quillomare::app::transfer

/*
 * Turns the drop folder setting into a path and, as a separate step, makes sure a folder exists
 * there. resolve_drop_folder creates nothing itself, so ensure_usable has to run before files can
 * be expected to land.
 */
#include "app/transfer/drop_folder.h"

#include "app/known_folder.h"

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
    // An empty variable counts as unset. Its value is used as written, with no trimming and no
    // "~/" expansion.
    if (auto dir = env.get("QUILLOMARE_DROP_DIR"); dir && !dir->empty()) return stdfs::path(*dir);
    const auto text = trim(setting);
    if (!text.empty()) {
        if (text.starts_with("~/")) {
            // "~/in" becomes "in" under the profile folder; if that folder is unknown, the text
            // stays literal.
            if (auto home = known_folder_path(KnownFolder::Profile, env)) return *home / stdfs::path(text.substr(2));
        }
        return stdfs::path(text);
    }
    if (auto downloads = known_folder_path(KnownFolder::Downloads, env)) return *downloads / "Quillomare";
    return stdfs::path("Quillomare");
}

std::expected<void, std::string> ensure_usable(const stdfs::path& folder) {
    std::error_code ec;
    stdfs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    if (!stdfs::is_directory(folder, ec)) return std::unexpected(std::string("not a folder"));
    return {};
}

}  // namespace quillomare::app::transfer

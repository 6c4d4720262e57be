#include "app/known_folder.h"

#include "core/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace quillomare::app {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir(const quillomare::core::Environment& env) {
    if (auto home = env.get("HOME"); home && !home->empty()) return fs::path(*home);
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] != '\0')
        return fs::path(found->pw_dir);
    return std::nullopt;
}

// An XDG variable counts only when it holds an absolute path.
std::optional<fs::path> xdg_dir(const quillomare::core::Environment& env, std::string_view var) {
    if (auto v = env.get(var); v && !v->empty() && fs::path(*v).is_absolute()) return fs::path(*v);
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> known_folder_path(KnownFolder folder, const quillomare::core::Environment& env) {
    switch (folder) {
        case KnownFolder::RoamingAppData: {
            if (auto x = xdg_dir(env, "XDG_CONFIG_HOME")) return x;
            if (auto h = home_dir(env)) return *h / ".config";
            return std::nullopt;
        }
        case KnownFolder::LocalAppData:
            if (auto x = xdg_dir(env, "XDG_DATA_HOME")) return x;
            if (auto h = home_dir(env)) return *h / ".local" / "share";
            return std::nullopt;
        case KnownFolder::Downloads: {
            auto h = home_dir(env);
            if (!h) return std::nullopt;
            if (auto d = quillomare::core::user_dir(env, "XDG_DOWNLOAD_DIR", *h)) return d;
            return *h / "Downloads";
        }
        case KnownFolder::Profile:
            return home_dir(env);
    }
    return std::nullopt;
}

std::optional<fs::path> local_app_data_dir(const quillomare::core::Environment& env) {
    return known_folder_path(KnownFolder::LocalAppData, env);
}

}  // namespace quillomare::app

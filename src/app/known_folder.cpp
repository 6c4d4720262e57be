#include "app/known_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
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

std::optional<fs::path> config_home(const quillomare::core::Environment& env) {
    if (auto x = xdg_dir(env, "XDG_CONFIG_HOME")) return x;
    if (auto h = home_dir(env)) return *h / ".config";
    return std::nullopt;
}

// XDG_DOWNLOAD_DIR="$HOME/..." or an absolute path, as user-dirs.dirs writes it.
std::optional<fs::path> user_dirs_download(const quillomare::core::Environment& env, const fs::path& home) {
    auto cfg = config_home(env);
    if (!cfg) return std::nullopt;
    std::ifstream in(*cfg / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.starts_with("$HOME")) {
            std::string rest = value.substr(5);
            if (!rest.empty() && rest.front() != '/') continue;
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            return rest.empty() ? home : home / rest;
        }
        if (fs::path(value).is_absolute()) return fs::path(value);
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> known_folder_path(KnownFolder folder, const quillomare::core::Environment& env) {
    switch (folder) {
        case KnownFolder::RoamingAppData:
            return config_home(env);
        case KnownFolder::LocalAppData:
            if (auto x = xdg_dir(env, "XDG_DATA_HOME")) return x;
            if (auto h = home_dir(env)) return *h / ".local" / "share";
            return std::nullopt;
        case KnownFolder::Downloads: {
            auto h = home_dir(env);
            if (!h) return std::nullopt;
            if (auto d = user_dirs_download(env, *h)) return d;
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

/*
 * Looks up a folder by scanning the config file line by line. The first matching line with a
 * usable value wins; unusable ones are passed over.
 */
#include "core/user_dirs.h"

#include <fstream>
#include <string>

namespace quillomare::core {

namespace stdfs = std::filesystem;

stdfs::path config_home(const Environment& env, const stdfs::path& home) {
    if (auto v = env.get("XDG_CONFIG_HOME"); v && !v->empty() && stdfs::path(*v).is_absolute()) return stdfs::path(*v);
    return home / ".config";
}

std::optional<stdfs::path> user_dir(const Environment& env, std::string_view key, const stdfs::path& home) {
    std::ifstream in(config_home(env, home) / "user-dirs.dirs");
    const std::string prefix = std::string(key) + "=\"";
    std::string line;
    while (std::getline(in, line)) {
        // The size test rejects a line that ends at the opening quote, which would otherwise pass
        // as the closing one.
        if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.starts_with("$HOME")) {
            std::string rest = value.substr(5);
            // Rejects longer names such as "$HOMEDIR".
            if (!rest.empty() && rest.front() != '/') continue;
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            // Leading slashes had to go, because appending an absolute path would replace `home`.
            return rest.empty() ? home : home / rest;
        }
        if (stdfs::path(value).is_absolute()) return stdfs::path(value);
    }
    return std::nullopt;
}

}  // namespace quillomare::core

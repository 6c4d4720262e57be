#include "core/env.h"

#include <cstdlib>

namespace quillomare::core {
namespace {

class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override {
        // getenv needs a terminated name; names are short, so a copy is cheap.
        const std::string key(name);
        if (const char* value = std::getenv(key.c_str())) return std::string(value);
        return std::nullopt;
    }
};

}  // namespace

const Environment& process_environment() {
    static const ProcessEnvironment env;
    return env;
}

std::optional<std::string> FixedEnvironment::get(std::string_view name) const {
    if (auto it = vars_.find(name); it != vars_.end()) return it->second;
    return std::nullopt;
}

}  // namespace quillomare::core

#pragma once
// The process environment behind a small interface, so that logic depending on a
// QUILLOMARE_ variable takes an Environment and tests hand it a fixed one.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillomare::core {

class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value; none when it is not set. A variable set to "" is set.
    virtual std::optional<std::string> get(std::string_view name) const = 0;
    bool is_set(std::string_view name) const { return get(name).has_value(); }
};

// The real environment of this process.
const Environment& process_environment();

// A fixed set of variables (tests, and callers that snapshot the environment).
class FixedEnvironment final : public Environment {
public:
    FixedEnvironment() = default;
    FixedEnvironment(std::initializer_list<std::pair<const std::string, std::string>> vars) : vars_(vars) {}

    void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
    void unset(std::string_view name) {
        if (auto it = vars_.find(name); it != vars_.end()) vars_.erase(it);
    }
    std::optional<std::string> get(std::string_view name) const override;

private:
    std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace quillomare::core

#pragma once
// Reading the firewall's rule store for this program: which inbound rules are the
// program's, and whether they let it talk on every kind of network it is connected to.
// Pure functions over the stored rule texts; the store itself exists only on Windows.
//
// A rule text is "|"-separated fields of "Key=Value". Keys are matched exactly and values
// without regard to ASCII case: Dir=In, Action=Allow (any other action blocks), Active=TRUE,
// Profile=Domain/Private/Public (several add up; none means all), App=<path>,
// AppPkgId=<package SID>.

#include "platform/setup.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillomare::platform::firewall {

// Network kinds, as the firewall's profile bits.
namespace kind {
inline constexpr std::uint8_t domain = 1;
inline constexpr std::uint8_t private_ = 2;
inline constexpr std::uint8_t public_ = 4;
inline constexpr std::uint8_t all = 7;
}  // namespace kind

// What a rule is matched against: the running program's path, or its package SID when it
// runs packaged. Matched as lower-case text (ASCII letters only are folded).
struct Identity {
    enum class By : std::uint8_t { Path, Package };
    By by = By::Path;
    std::string value;
};

struct FirewallRule {
    std::optional<std::string> app;      // lower-case
    std::optional<std::string> package;  // lower-case
    bool allow = false;
    std::uint8_t profiles = kind::all;
    friend bool operator==(const FirewallRule&, const FirewallRule&) = default;
};

// The store's values longer than this are skipped, as the store's enumeration does.
inline constexpr std::size_t max_rule_bytes = 16'384;

// The active inbound rules of this program among `rules`.
std::vector<FirewallRule> matching_rules(std::span<const std::string> rules, const Identity& identity);

// The status. No identity, or no store (`rules` none): Unknown. `connected` is none when the
// network list could not be read; the block test then assumes every kind.
setup::FirewallStatus status(const std::optional<Identity>& identity,
                             const std::optional<std::vector<std::string>>& rules, std::optional<std::uint8_t> connected);

// The bit set of the platform's answer, and back.
setup::NetworkProfiles to_profiles(std::uint8_t bits);
std::uint8_t to_bits(const setup::NetworkProfiles& profiles);

}  // namespace quillomare::platform::firewall

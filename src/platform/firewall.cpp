#include "platform/firewall.h"

#include "core/ascii.h"

namespace quillomare::platform::firewall {

namespace {

bool same_ascii_case_blind(std::string_view a, std::string_view b) { return core::ascii_lower(a) == core::ascii_lower(b); }

}  // namespace

std::vector<FirewallRule> matching_rules(std::span<const std::string> rules, const Identity& identity) {
    const std::string wanted = core::ascii_lower(identity.value);
    std::vector<FirewallRule> out;
    for (const auto& stored : rules) {
        if (stored.size() > max_rule_bytes) continue;
        // The stored value is text up to its first NUL.
        const std::string_view text(stored.data(), std::min(stored.find('\0'), stored.size()));
        FirewallRule rule;
        bool inbound = false, active = false, has_action = false;
        std::uint8_t profiles = 0;
        std::size_t at = 0;
        while (at <= text.size()) {
            const std::size_t bar = std::min(text.find('|', at), text.size());
            const std::string_view field = text.substr(at, bar - at);
            at = bar + 1;
            const std::size_t eq = field.find('=');
            if (eq == std::string_view::npos) continue;
            const std::string_view key = field.substr(0, eq), value = field.substr(eq + 1);
            if (key == "Dir") {
                inbound = same_ascii_case_blind(value, "In");
            } else if (key == "Action") {
                has_action = true;
                rule.allow = same_ascii_case_blind(value, "Allow");
            } else if (key == "Active") {
                active = same_ascii_case_blind(value, "TRUE");
            } else if (key == "Profile") {
                if (same_ascii_case_blind(value, "Domain")) profiles |= kind::domain;
                else if (same_ascii_case_blind(value, "Private")) profiles |= kind::private_;
                else if (same_ascii_case_blind(value, "Public")) profiles |= kind::public_;
            } else if (key == "App") {
                rule.app = core::ascii_lower(value);
            } else if (key == "AppPkgId") {
                rule.package = core::ascii_lower(value);
            }
        }
        const auto& id = identity.by == Identity::By::Package ? rule.package : rule.app;
        if (!active || !inbound || !has_action || id != wanted) continue;
        rule.profiles = profiles == 0 ? kind::all : profiles;
        out.push_back(std::move(rule));
    }
    return out;
}

setup::FirewallStatus status(const std::optional<Identity>& identity, const std::optional<std::vector<std::string>>& rules,
                             std::optional<std::uint8_t> connected) {
    using setup::FirewallStatus;
    if (!identity || !rules) return FirewallStatus::Unknown;
    const auto mine = matching_rules(*rules, *identity);
    if (mine.empty()) return FirewallStatus::NoRule;
    const std::uint8_t block_kinds = connected.value_or(kind::all);
    std::uint8_t allowed = 0;
    for (const auto& r : mine) {
        if (!r.allow && (r.profiles & block_kinds) != 0) return FirewallStatus::Blocked;
        if (r.allow) allowed |= r.profiles;
    }
    if (connected && (*connected & ~allowed) != 0) return FirewallStatus::WrongNetworkKind;
    return allowed != 0 ? FirewallStatus::Allowed : FirewallStatus::WrongNetworkKind;
}

setup::NetworkProfiles to_profiles(std::uint8_t bits) {
    return {(bits & kind::public_) != 0, (bits & kind::private_) != 0, (bits & kind::domain) != 0};
}

std::uint8_t to_bits(const setup::NetworkProfiles& p) {
    return static_cast<std::uint8_t>((p.is_public ? kind::public_ : 0) | (p.is_private ? kind::private_ : 0) |
                                     (p.is_domain ? kind::domain : 0));
}

}  // namespace quillomare::platform::firewall

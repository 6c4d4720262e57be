#include "platform/firewall.h"

#include "core/ascii.h"

#include <gtest/gtest.h>

namespace quillomare::platform::firewall::firewall_test {
namespace {

using setup::FirewallStatus;

const Identity me{Identity::By::Path, R"(C:\Program Files\Quillomare\quillomare.exe)"};
const std::string app = R"(App=C:\PROGRAM FILES\Quillomare\QUILLOMARE.EXE)";

std::string rule(const std::string& fields) { return "v2.31|" + fields + "|" + app + "|Name=Quillomare|"; }

TEST(FirewallRules, KeysExactlyValuesWithoutCase) {
    const struct {
        const char* what;
        std::string text;
        std::optional<FirewallRule> kept;
    } rows[] = {
        {"allow, no profile: every kind", rule("Action=Allow|Active=TRUE|Dir=In"),
         FirewallRule{core::ascii_lower(me.value), std::nullopt, true, kind::all}},
        {"values without case", rule("action=Allow|Action=allow|Active=true|Dir=in|Profile=private"),
         FirewallRule{core::ascii_lower(me.value), std::nullopt, true, kind::private_}},
        {"profiles add up", rule("Action=Block|Active=TRUE|Dir=In|Profile=Private|Profile=Public"),
         FirewallRule{core::ascii_lower(me.value), std::nullopt, false, kind::private_ | kind::public_}},
        {"an unknown profile counts as none", rule("Action=Allow|Active=TRUE|Dir=In|Profile=Work"),
         FirewallRule{core::ascii_lower(me.value), std::nullopt, true, kind::all}},
        {"any other action blocks", rule("Action=Deny|Active=TRUE|Dir=In"),
         FirewallRule{core::ascii_lower(me.value), std::nullopt, false, kind::all}},
        {"a key in another case is no key", rule("action=Allow|Active=TRUE|Dir=In"), std::nullopt},
        {"inactive", rule("Action=Allow|Active=FALSE|Dir=In"), std::nullopt},
        {"outbound", rule("Action=Allow|Active=TRUE|Dir=Out"), std::nullopt},
        {"Dir must be exactly In", rule("Action=Allow|Active=TRUE|Dir=Inbound"), std::nullopt},
        {"another program", "Action=Allow|Active=TRUE|Dir=In|App=C:\\other.exe", std::nullopt},
        {"no program", "Action=Allow|Active=TRUE|Dir=In", std::nullopt},
        {"text ends at a NUL", std::string("Action=Allow|Active=TRUE|Dir=In|") + app + std::string("\0|Dir=Out", 9),
         FirewallRule{core::ascii_lower(me.value), std::nullopt, true, kind::all}},
        {"a value the store cannot hand over", rule("Action=Allow|Active=TRUE|Dir=In|Desc=" + std::string(16'384, 'x')),
         std::nullopt},
    };
    for (const auto& r : rows) {
        const std::vector<std::string> store = {r.text};
        const auto kept = matching_rules(store, me);
        if (!r.kept) {
            EXPECT_TRUE(kept.empty()) << r.what;
            continue;
        }
        ASSERT_EQ(kept.size(), 1u) << r.what;
        EXPECT_EQ(kept[0], *r.kept) << r.what;
    }
    // A packaged program is matched by its package SID.
    const Identity package{Identity::By::Package, "S-1-15-2-1234"};
    const std::vector<std::string> store = {"Action=Allow|Active=TRUE|Dir=In|AppPkgId=s-1-15-2-1234",
                                            rule("Action=Allow|Active=TRUE|Dir=In")};
    const auto kept = matching_rules(store, package);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].package, "s-1-15-2-1234");
}

TEST(FirewallStatus, ByRulesAndConnectedKinds) {
    const std::string allow_private = rule("Action=Allow|Active=TRUE|Dir=In|Profile=Private");
    const std::string allow_public = rule("Action=Allow|Active=TRUE|Dir=In|Profile=Public");
    const std::string block_public = rule("Action=Block|Active=TRUE|Dir=In|Profile=Public");
    const std::string block_all = rule("Action=Block|Active=TRUE|Dir=In");
    const std::uint8_t priv_pub = kind::private_ | kind::public_;
    const struct {
        const char* what;
        std::vector<std::string> rules;
        std::optional<std::uint8_t> connected;
        FirewallStatus want;
    } rows[] = {
        {"block without profile, private", {block_all, allow_private}, kind::private_, FirewallStatus::Blocked},
        {"block without profile, domain", {block_all}, kind::domain, FirewallStatus::Blocked},
        {"private and public allowed", {allow_private, allow_public}, priv_pub, FirewallStatus::Allowed},
        {"domain connected too", {allow_private, allow_public}, priv_pub | kind::domain, FirewallStatus::WrongNetworkKind},
        {"public blocked, private connected", {block_public, allow_private}, kind::private_, FirewallStatus::Allowed},
        {"only a block that does not apply", {block_public}, kind::private_, FirewallStatus::WrongNetworkKind},
        {"network list unreadable: a public block applies", {block_public, allow_private}, std::nullopt,
         FirewallStatus::Blocked},
        {"network list unreadable, allowed", {allow_private}, std::nullopt, FirewallStatus::Allowed},
        {"nothing connected", {allow_private}, std::uint8_t{0}, FirewallStatus::Allowed},
        {"inactive or outbound only", {rule("Action=Allow|Active=FALSE|Dir=In"), rule("Action=Allow|Active=TRUE|Dir=Out")},
         kind::private_, FirewallStatus::NoRule},
        {"no rule", {}, kind::private_, FirewallStatus::NoRule},
    };
    for (const auto& r : rows) EXPECT_EQ(status(me, r.rules, r.connected), r.want) << r.what;
    EXPECT_EQ(status(std::nullopt, std::vector<std::string>{allow_private}, kind::private_), FirewallStatus::Unknown);
    EXPECT_EQ(status(me, std::nullopt, kind::private_), FirewallStatus::Unknown);
}

TEST(FirewallStatus, ProfileBitsAndThePlatformsAnswer) {
    for (std::uint8_t bits = 0; bits <= kind::all; ++bits) EXPECT_EQ(to_bits(to_profiles(bits)), bits);
    const auto p = to_profiles(kind::public_ | kind::domain);
    EXPECT_TRUE(p.is_public);
    EXPECT_TRUE(p.is_domain);
    EXPECT_FALSE(p.is_private);
}

}  // namespace
}  // namespace quillomare::platform::firewall::firewall_test

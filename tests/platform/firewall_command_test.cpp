#include "platform/firewall_command.h"

#include <gtest/gtest.h>

namespace quillomare::platform::firewall_command::firewall_command_test {
namespace {

TEST(FirewallCommand, QuotesForPowerShell) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {R"(C:\Program Files\Quillomare\quillomare.exe)", R"('C:\Program Files\Quillomare\quillomare.exe')"},
        {"C:\\Users\\O'Brien\\q.exe", "'C:\\Users\\O''Brien\\q.exe'"},
        {"''", "''''''"},
        {"a'; Remove-Item -Recurse C:\\; '", "'a''; Remove-Item -Recurse C:\\; '''"},
        // The typographic quotes also end a single-quoted string in PowerShell.
        {"O\u2019Brien", "'O\u2019\u2019Brien'"},
        {"\u2018x\u201b", "'\u2018\u2018x\u201b\u201b'"},
        {"a\"b", "'a\\\"b'"},
        {"", "''"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
    EXPECT_EQ(program_argument("C:\\q'.exe"), "-Program 'C:\\q''.exe'");
    EXPECT_EQ(package_argument("Quillomare_8wekyb3d8bbwe"), "-Package 'Quillomare_8wekyb3d8bbwe'");
}

TEST(FirewallCommand, ProfileList) {
    const struct {
        setup::NetworkProfiles p;
        const char* want;
    } cases[] = {
        {{true, true, false}, "Private,Public"},
        {{true, false, true}, "Private,Domain,Public"},
        {{true, true, true}, "Private,Domain,Public"},
        {{false, true, false}, "Private,Domain"},
        {{false, false, true}, "Private,Domain"},
        {{false, false, false}, "Private,Domain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(profile_list(c.p), c.want) << c.p.is_public << c.p.is_private << c.p.is_domain;
}

TEST(FirewallCommand, RepairArguments) {
    EXPECT_EQ(
        repair_arguments("-Program 'C:\\q.exe'", "Private,Public"),
        "-NoProfile -NonInteractive -Command \"Get-NetFirewallApplicationFilter -Program 'C:\\q.exe' | "
        "Get-NetFirewallRule | Where-Object { $_.Direction -eq 'Inbound' -and $_.Action -eq 'Block' } | "
        "Remove-NetFirewallRule -ErrorAction SilentlyContinue; Remove-NetFirewallRule -DisplayName 'Quillomare*' "
        "-ErrorAction SilentlyContinue; New-NetFirewallRule -DisplayName 'Quillomare discovery' -Direction Inbound "
        "-Action Allow -Profile Private,Public -Program 'C:\\q.exe' -Protocol UDP -LocalPort 41417,5353 | Out-Null; "
        "New-NetFirewallRule -DisplayName 'Quillomare sessions' -Direction Inbound -Action Allow -Profile "
        "Private,Public -Program 'C:\\q.exe' -Protocol TCP | Out-Null\"");
    EXPECT_EQ(settings_program, "control");
    EXPECT_EQ(settings_arguments(),
              (std::vector<std::string>{"/name", "Microsoft.WindowsFirewall", "/page", "pageConfigureApps"}));
}

TEST(SetupPlatform, LinuxNeedsNeitherStep) {
    auto platform = setup::system_setup();
    const auto items = platform->checklist();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "firewall");
    EXPECT_EQ(items[1].id, "uac-control");
    for (const auto& item : items) {
        EXPECT_EQ(item.state, setup::state_done) << item.id;
        EXPECT_EQ(item.body, setup::not_needed_body) << item.id;
        EXPECT_TRUE(std::holds_alternative<std::monostate>(item.button)) << item.id;
    }
    EXPECT_EQ(platform->firewall_status(), setup::FirewallStatus::NotNeeded);
    EXPECT_EQ(platform->helper_status(), setup::HelperStatus::NotNeeded);
    EXPECT_FALSE(platform->run_elevated("--install-uia-service"));
    EXPECT_FALSE(platform->change_in_flight());
}

}  // namespace
}  // namespace quillomare::platform::firewall_command::firewall_command_test

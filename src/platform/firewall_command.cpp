#include "platform/firewall_command.h"

#include <fmt/format.h>

namespace quillomare::platform::firewall_command {

std::string quote(std::string_view text) {
    // PowerShell ends a single-quoted string at any of ' ‘ ’ ‚ ‛, so each is doubled; a "
    // would end the -Command argument around the whole script, so it is escaped for the
    // command line.
    std::string out = "'";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'') {
            out += "''";
        } else if (c == '"') {
            out += "\\\"";
        } else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   static_cast<unsigned char>(text[i + 2]) >= 0x98 && static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
            const auto mark = text.substr(i, 3);
            out += mark;
            out += mark;
            i += 2;
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string program_argument(std::string_view path) { return "-Program " + quote(path); }
std::string package_argument(std::string_view family) { return "-Package " + quote(family); }

std::string profile_list(const setup::NetworkProfiles& p) {
    if (p.is_public && p.is_domain) return "Private,Domain,Public";
    if (p.is_public) return "Private,Public";
    return "Private,Domain";
}

std::string repair_arguments(std::string_view app, std::string_view profiles) {
    const std::string filter = fmt::format("Get-NetFirewallApplicationFilter {}", app);
    return fmt::format(
        "-NoProfile -NonInteractive -Command \"{} | Get-NetFirewallRule | Where-Object {{ $_.Direction -eq 'Inbound' "
        "-and $_.Action -eq 'Block' }} | Remove-NetFirewallRule -ErrorAction SilentlyContinue; Remove-NetFirewallRule "
        "-DisplayName 'Quillomare*' -ErrorAction SilentlyContinue; New-NetFirewallRule -DisplayName 'Quillomare "
        "discovery' -Direction Inbound -Action Allow -Profile {} {} -Protocol UDP -LocalPort {},{} | Out-Null; "
        "New-NetFirewallRule -DisplayName 'Quillomare sessions' -Direction Inbound -Action Allow -Profile {} {} "
        "-Protocol TCP | Out-Null\"",
        filter, profiles, app, 41417, 5353, profiles, app);
}

std::vector<std::string> settings_arguments() {
    return {"/name", "Microsoft.WindowsFirewall", "/page", "pageConfigureApps"};
}

}  // namespace quillomare::platform::firewall_command

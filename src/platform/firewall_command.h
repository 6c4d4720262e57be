#pragma once
// The command texts of the firewall repair. Pure: the program path or package name is
// quoted so that nothing in it can change what the command does.

#include "platform/setup.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillomare::platform::firewall_command {

// A PowerShell single-quoted string: every ' doubled, the whole in single quotes.
std::string quote(std::string_view text);

// "-Program '<path>'" or "-Package '<family>'".
std::string program_argument(std::string_view program_path);
std::string package_argument(std::string_view package_family);

// "Private,Domain,Public", "Private,Public" or "Private,Domain".
std::string profile_list(const setup::NetworkProfiles& profiles);

// The argument text of the elevated PowerShell that replaces the program's rules.
std::string repair_arguments(std::string_view application_argument, std::string_view profiles);

// The program and arguments that open the firewall's settings for allowed programs.
inline constexpr std::string_view settings_program = "control";
std::vector<std::string> settings_arguments();

}  // namespace quillomare::platform::firewall_command

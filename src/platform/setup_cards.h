#pragma once
// The two cards of the setup checklist where the firewall and administrator prompts exist:
// what each status shows, and which button it offers.

#include "platform/setup.h"

namespace quillomare::platform::setup {

inline constexpr std::string_view firewall_title = "Allow Quillomare through the firewall";
inline constexpr std::string_view uac_title = "Control administrator prompts from another computer";

ChecklistItem firewall_card(FirewallStatus status);
// A change in flight wins over the status: the card then has no button.
ChecklistItem uac_card(HelperStatus status, bool change_in_flight);

}  // namespace quillomare::platform::setup

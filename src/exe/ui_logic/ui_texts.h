#pragma once
// Texts and small records the bridge derives from the core's messages: the status line,
// the words of checklist and address states, transfer-strip rows, and the addresses the
// window's links open.

#include "app/core/base/ui_message.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillomare::exe::ui_logic {

// "Controlling {name}" while controlling; else "Ready", "1 computer connected" or
// "{n} computers connected".
std::string status_line(const std::optional<std::string>& controlled, unsigned connected);

// 0 "ready", 1 "needs-action", anything else "info".
std::string_view setup_state_word(std::uint8_t state);
// 0 "working", 1 "done", anything else "failed".
std::string_view address_state_word(std::uint8_t state);

struct TransferStripRow {
    std::string title;
    std::string peer_id;
    std::uint64_t id = 0;
    std::string state;  // "active", "done", "failed"
    std::string error;  // only for "failed"
    double progress = 0.0;
    // While it runs: "42% · 3.1 MB of 7.4 MB" (the percentage alone while the size is unknown).
    std::string detail;

    friend bool operator==(const TransferStripRow&, const TransferStripRow&) = default;
};
TransferStripRow transfer_strip_row(const app::core::lifecycle::TransferRow& row);

inline constexpr std::string_view website_url = "https://quillomare.app/";
inline constexpr std::string_view documentation_url = "https://quillomare.app/docs/";
inline constexpr std::string_view new_issue_url = "https://quillomare.app/issues/new";

// Letters, digits and "-._~" stay; every other byte becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);
// The new-issue address with this machine's details ("Linux (x86_64) — Quillomare v…").
std::string issue_link(std::string_view app_version);

}  // namespace quillomare::exe::ui_logic

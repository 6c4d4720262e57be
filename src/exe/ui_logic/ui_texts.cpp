#include "exe/ui_logic/ui_texts.h"

#include "app/core/transfers/transfers.h"

#include "core/os_kind.h"
#include "exe/ui_logic/device_model.h"

#include <fmt/format.h>

#include <algorithm>

namespace quillomare::exe::ui_logic {

std::string status_line(const std::optional<std::string>& controlled, unsigned connected) {
    if (controlled) return fmt::format("Controlling {}", *controlled);
    if (connected == 0) return "Ready";
    if (connected == 1) return "1 computer connected";
    return fmt::format("{} computers connected", connected);
}

std::string_view setup_state_word(std::uint8_t state) {
    switch (state) {
    case 0: return "ready";
    case 1: return "needs-action";
    default: return "info";
    }
}

std::string_view address_state_word(std::uint8_t state) {
    switch (state) {
    case 0: return "working";
    case 1: return "done";
    default: return "failed";
    }
}

TransferStripRow transfer_strip_row(const app::core::lifecycle::TransferRow& row) {
    using Kind = app::core::lifecycle::TransferOutcomeKind;
    TransferStripRow r;
    r.title = row.title;
    r.peer_id = row.peer.to_string();
    r.id = row.id;
    switch (row.outcome.kind) {
    case Kind::Running: r.state = "active"; break;
    case Kind::Finished: r.state = "done"; break;
    case Kind::Failed:
        r.state = "failed";
        r.error = row.outcome.text;
        break;
    }
    r.progress = row.total == 0 ? 0.0
                                : std::min(static_cast<double>(row.done) / static_cast<double>(row.total), 1.0);
    if (r.state == "active") {
        r.detail = fmt::format("{:.0f}%", r.progress * 100.0);
        if (row.total > 0)
            r.detail += fmt::format(" · {} of {}", app::core::transfers::format_size(std::min(row.done, row.total)),
                                    app::core::transfers::format_size(row.total));
    }
    return r;
}

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

namespace {
constexpr std::string_view machine_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}
}  // namespace

std::string issue_link(std::string_view app_version) {
    const std::string machine =
        fmt::format("{} ({}) — Quillomare v{}", os_label(core::current_os_kind()), machine_arch(), app_version);
    return fmt::format("{}?template=bug_report.yml&machine-a={}", new_issue_url, percent_encode(machine));
}

}  // namespace quillomare::exe::ui_logic

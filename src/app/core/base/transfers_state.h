#pragma once
// transfers::State: the core's part of its state for transfers: the running ones in both
// directions, the pending drop, and where received files land.

#include "app/core/base/ui_message.h"
#include "app/core/base/transfers_records.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace quillomare::app::core::transfers {

struct State {
    // where received files land, once the settings named a usable folder
    std::filesystem::path drop_dir;
    std::uint64_t counter = 0;  // the last transfer id handed out

    std::map<Key, OutgoingTransfer> outgoing;
    std::map<Key, IncomingTransfer> incoming;
    // Incoming transfers whose receiving task has all it will get (the last chunk, or it
    // stopped taking them): its report ends their rows.
    std::set<Key> handed_off;
    std::map<Key, FinishedOutgoing> finished;
    std::optional<PendingDrop> pending_drop;
    std::optional<CrossedDrag> crossed_drag;
    std::vector<SpoolExpiry> spool_expiries;
    // The carry toast last sent: (from, id, items); none once hidden.
    std::optional<std::tuple<qc::Uuid, std::uint64_t, std::uint32_t>> carry_toast;
    std::optional<std::filesystem::path> last_landed;
    // Rows that end a transfer and met a full UI queue: offered again, in order, until taken,
    // so the window never shows an ended transfer as running.
    std::vector<lifecycle::TransferRow> unsent_endings;
    std::uint64_t spool_counter = 0;
    transfer::Timing timing{};

    CaseProbe case_probe;    // empty: the real probe
    FreeSpace free_space;    // empty: the file system's answer
    Reveal reveal;           // empty: the desktop's file manager
};

}  // namespace quillomare::app::core::transfers

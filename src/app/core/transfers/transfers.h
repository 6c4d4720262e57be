#pragma once
// The core's side of transfers: the texts its rows and logs show.

#include "app/transfer/send.h"
#include "core/protocol/packet.h"

#include <cstdint>
#include <string>

namespace quillomare::app::core::transfers {

// "{} bytes" below 1 KB, whole KB below 1 MB, else MB with one decimal.
std::string format_size(std::uint64_t bytes);

// "text", "an image", "{} pasted file(s)", "{} dragged file(s)".
std::string kind_label(const quillomare::core::TransferKind& kind);

// What an incoming transfer brings, for its row's title: one file by its name and size
// ("\"holiday.mov\" (64.0 MB)"), several by the kind label and their total size
// ("6 dragged file(s) (2.0 MB)"), anything else by the kind label.
std::string incoming_label(const quillomare::core::TransferKind& kind);

// What a job sends, for logs and the row's title: "text (1.0 MB)", "3 file(s) (12 KB)",
// "2 file(s)".
std::string job_label(const transfer::send::Job& job);

}  // namespace quillomare::app::core::transfers

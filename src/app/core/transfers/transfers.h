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

// What a job sends, for logs and the row's title: "text (1.0 MB)", "3 file(s) (12 KB)",
// "2 file(s)".
std::string job_label(const transfer::send::Job& job);

}  // namespace quillomare::app::core::transfers

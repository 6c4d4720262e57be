#pragma once
// The rig verbs: what the loopback diagnostics server forwards when the program was started
// for a test rig, so that a whole-program test can pair, connect, extend and read state
// without a click. Each runs in the core task like a command from the window and answers
// one text.

#include "app/core/base/command.h"
#include "core/uuid.h"

#include <asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::rig {

inline constexpr std::string_view log_target = "quillomare_app::core::rig";

// A candidate for `connect`, `trust` or `extend`: its UUID and the name it goes by.
using Candidate = std::pair<quillomare::core::Uuid, std::string>;

// The one candidate whose lower-cased name contains the lower-cased `arg`, or the answer
// that says why there is none ("no device matches '…'", "'…' matches N devices: …").
std::variant<quillomare::core::Uuid, std::string> resolve(std::string_view arg, const std::vector<Candidate>& candidates);

// Runs `verb` with `arg` and answers on `reply`.
asio::awaitable<void> run_verb(CoreState& state, std::string verb, std::string arg, command::ReplySender reply);

}  // namespace quillomare::app::core::rig

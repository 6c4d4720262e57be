#pragma once
// The helper-mode verbs of the command line. One executable is both the desktop program
// and a set of single-purpose helper processes; a verb on the command line picks the
// helper and nothing of the normal start runs.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillomare::exe::verbs {

// In the order they are tested: the first one found wins, wherever it stands on the line.
enum class Verb {
    PrintIdentity,
    UiaHelper,
    UiaLaunch,
    UiaService,
    InstallUiaService,
    RemoveUiaService,
    CrashTest,
    PurgeSystem,
    InstallVdd,
    VddWatchdogLaunch,
    VddWatchdog,
};

std::string_view verb_text(Verb verb);

// Verbs from `CrashTest` on, and the normal start, run with the desktop crash capture;
// the earlier ones have none or their own.
constexpr bool runs_with_crash_capture(Verb verb) { return verb >= Verb::CrashTest; }

struct VerbCall {
    Verb verb;
    std::string crash_suffix;  // CrashTest: the rest of the argument after "--crash-test"
    std::string path;          // InstallVdd: the archive; VddWatchdogLaunch: the pid file
    std::uint32_t pid = 0;     // VddWatchdogLaunch, VddWatchdog
};

// Finds the verb of a command line (the program's own path first). No verb: nullopt. A
// verb whose arguments are missing or malformed gives its usage text.
std::expected<std::optional<VerbCall>, std::string> find_verb(std::span<const std::string> args);

// `--crash-test` asks for a native fault exactly when its suffix is "=native".
inline bool crash_test_is_native(std::string_view suffix) { return suffix == "=native"; }

// True when the arguments hold `flag` as a whole, case-sensitive argument.
bool has_flag(std::span<const std::string> args, std::string_view flag);

}  // namespace quillomare::exe::verbs

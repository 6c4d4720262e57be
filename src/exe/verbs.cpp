#include "exe/verbs.h"

#include "core/pid_text.h"

#include <algorithm>
#include <array>

namespace quillomare::exe::verbs {

namespace {

constexpr std::array<std::string_view, 11> texts = {
    "--print-identity",     "--uia-helper",   "--uia-launch",   "--uia-service",
    "--install-uia-service", "--remove-uia-service", "--crash-test", "--purge-system",
    "--install-vdd",         "--vdd-watchdog-launch", "--vdd-watchdog",
};

constexpr std::string_view crash_prefix = "--crash-test";

}  // namespace

std::string_view verb_text(Verb verb) { return texts[static_cast<std::size_t>(verb)]; }

bool has_flag(std::span<const std::string> args, std::string_view flag) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a == flag; });
}

std::expected<std::optional<VerbCall>, std::string> find_verb(std::span<const std::string> args) {
    for (std::size_t v = 0; v < texts.size(); ++v) {
        const Verb verb = static_cast<Verb>(v);
        const std::string_view text = texts[v];
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& arg = args[i];
            if (verb == Verb::CrashTest) {
                if (!arg.starts_with(crash_prefix)) continue;
                return VerbCall{verb, arg.substr(crash_prefix.size())};
            }
            if (arg != text) continue;
            auto next = [&](std::size_t k) -> const std::string* {
                return i + k < args.size() ? &args[i + k] : nullptr;
            };
            switch (verb) {
            case Verb::InstallVdd: {
                const std::string* zip = next(1);
                if (zip == nullptr) return std::unexpected(std::string("usage: --install-vdd <zip path>"));
                return VerbCall{verb, {}, *zip};
            }
            case Verb::VddWatchdogLaunch: {
                const std::string* pid_text = next(1);
                const std::string* pidfile = next(2);
                auto pid = pid_text != nullptr ? core::parse_pid(*pid_text) : std::nullopt;
                if (!pid || pidfile == nullptr)
                    return std::unexpected(std::string("usage: --vdd-watchdog-launch <pid> <pidfile>"));
                return VerbCall{verb, {}, *pidfile, *pid};
            }
            case Verb::VddWatchdog: {
                const std::string* pid_text = next(1);
                auto pid = pid_text != nullptr ? core::parse_pid(*pid_text) : std::nullopt;
                if (!pid) return std::unexpected(std::string("usage: --vdd-watchdog <pid>"));
                return VerbCall{verb, {}, {}, *pid};
            }
            default: return VerbCall{verb};
            }
        }
    }
    return std::optional<VerbCall>{};
}

}  // namespace quillomare::exe::verbs

#pragma once
// What the clipboard thread and the core tell each other, and clipboard::State, the core's
// part of its state for the shared clipboard.

#include "core/uuid.h"
#include "core/watch.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillomare::app::core {

namespace qc = quillomare::core;

// A change of this computer's clipboard, as the clipboard thread reports it.
struct ClipboardChange {
    struct Text {
        std::string text;
        std::uint64_t hash = 0;
    };
    struct Image {
        std::vector<std::uint8_t> png;
        std::uint32_t width = 0, height = 0;
    };
    struct Files {
        std::vector<std::string> names;
        std::vector<std::uint64_t> sizes;
        std::vector<std::string> dirs;
        std::vector<std::string> paths;
        std::uint64_t total = 0;
    };
    struct Other {};
    std::optional<std::uint64_t> age_ms;
    std::variant<Text, Image, Files, Other> content;
};

// The operating system asked a file promise of this computer for the promised files.
struct PastePull {
    using Answer = std::variant<std::vector<std::string>, std::string>;  // landed files or error
    std::shared_ptr<std::function<void(Answer)>> reply;
    std::shared_ptr<std::atomic<std::uint64_t>> progress;  // ms stamp of the monotonic clock
    qc::Uuid from{};
    std::uint64_t clip_seq = 0;
};

// What the core asks of the clipboard thread.
struct ClipboardCommand {
    struct SetText {
        std::string text;
        std::uint64_t hash = 0;
    };
    struct SetDropFolder {
        std::string path;
    };
    struct Reannounce {};
    struct SetImage {
        std::vector<std::uint8_t> png;
        std::uint64_t hash = 0;
    };
    std::variant<SetText, SetDropFolder, Reannounce, SetImage> command;
};

}  // namespace quillomare::app::core

namespace quillomare::app::core::clipboard {

struct State {
    qc::Watch<std::string> latest_text;  // the latest copied text, shared
};

}  // namespace quillomare::app::core::clipboard

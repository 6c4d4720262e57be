#pragma once
// What the clipboard thread and the core tell each other, and clipboard::State, the core's
// part of its state for the shared clipboard.

#include "app/clipboard_sync/copy_clock.h"
#include "app/promise.h"
#include "core/clock.h"
#include "core/uuid.h"
#include "platform/clipboard.h"
#include "core/watch.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <filesystem>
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
        std::vector<std::uint8_t> png;  // 8-bit RGBA
        std::uint32_t width = 0, height = 0;
        std::uint64_t hash = 0;  // of the pixels
    };
    struct Files {
        std::vector<std::string> names;
        std::vector<std::uint64_t> sizes;
        std::vector<std::string> dirs;
        std::vector<std::string> paths;  // the copied selection
        std::vector<std::pair<std::filesystem::path, std::uint64_t>> files;  // what a pull reads
        std::uint64_t total = 0;
        std::uint64_t hash = 0;  // of the selection
    };
    struct Other {};
    // A copy too large to share: it stays on this computer, and the user is told.
    struct TooLarge {
        std::string what;  // "picture", "text", "file list"
        std::uint32_t width = 0, height = 0;  // a picture's, when known
    };
    // None for a fresh copy; a re-announcement carries the copy's age.
    std::optional<std::uint64_t> age_ms;
    std::variant<Text, Image, Files, Other, TooLarge> content;
};

// A paste of promised files needs them: the core pulls them from the copying peer.
using promise::PastePull;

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
    struct PromiseFiles {
        std::vector<platform::clipboard::PromisedFile> files;
        std::vector<std::string> dirs;
        std::shared_ptr<platform::clipboard::FileSource> promise;
        std::uint64_t fingerprint = 0;
    };
    struct LandDrop {
        using Answer = std::variant<std::vector<std::filesystem::path>, std::string>;  // landed paths or error
        std::function<void(Answer)> reply;  // may be empty
        std::vector<platform::clipboard::LandedItem> items;
    };
    std::variant<SetText, SetDropFolder, Reannounce, SetImage, PromiseFiles, LandDrop> command;
};

}  // namespace quillomare::app::core

namespace quillomare::app::core::clipboard {

// The file copy this computer announced last; peers' pulls are served from it.
struct LocalFileOffer {
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> dirs;
    std::vector<std::pair<std::filesystem::path, std::uint64_t>> files;
    std::uint64_t clip_seq = 0;
    std::uint64_t fingerprint = 0;
};

// The parts of one peer's manifest, gathered until its final offer.
struct OfferAccumulator {
    qc::Uuid peer{};
    std::uint64_t clip_seq = 0;
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> dirs;
    bool over_caps = false;
};

struct PeerManifest {
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> dirs;
    friend bool operator==(const PeerManifest&, const PeerManifest&) = default;
};

struct PromiseSource {
    qc::Uuid peer{};
    std::uint64_t clip_seq = 0;
    friend bool operator==(const PromiseSource&, const PromiseSource&) = default;
};

// The paste pull being served: at most one.
struct WaitingPaste {
    promise::Reply reply;
    qc::MonoTime requested_at{};
    // Set once every byte has arrived and the received files are being checked and built.
    std::optional<qc::MonoTime> last_activity;
    qc::Uuid peer{};
    std::uint64_t clip_seq = 0;
};

// The last pull that landed: repeated pastes of the same copy are answered from it.
struct PulledLanding {
    std::vector<platform::clipboard::LandedItem> items;
    std::filesystem::path spool;
    qc::Uuid peer{};
    std::uint64_t clip_seq = 0;
};

// Clipboard packets a peer may send in a burst, and how fast the allowance refills.
struct FloodGuard {
    double tokens = 0;
    qc::MonoTime refilled{};
    bool warned = false;
};

struct State {
    qc::Watch<std::string> latest_text;  // the latest copied text, shared
    std::shared_ptr<clipboard_sync::CopyClock> copy_clock;

    std::uint64_t clip_seq_counter = 0;
    std::optional<LocalFileOffer> local_offer;
    std::optional<OfferAccumulator> offer_parts;
    std::optional<PeerManifest> peer_manifest;
    std::optional<PromiseSource> promise_source;
    std::shared_ptr<promise::FilePromise> promise;
    std::uint64_t promised_fingerprint = 0;
    std::optional<WaitingPaste> waiting_paste;
    std::optional<PulledLanding> pulled_landing;

    std::map<qc::Uuid, FloodGuard> flood;
};

}  // namespace quillomare::app::core::clipboard

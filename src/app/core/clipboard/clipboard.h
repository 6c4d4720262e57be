#pragma once
// The core's clipboard handling: local copies announced to every peer, peers' copies put
// on this computer's clipboard (the newer copy wins), file manifests and their pulls.
// Everything here runs on the core task.

#include "app/core/base/clipboard_state.h"
#include "core/protocol/packet.h"
#include "core/uuid.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::clipboard {

inline constexpr std::string_view log_target = "quillomare_app::core::clipboard";

inline constexpr std::size_t max_inline_text = 60'000;      // longer texts go as transfers
inline constexpr std::size_t max_published_text = 65'536;
inline constexpr std::size_t manifest_part_entries = 1'000;
inline constexpr std::uint64_t manifest_part_bytes = 40'000;
inline constexpr std::size_t manifest_max_entries = 50'000;
inline constexpr std::uint64_t manifest_max_bytes = 4'194'304;
inline constexpr std::uint64_t max_shared_rgba = 67'108'864;  // what a receiver decodes
// A peer's clipboard packets: a burst of this many, then this many a second.
inline constexpr double flood_burst = 32;
inline constexpr double flood_per_second = 16;

// Keeps a copy of texts up to 65,536 bytes for whoever reads the latest text.
void publish_text(CoreState& s, const std::string& text);

asio::awaitable<void> on_local_change(CoreState& s, ClipboardChange change);

// The age when one is given and the peer lists "clipage1".
std::optional<std::uint64_t> peer_takes_clip_age(const CoreState& s, const qc::Uuid& peer,
                                                 std::optional<std::uint64_t> age);

struct ManifestPart {
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> dirs;
    std::uint64_t entries = 0;
    std::uint64_t name_bytes = 0;
};
// The part that takes the next entry of `length` bytes (a new one when the last is full).
ManifestPart& manifest_part_for(std::vector<ManifestPart>& parts, std::uint64_t length);
// The manifest split into parts of at most 1,000 entries and 40,000 bytes of names.
std::vector<ManifestPart> split_manifest(const std::vector<std::string>& names, const std::vector<std::uint64_t>& sizes,
                                         const std::vector<std::string>& dirs);

void announce_files(CoreState& s, const qc::Uuid& peer, std::uint64_t clip_seq, const std::vector<std::string>& names,
                    const std::vector<std::uint64_t>& sizes, const std::vector<std::string>& dirs, std::uint64_t hash,
                    bool with_age);

// The five clipboard packets, after the pairing gate and the sequence check.
bool is_clipboard_packet(const qc::Packet& packet);
void handle_clipboard_packet(CoreState& s, const qc::Uuid& from, const qc::Packet& packet);

void on_clipboard_text(CoreState& s, const qc::Uuid& from, const qc::packet::ClipboardText& text);
void on_files_offer_part(CoreState& s, const qc::Uuid& from, const qc::packet::ClipFilesOfferPart& part);
void on_files_offer(CoreState& s, const qc::Uuid& from, const qc::packet::ClipFilesOffer& offer);
void on_files_pull(CoreState& s, const qc::Uuid& from, const qc::packet::ClipFilesPull& pull);
void on_files_pull_nack(CoreState& s, const qc::Uuid& from, const qc::packet::ClipFilesPullNack& nack);

// The manifest promised for (peer, clip_seq), if that is what the clipboard promises.
std::optional<PeerManifest> held_manifest_for(const CoreState& s, const qc::Uuid& peer, std::uint64_t clip_seq);

// This computer's clipboard gets new content: the promise of a peer's files ends, with the
// paste waiting for them and the files an earlier paste fetched.
void supersede_clipboard(CoreState& s, const std::string& reason);

// ------------------------------------------------------------------ paste pulls

inline constexpr std::string_view paste_failed_title = "Quillomare — paste failed";
inline constexpr std::chrono::seconds pull_answer_limit{15};   // no transfer started by then
inline constexpr std::chrono::seconds pull_finish_limit{300};  // checking and building the tree
// A peer's reason for ending a pull is shown to the user: cleaned and cut to this length.
inline constexpr std::size_t max_peer_reason_chars = 256;

// A new promise of the peer's copy, whose pulls come to this core.
std::shared_ptr<promise::FilePromise> make_promise(CoreState& s, const qc::Uuid& peer, std::uint64_t clip_seq);

// A paste on this computer needs the promised files.
asio::awaitable<void> on_paste_pull(CoreState& s, PastePull pull);

// The end of a pulled-files transfer (the receiving task's report): the items of its tree
// or the error text.
void on_pull_finished(CoreState& s, const qc::Uuid& peer, std::uint64_t id, std::uint64_t clip_seq,
                      std::filesystem::path spool, std::variant<std::vector<platform::clipboard::LandedItem>, std::string> result);

// True when `kind` from `peer` is the pull the waiting paste is served by.
bool serves_waiting_paste(const CoreState& s, const qc::Uuid& peer, const qc::TransferKind& kind);
// A chunk of the waiting paste's pull arrived: its time limit starts again.
void pull_progressed(CoreState& s, const qc::Uuid& peer, const qc::TransferKind& kind);
// Every byte of the pull arrived; the received files are being checked and built.
void pull_bytes_arrived(CoreState& s, const qc::Uuid& peer, const qc::TransferKind& kind);
// A transfer ended without files: when it was the waiting paste's pull, the pull ends.
void end_pull_of(CoreState& s, const qc::Uuid& peer, const qc::TransferKind& kind, const std::string& reason);

// Answers the waiting paste with the reason (and tells the user, unless the user asked).
void fail_paste(CoreState& s, const std::string& reason);
// The pull under way ended without files: the paste fails, and the same copy is promised
// afresh so that the user can paste again.
void end_pull(CoreState& s, const std::string& reason);

// The copying peer's session closed.
void on_session_closed(CoreState& s, const qc::Uuid& peer);
// Housekeeping: a pull nothing reads any more is cancelled, stalled transfers are dropped,
// and a paste waits no longer than its limits.
void watch_pulls(CoreState& s);
void check_waiting_paste(CoreState& s);

// A peer connected: it hears of our file copy (with its age) and of our text or picture
// (the clipboard thread re-reads it).
void reannounce_to(CoreState& s, const qc::Uuid& peer);

}  // namespace quillomare::app::core::clipboard

#pragma once
// The core's records of running transfers, keyed by (peer, id): ids of outgoing transfers
// are this computer's, ids of incoming ones the sender's, so the two tables never mix.

#include "app/promise.h"
#include "app/transfer/recv.h"
#include "app/transfer/send.h"
#include "app/transfer/sha256.h"
#include "core/clock.h"
#include "core/protocol/packet.h"
#include "core/uuid.h"
#include "net/queue.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillomare::app::core::transfers {

namespace qc = quillomare::core;

using Key = std::pair<qc::Uuid, std::uint64_t>;

struct OutgoingTransfer {
    std::string what;  // the job label, shown in the row's title
    net::queue::Sender<transfer::send::Control> control;  // closed once the task is done
    // The receiver refused the data or cancelled the transfer: the row ends with its reason.
    std::optional<std::string> refused;
};

struct IncomingTransfer {
    // Text and images are collected here; files go to a receiving task.
    bool in_memory = true;
    std::vector<std::uint8_t> bytes;
    transfer::Sha256 sha;  // fed per chunk, so the end costs nothing on the core
    std::uint64_t received = 0;
    net::queue::Sender<transfer::recv::StreamMessage> stream;
    std::shared_ptr<std::atomic<std::uint64_t>> queued;  // passed to the task, not yet written

    qc::TransferKind kind;
    qc::MonoTime last_chunk{};
    qc::MonoTime last_progress{};
    std::uint64_t hash = 0;
    std::uint64_t total_bytes = 0;
    std::uint32_t next_seq = 0;
};

// An outgoing transfer that sent its last byte: the receiver may still refuse what it got
// (a failed check, a tree that cannot be built), and says so with a cancel.
struct FinishedOutgoing {
    std::string what;
    qc::MonoTime at{};
};
inline constexpr std::chrono::seconds finished_kept{30};

// What releases a pending drop: the controlling peer's left-button release, or (a drag
// carried back home) this computer's own.
enum class DropTrigger : std::uint8_t { RemoteRelease, LocalRelease };

// A drag that crossed to this computer and the transfer that delivers it.
struct PendingDrop {
    enum class Payload : std::uint8_t { Running, ReleasedEarly, Ready };

    // The spool folder once the transfer has completed (while it runs, its receiving task
    // owns the folder and removes it when it fails).
    std::optional<std::filesystem::path> spool;
    Payload payload = Payload::Running;
    std::vector<transfer::LandedItem> items;  // with Ready
    qc::MonoTime last_activity{};
    std::optional<qc::MonoTime> press_deadline;
    qc::Uuid from{};
    std::uint64_t transfer_id = 0;
    std::shared_ptr<promise::PromiseSlot> native;
    std::uint32_t item_count = 0;
    DropTrigger trigger = DropTrigger::RemoteRelease;
    bool delivered_natively = false;
    bool pressed = false;
    std::uint8_t press_retries = 0;
};

// A drag this computer carried over to a peer.
struct CrossedDrag {
    qc::Uuid peer{};
    std::uint64_t id = 0;
};

// A spool folder a native drop target may still read from, and when it goes.
struct SpoolExpiry {
    qc::MonoTime at{};
    std::filesystem::path spool;
};

// Whether a folder tells letter case apart (the case probe), and the space free for a
// folder: seams, so tests can answer for file systems this machine lacks.
using CaseProbe = std::function<bool(const std::filesystem::path& partial)>;
using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
// Shows a path in the file manager.
using Reveal = std::function<void(const std::filesystem::path&)>;

}  // namespace quillomare::app::core::transfers

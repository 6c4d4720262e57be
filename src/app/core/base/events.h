#pragma once
// CoreEvent: everything that tasks and threads other than the core task report to it, on
// one bounded queue (64). Each call site uses one of three ways of sending: an awaited
// send (runtime tasks), a blocking send (plain threads), or an offer that drops the event
// when the queue is full (high-rate and advisory events).

#include "app/core/base/queue.h"
#include "app/sessions/address.h"
#include "app/transfer/walk.h"
#include "core/clock.h"
#include "core/protocol/packet.h"
#include "core/uuid.h"
#include "net/intro.h"
#include "net/notices.h"
#include "net/update_manifest.h"
#include "net/session_events.h"

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>


namespace quillomare::app::core::events {

namespace qc = quillomare::core;
using qc::Uuid;

// An established session as the core keeps it; releasing it ends the session's tasks.
using net::SessionPtr;

// ------------------------------------------------------------------ session layer

using net::SessionUp;  // the intro, the session (owned), who dialled, the peer's IP
using net::DialFailed;

struct AddressResolved {
    std::string text;  // what the user typed
    std::variant<asio::ip::tcp::endpoint, std::string> result;
};

struct AddressDialResult {
    sessions::address::TypedDialProblem outcome;
    asio::ip::tcp::endpoint addr;
};

using net::PeerPacket;
using net::PeerPing;
using net::Rtt;
using net::SessionClosed;

using net::VideoConnected;
using net::VideoDialFailed;

// ------------------------------------------------------------------ extended display

struct VideoClosed {
    Uuid peer;
};
struct ReceiverStatus {
    Uuid peer;
    std::uint8_t r = 0, g = 0, b = 0;
};
struct ExtendStats {
    std::optional<double> rep_per_s;
    std::optional<std::uint32_t> lat_ms;
    Uuid peer;
    double fps = 0.0;
    double mbps = 0.0;
    std::uint64_t dropped = 0;
};
struct ExtendSetupStep {
    qc::MonoTime at{};
    Uuid peer;
    std::uint8_t mark = 0;
};
struct ExtendSetupPhase {
    std::uint8_t phase = 0;
    Uuid peer;
};
struct ReceiverScreen {
    bool presenting = false;
    Uuid peer;
};
struct ExtendMark {
    std::string value;
    std::string key;  // "encoder", "encoder_hw", "late_output"
    Uuid peer;
};
struct HostEncoder {
    std::string encoder;
    Uuid peer;
    std::optional<bool> hardware;
};
struct FrameWaiting {
    Uuid peer;
};
struct ExtendFailed {
    std::string message;
    Uuid peer;
};
struct VirtualDisplayVerified {
    Uuid peer;
    std::uint32_t serial = 0;
};
struct CursorPos {
    Uuid peer;
    double x = 0.0, y = 0.0;
};
struct CursorSprite {
    Uuid peer;
    std::vector<std::uint8_t> rgba;
    float hot_x = 0.0f, hot_y = 0.0f;
    std::uint16_t width = 0, height = 0;
};

// ------------------------------------------------------------------ transfers

enum class SendOutcomeKind : std::uint8_t { Done = 0, Rejected = 1, Cancelled = 2, Failed = 3 };
struct SendOutcome {
    SendOutcomeKind kind = SendOutcomeKind::Done;
    std::string text;  // the reason of Rejected, the error of Failed
};

struct OutgoingTransferDone {
    Uuid peer;
    std::uint64_t id = 0;
    SendOutcome outcome;
};
struct TransferProgress {
    Uuid peer;
    std::uint64_t id = 0;
    std::uint64_t sent = 0;
    std::uint64_t total = 0;
};
// What an incoming transfer left behind: the top-level items of its tree in the staging
// (spool) folder.
struct LandedFiles {
    std::vector<transfer::LandedItem> items;
    std::filesystem::path staging;
};
struct IncomingTransferDone {
    Uuid peer;
    std::uint64_t id = 0;
    qc::TransferKind kind;
    std::uint64_t hash = 0;
    std::variant<LandedFiles, std::string> result;  // the files, or the failure text
};
struct DropFinished {
    Uuid peer;
    std::variant<std::vector<std::filesystem::path>, std::string> result;  // saved paths or failure
};

using net::IncomingVersionMismatch;

// ------------------------------------------------------------------ background services

using net::cloud::UpdateManifest;

struct UpdateCheckResult {
    std::variant<UpdateManifest, std::string> result;
};
struct CrashReportResult {
    bool sent = false;
    std::string text;  // the report's fingerprint when sent, else the error
};
struct StartupUpdateCheckResult {
    std::variant<UpdateManifest, std::string> result;
};

using net::cloud::Notice;
using net::cloud::NoticeAction;
using net::cloud::NoticeDisplay;
using net::cloud::NoticeSeverity;
using NoticesFetched = net::cloud::NoticesFeed;
struct NoticesResult {
    std::variant<NoticesFetched, std::string> result;
};
struct UpdateProgress {
    std::string text;
};
struct UpdateFinished {
    std::optional<std::string> error;  // none: success (the program restarts)
};

// In the order of the enumeration.
using CoreEventVariant =
    std::variant<SessionUp, DialFailed, AddressResolved, AddressDialResult, SessionClosed, Rtt, PeerPing,
                 PeerPacket, VideoConnected, VideoDialFailed, VideoClosed, ReceiverStatus, ExtendStats,
                 ExtendSetupStep, ExtendSetupPhase, ReceiverScreen, ExtendMark, HostEncoder, FrameWaiting,
                 ExtendFailed, VirtualDisplayVerified, CursorPos, CursorSprite, OutgoingTransferDone,
                 TransferProgress, IncomingTransferDone, DropFinished, IncomingVersionMismatch,
                 UpdateCheckResult, CrashReportResult, StartupUpdateCheckResult, NoticesResult, UpdateProgress,
                 UpdateFinished>;

struct CoreEvent : CoreEventVariant {
    using CoreEventVariant::CoreEventVariant;
    using CoreEventVariant::operator=;

    template <class T>
    T* get_if() { return std::get_if<T>(static_cast<CoreEventVariant*>(this)); }
    template <class T>
    const T* get_if() const { return std::get_if<T>(static_cast<const CoreEventVariant*>(this)); }

    // The variant's name, as log lines show it.
    std::string_view name() const;
};

inline constexpr std::size_t queue_capacity = 64;

using Receiver = queue::Receiver<CoreEvent>;

// A sender of core events. Copies are cheap; hand one to every task that reports back.
class Sender {
public:
    Sender() = default;
    explicit Sender(queue::Sender<CoreEvent> tx) : tx_(std::move(tx)) {}

    // Awaited: waits for room. False when the core has stopped (the event is dropped).
    // Out of line: GCC compiles a coroutine defined in a header into every file that
    // includes it, with all it instantiates.
    asio::awaitable<bool> send(CoreEvent event);
    // Blocking, for threads outside the runtime. Never from inside a runtime task.
    bool send_blocking(CoreEvent event) { return tx_.send_blocking(std::move(event)); }
    // Offered: dropped at once when there is no room now.
    bool offer(CoreEvent event) { return tx_.try_send(std::move(event)) == queue::SendStatus::Sent; }
    // The core has stopped taking events.
    bool closed() const { return tx_.closed(); }

    explicit operator bool() const { return static_cast<bool>(tx_); }

private:
    queue::Sender<CoreEvent> tx_;
};

std::pair<Sender, Receiver> make_queue();

// Where the session tasks hand their events to the core (awaited sends). Sessions handed
// over through it run at `home` (none: where they were made).
std::shared_ptr<net::SessionEventSink> session_sink(Sender sender, asio::any_io_executor home = {});

}  // namespace quillomare::app::core::events

#pragma once
// Results shared between the core and platform threads that wait for files still on
// their way. PromiseSlot: one answer, settled once by the core; the waiting side blocks
// with short waits and gives up only after a long stretch without progress. FilePromise:
// what stands behind files a peer copied and this computer's clipboard promises; the
// first paste asks the core to pull them, later ones share the answer.

#include "app/transfer/spool.h"
#include "app/transfer/walk.h"
#include "core/clock.h"
#include "core/uuid.h"
#include "platform/clipboard.h"
#include "platform/input.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillomare::app::promise {

using Items = std::vector<transfer::LandedItem>;
using Result = std::expected<Items, std::string>;

inline constexpr std::chrono::seconds no_progress_limit{120};
inline constexpr std::string_view abandoned_text = "the drag source stopped waiting for the files";

class PromiseSlot {
public:
    // `clock` must outlive every waiter; the core's clock does, since the waiting threads
    // are joined before the core goes away.
    explicit PromiseSlot(const quillomare::core::Clock& clock);

    // The first result sticks; later ones are dropped.
    void settle(Result result);
    // Progress was made: the no-progress count starts again.
    void touch();
    bool settled() const;
    // How many threads wait in `wait` now.
    std::size_t waiters() const;
    // How long since the last progress (or since the slot was made).
    std::chrono::nanoseconds since_progress() const;

    // Blocks until settled, or until `limit` has passed without progress, looking again
    // every `step` (the clock may be a test's, which moves only when told to).
    Result wait(std::chrono::milliseconds limit = no_progress_limit,
                std::chrono::milliseconds step = std::chrono::seconds(1));

private:
    const quillomare::core::Clock* clock_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    quillomare::core::MonoTime progress_;
    std::optional<Result> result_;
    std::size_t waiters_ = 0;
};

// What the drag source calls when a drop target wants the files.
class DragFetch final : public platform::input::DragFetch {
public:
    explicit DragFetch(std::shared_ptr<PromiseSlot> slot) : slot_(std::move(slot)) {}
    std::expected<std::vector<platform::input::LandedItem>, std::string> fetch() override;
    void abandon() override;

private:
    std::shared_ptr<PromiseSlot> slot_;
};

// The core's end of one pull's answer. Answered once; dropped unanswered (the core let
// go of the pull), it answers "the transfer was dropped".
class Reply {
public:
    Reply() = default;
    explicit Reply(std::shared_ptr<PromiseSlot> slot) : slot_(std::move(slot)) {}
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&& other) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void answer(Result result);
    // The pull made progress: the waiting paste's time limit starts again.
    void touch();
    explicit operator bool() const { return slot_ != nullptr; }

private:
    std::shared_ptr<PromiseSlot> slot_;
};

inline constexpr std::string_view dropped_text = "the transfer was dropped";
inline constexpr std::string_view timeout_text = "the transfer never resolved (internal timeout)";
inline constexpr std::string_view shutting_down_text = "Quillomare is shutting down";

// A paste on this computer needs the files a peer copied: the core pulls them and answers.
struct PastePull {
    Reply reply;
    quillomare::core::Uuid from{};
    std::uint64_t clip_seq = 0;
};

struct PromiseTiming {
    std::chrono::milliseconds slice{1000};           // how often a waiter looks again
    std::chrono::milliseconds repeat_failure{2000};  // a failure answers retries this long
    std::chrono::milliseconds no_progress{no_progress_limit};
};

// Promised files: a peer's copy (peer, clip_seq) on this computer's clipboard, fetched on
// the first paste. Shared by the core, the clipboard's offer and every paste waiting on it.
class FilePromise final : public platform::clipboard::FileSource {
public:
    // Hands a pull to the core; false when the core is gone.
    using PullSender = std::function<bool(PastePull)>;

    // `clock` must outlive every resolve; the core's does (the system clock in the program).
    FilePromise(PullSender sender, const quillomare::core::Clock& clock, quillomare::core::Uuid peer,
                std::uint64_t clip_seq, PromiseTiming timing = {});

    // Blocks until the files have landed or the pull failed; never call it on the core.
    std::expected<std::vector<platform::clipboard::LandedItem>, std::string> resolve() override;
    // Every reader of a waiting paste went away.
    void nothing_reading() override;

    // True once per raise of nothing_reading.
    bool take_nothing_reading();
    bool is_pulling() const;  // waiting for a pull, or resolved
    bool is_failed() const;   // given up by the core: final
    // Fails the promise for good, whatever it was, and wakes every waiter.
    void settle_failed(std::string reason);

    const quillomare::core::Uuid& peer() const { return peer_; }
    std::uint64_t clip_seq() const { return clip_seq_; }
    const std::shared_ptr<transfer::spool::PullProgress>& progress() const { return progress_; }

private:
    struct Idle {};
    struct Waiting {};
    struct Resolved {
        Items items;
    };
    struct FailedAt {
        std::string reason;
        quillomare::core::MonoTime at;
    };
    struct Failed {
        std::string reason;
    };
    using State = std::variant<Idle, Waiting, Resolved, FailedAt, Failed>;

    PullSender sender_;
    const quillomare::core::Clock* clock_;
    quillomare::core::Uuid peer_;
    std::uint64_t clip_seq_;
    PromiseTiming timing_;
    std::shared_ptr<transfer::spool::PullProgress> progress_ = std::make_shared<transfer::spool::PullProgress>();
    std::atomic<bool> nothing_reading_{false};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_;
    std::shared_ptr<PromiseSlot> in_flight_;  // the answer of the pull under way
};

}  // namespace quillomare::app::promise

#pragma once
// A one-shot result shared between the core and a platform thread that waits for files
// still on their way: the core settles it once, the waiting side blocks with short waits
// and gives up only after a long stretch without progress.

#include "app/transfer/walk.h"
#include "core/clock.h"
#include "platform/input.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

}  // namespace quillomare::app::promise

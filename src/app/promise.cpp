#include "app/promise.h"

namespace quillomare::app::promise {

PromiseSlot::PromiseSlot(const quillomare::core::Clock& clock) : clock_(&clock), progress_(clock.now()) {}

void PromiseSlot::settle(Result result) {
    {
        std::lock_guard lock(mutex_);
        if (result_) return;
        result_ = std::move(result);
    }
    cv_.notify_all();
}

void PromiseSlot::touch() {
    std::lock_guard lock(mutex_);
    progress_ = clock_->now();
}

bool PromiseSlot::settled() const {
    std::lock_guard lock(mutex_);
    return result_.has_value();
}

std::size_t PromiseSlot::waiters() const {
    std::lock_guard lock(mutex_);
    return waiters_;
}

std::chrono::nanoseconds PromiseSlot::since_progress() const {
    std::lock_guard lock(mutex_);
    return clock_->now() - progress_;
}

Result PromiseSlot::wait(std::chrono::milliseconds limit, std::chrono::milliseconds step) {
    std::unique_lock lock(mutex_);
    progress_ = clock_->now();
    ++waiters_;
    while (!result_) {
        if (clock_->now() - progress_ > limit) {
            --waiters_;
            return std::unexpected(std::string(timeout_text));
        }
        cv_.wait_for(lock, step);
    }
    --waiters_;
    return *result_;
}

std::expected<std::vector<platform::input::LandedItem>, std::string> DragFetch::fetch() {
    auto got = slot_->wait();
    if (!got) return std::unexpected(got.error());
    std::vector<platform::input::LandedItem> out;
    out.reserve(got->size());
    for (const auto& item : *got) out.push_back({item.name, item.path.string()});
    return out;
}

void DragFetch::abandon() { slot_->settle(std::unexpected(std::string(abandoned_text))); }

// ------------------------------------------------------------------ Reply

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        if (slot_) slot_->settle(std::unexpected(std::string(dropped_text)));
        slot_ = std::move(other.slot_);
    }
    return *this;
}

Reply::~Reply() {
    // Settling is first-wins: after an answer this does nothing.
    if (slot_) slot_->settle(std::unexpected(std::string(dropped_text)));
}

void Reply::answer(Result result) {
    if (slot_) slot_->settle(std::move(result));
}

void Reply::touch() {
    if (slot_) slot_->touch();
}

// ------------------------------------------------------------------ FilePromise

FilePromise::FilePromise(PullSender sender, const quillomare::core::Clock& clock, quillomare::core::Uuid peer,
                         std::uint64_t clip_seq, PromiseTiming timing)
    : sender_(std::move(sender)), clock_(&clock), peer_(peer), clip_seq_(clip_seq), timing_(timing) {}

std::expected<std::vector<platform::clipboard::LandedItem>, std::string> FilePromise::resolve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (auto* r = std::get_if<Resolved>(&state_)) return r->items;
        if (auto* f = std::get_if<Failed>(&state_)) return std::unexpected(f->reason);
        if (auto* f = std::get_if<FailedAt>(&state_)) {
            // A pasting program that retries at once gets the same answer, not a new pull.
            if (clock_->now() - f->at < timing_.repeat_failure) return std::unexpected(f->reason);
            state_ = Idle{};
        }
        if (std::holds_alternative<Idle>(state_)) break;
        // Another paste pulls already. Its answer is ours too, but a pull that stopped making
        // progress (its resolver gone) must not hold this one for ever.
        if (in_flight_ && in_flight_->since_progress() > timing_.no_progress)
            return std::unexpected(std::string(timeout_text));
        changed_.wait_for(lock, timing_.slice);
    }
    state_ = Waiting{};
    auto slot = std::make_shared<PromiseSlot>(*clock_);
    in_flight_ = slot;
    lock.unlock();

    Result answer;
    if (!sender_ || !sender_(PastePull{Reply(slot), peer_, clip_seq_}))
        answer = std::unexpected(std::string(shutting_down_text));
    else
        answer = slot->wait(timing_.no_progress, timing_.slice);

    lock.lock();
    if (in_flight_ == slot) in_flight_.reset();
    if (auto* f = std::get_if<Failed>(&state_)) {
        auto reason = f->reason;
        lock.unlock();
        changed_.notify_all();
        return std::unexpected(reason);
    }
    if (!answer) {
        progress_->fail(answer.error());
        state_ = FailedAt{answer.error(), clock_->now()};
    } else {
        progress_->complete();
        state_ = Resolved{*answer};
    }
    lock.unlock();
    changed_.notify_all();
    return answer;
}

void FilePromise::nothing_reading() { nothing_reading_.store(true); }

bool FilePromise::take_nothing_reading() { return nothing_reading_.exchange(false); }

bool FilePromise::is_pulling() const {
    std::lock_guard lock(mutex_);
    return std::holds_alternative<Waiting>(state_) || std::holds_alternative<Resolved>(state_);
}

bool FilePromise::is_failed() const {
    std::lock_guard lock(mutex_);
    return std::holds_alternative<Failed>(state_);
}

void FilePromise::settle_failed(std::string reason) {
    std::shared_ptr<PromiseSlot> slot;
    {
        std::lock_guard lock(mutex_);
        state_ = Failed{reason};
        slot = std::move(in_flight_);
    }
    // The resolver under way wakes at once rather than at its next look.
    if (slot) slot->settle(std::unexpected(reason));
    progress_->fail(reason);
    changed_.notify_all();
}

}  // namespace quillomare::app::promise

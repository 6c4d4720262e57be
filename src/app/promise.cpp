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

Result PromiseSlot::wait(std::chrono::milliseconds limit, std::chrono::milliseconds step) {
    std::unique_lock lock(mutex_);
    progress_ = clock_->now();
    ++waiters_;
    while (!result_) {
        if (clock_->now() - progress_ > limit) {
            --waiters_;
            return std::unexpected(std::string("the transfer never resolved (internal timeout)"));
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

}  // namespace quillomare::app::promise

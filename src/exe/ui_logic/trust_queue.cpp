#include "exe/ui_logic/trust_queue.h"

#include <algorithm>

namespace quillomare::exe::ui_logic {

bool TrustPromptQueue::offer(TrustRequest request) {
    if (!shown_ || shown_->id == request.id) {
        if (shown_ == request) return false;
        shown_ = std::move(request);
        ++generation_;
        return true;
    }
    auto it = std::ranges::find(waiting_, request.id, &TrustRequest::id);
    if (it != waiting_.end())
        *it = std::move(request);
    else
        waiting_.push_back(std::move(request));
    return false;
}

bool TrustPromptQueue::resolve(const std::string& id) {
    if (shown_ && shown_->id == id) {
        show_next();
        return true;
    }
    std::erase_if(waiting_, [&](const TrustRequest& r) { return r.id == id; });
    return false;
}

void TrustPromptQueue::decided() { show_next(); }

void TrustPromptQueue::show_next() {
    shown_.reset();
    if (!waiting_.empty()) {
        shown_ = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
    }
    ++generation_;
}

}  // namespace quillomare::exe::ui_logic

#pragma once
// Which pairing request the trust prompt shows. The one on screen stays until it is
// decided or resolved: a request from another computer waits behind it (only its newest
// form is kept) instead of replacing it under the user's click.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillomare::exe::ui_logic {

struct TrustRequest {
    std::string id;  // the computer's UUID as text
    std::string name;
    std::string code;

    friend bool operator==(const TrustRequest&, const TrustRequest&) = default;
};

class TrustPromptQueue {
public:
    // A request from the core. True when what is on screen changed (shown, or the shown
    // computer's name or code changed).
    bool offer(TrustRequest request);
    // The core settled the request for `id`. True when it was the one on screen; the next
    // waiting request (if any) is then on screen.
    bool resolve(const std::string& id);
    // The user answered the request on screen; the next waiting one (if any) comes up.
    void decided();

    const std::optional<TrustRequest>& shown() const { return shown_; }
    const std::vector<TrustRequest>& waiting() const { return waiting_; }
    // Counts every change of what is on screen.
    std::uint64_t generation() const { return generation_; }

private:
    void show_next();

    std::optional<TrustRequest> shown_;
    std::vector<TrustRequest> waiting_;
    std::uint64_t generation_ = 0;
};

}  // namespace quillomare::exe::ui_logic

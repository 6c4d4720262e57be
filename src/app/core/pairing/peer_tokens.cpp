/*
 * Copies usable tokens in their given order; empty and overlong ones are skipped without using up
 * a place under the cap.
 */
#include "app/core/pairing/peer_tokens.h"

namespace quillomare::app::core::peer_tokens {

std::vector<std::string> kept_tokens(std::span<const std::string> tokens) {
    std::vector<std::string> kept;
    for (const auto& t : tokens) {
        if (kept.size() == max_tokens) break;
        if (!t.empty() && t.size() <= max_token_len) kept.push_back(t);
    }
    return kept;
}

}  // namespace quillomare::app::core::peer_tokens

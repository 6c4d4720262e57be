#pragma once
// What is kept of the capability tokens a peer announces, in its greeting or a `Features`
// packet. Anyone who reaches the listener can send them, before any pairing.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace quillomare::app::core::peer_tokens {

// At most `max_tokens`, each of at most `max_token_len` bytes; longer ones are dropped, not
// cut, so that no cut token can pass for a real one.
inline constexpr std::size_t max_tokens = 32;
inline constexpr std::size_t max_token_len = 32;
std::vector<std::string> kept_tokens(std::span<const std::string> tokens);

}  // namespace quillomare::app::core::peer_tokens

#pragma once
// Byte buffers for transfer chunks, kept when a chunk is done with and handed out again: a
// stream of chunks then allocates and clears no memory once it runs. Read into, decoded
// into, sealed from; shared by every thread (a short lock per take and give).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillomare::core::chunk_buffers {

// The largest chunk a transfer sends.
inline constexpr std::size_t chunk_bytes = 49'152;
// Buffers kept at most: both directions of a few transfers' windows and read-ahead.
inline constexpr std::size_t kept_most = 128;

// A buffer with room for a chunk; its bytes are stale, its size whatever it was (a resize
// up to the size it had writes nothing).
std::vector<std::uint8_t> take();
// A kept buffer, or an empty one (nothing allocated) when none waits: for a decoder, which
// allocates no more than a hostile length earns.
std::vector<std::uint8_t> take_kept();
// Keeps `buffer` for a later take, when it has room for a chunk and fewer than `kept_most`
// wait; otherwise it is freed.
void give(std::vector<std::uint8_t>&& buffer);
// Buffers waiting now.
std::size_t kept();

}  // namespace quillomare::core::chunk_buffers

#pragma once
// The packet encoder: the compact MessagePack form, the only one this system writes.

#include <cstdint>
#include <expected>
#include <vector>

#include "core/error.h"
#include "core/protocol/msgpack_write.h"
#include "core/protocol/packet.h"

namespace quillomare::core {

// Empties `buffer` (its capacity is kept) and writes `packet` into it. On failure the
// buffer holds a partial output that must not be sent; the error is of the encode kind.
std::expected<void, CoreError> encode_packet(const Packet& packet, std::vector<std::uint8_t>& buffer);

// Appends one packet at the writer's end. Fails (see `Writer::error`) for a length or
// count of 2^32 or more, an `Edge` that names no side, or a packet without a value.
void serialize_packet(const Packet& packet, msgpack::Writer& writer);

// Appends a chunk's encoding up to its data: the data bytes, the encoding's last, are the
// rest of it. A sender can then take them from the chunk's own buffer.
void serialize_chunk_head(const packet::TransferChunk& chunk, msgpack::Writer& writer);

}  // namespace quillomare::core

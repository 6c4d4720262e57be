#pragma once
// The packet decoder: the compact form and the looser forms other writers produce.

#include <cstdint>
#include <expected>
#include <span>

#include "core/protocol/decode_error.h"
#include "core/protocol/packet.h"
#include "core/protocol/packet_reader.h"

namespace quillomare::core {

// Decodes the one packet at the start of `payload`; bytes after it are ignored.
std::expected<Packet, DecodeError> decode_packet(std::span<const std::uint8_t> payload);

// The entry of the envelope map, its marker and count already consumed.
std::expected<Packet, DecodeError> deserialize_packet(PacketReader& r);

// One variant identifier (name as str or bin, or index) -> wire index 0..50. The reserved
// index 42 fails with InvalidValue.
std::expected<std::uint8_t, DecodeError> deserialize_packet_variant(PacketReader& r);

}  // namespace quillomare::core

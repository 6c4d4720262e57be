#pragma once
// MessagePack value readers over a PacketReader, tolerant the way the peer protocol is:
// any integer format whose value fits, integers for floats, bytes as bin, str or an array
// of small integers, text as str or as bin holding UTF-8.
//
// The `msgpack::` readers return false on failure with the error left in the reader; the
// `core::read_*` forms return the value or the DecodeError.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/packet_reader.h"
#include "core/uuid.h"

namespace quillomare::core {

namespace msgpack {

bool read_u8(PacketReader& r, std::uint8_t& out);
bool read_u16(PacketReader& r, std::uint16_t& out);
bool read_u32(PacketReader& r, std::uint32_t& out);
bool read_u64(PacketReader& r, std::uint64_t& out);
bool read_i32(PacketReader& r, std::int32_t& out);
bool read_f32(PacketReader& r, float& out);
bool read_f64(PacketReader& r, double& out);
bool read_bool(PacketReader& r, bool& out);
bool read_text(PacketReader& r, std::string& out);
bool read_bytes(PacketReader& r, std::vector<std::uint8_t>& out);
bool read_uuid(PacketReader& r, Uuid& out);

// Consumes one complete value without building it (iterative; depth bounded by the budget).
bool skip_value(PacketReader& r);

// The length or count that follows a str, bin, array, map or ext marker (fix forms: from
// the marker itself; fixext: its fixed data size).
bool read_length(PacketReader& r, std::uint8_t marker, std::uint32_t& n);

// The standard refusal of a value the reader cannot take, `marker` already taken: reads
// what must be read (a scalar's bytes, a string's body, a container's count plus one
// budget unit) and fails with InvalidType (or InvalidUtf8, WrongMarker, TooDeep).
bool refuse(PacketReader& r, std::uint8_t marker, std::string_view expecting);

// A map key naming a field: by name (str or bin, exact bytes) or by index (unsigned).
// `index` is none for a key that names no field.
bool read_field_identifier(PacketReader& r, std::span<const std::string_view> names,
                           std::optional<std::size_t>& index);

// A variant identifier: a name (str or bin) or an unsigned index below names.size().
// Empty names are reserved slots: no name matches them and their index fails with
// InvalidValue "...expected variant index 0 <= i < {n} other than the reserved {i}".
bool read_variant_identifier(PacketReader& r, std::span<const std::string_view> names,
                             std::size_t& index);

}  // namespace msgpack

std::expected<std::uint8_t, DecodeError> read_u8(PacketReader& r);
std::expected<std::uint16_t, DecodeError> read_u16(PacketReader& r);
std::expected<std::uint32_t, DecodeError> read_u32(PacketReader& r);
std::expected<std::uint64_t, DecodeError> read_u64(PacketReader& r);
std::expected<std::int32_t, DecodeError> read_i32(PacketReader& r);
std::expected<float, DecodeError> read_f32(PacketReader& r);
std::expected<double, DecodeError> read_f64(PacketReader& r);
std::expected<bool, DecodeError> read_bool(PacketReader& r);
std::expected<std::string, DecodeError> read_text(PacketReader& r);
std::expected<std::vector<std::uint8_t>, DecodeError> read_bytes(PacketReader& r);
std::expected<Uuid, DecodeError> read_uuid(PacketReader& r);
std::expected<void, DecodeError> skip_value(PacketReader& r);

}  // namespace quillomare::core

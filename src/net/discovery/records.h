#pragma once
// The discovery record of a computer and the two datagrams that carry it on UDP port
// 41417: "QLM1" + `Announcement` (broadcast) and "QLM2" + `UnicastDatagram` (probe, reply).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/protocol/decode_error.h"
#include "core/uuid.h"

namespace quillomare::net::discovery {

struct Announcement {
    core::Uuid uuid;
    std::string device_name;
    std::string os;
    std::string app_version;
    std::uint16_t session_port = 0;

    // For the shared record reader: field names in wire order, all of them required.
    static constexpr std::array<std::string_view, 5> fields = {"uuid", "device_name", "os", "app_version",
                                                               "session_port"};
    static constexpr std::size_t min_len = 5;
    static constexpr std::string_view expecting = "struct Announcement";
    auto tie() { return std::tie(uuid, device_name, os, app_version, session_port); }

    friend bool operator==(const Announcement&, const Announcement&) = default;
};

inline constexpr std::uint8_t kind_probe = 1;
inline constexpr std::uint8_t kind_reply = 2;

struct UnicastDatagram {
    std::uint8_t kind = kind_probe;
    Announcement announcement;

    static constexpr std::array<std::string_view, 2> fields = {"kind", "announcement"};
    static constexpr std::size_t min_len = 2;
    static constexpr std::string_view expecting = "struct UnicastDatagram";
    auto tie() { return std::tie(kind, announcement); }

    friend bool operator==(const UnicastDatagram&, const UnicastDatagram&) = default;
};

inline constexpr std::string_view broadcast_magic = "QLM1";
inline constexpr std::string_view unicast_magic = "QLM2";

// The writers' only failure is a text of 2^32 bytes or more (an encode error).
std::expected<std::vector<std::uint8_t>, core::CoreError> encode_broadcast(const Announcement& own);
std::expected<std::vector<std::uint8_t>, core::CoreError> encode_unicast(std::uint8_t kind, const Announcement& own);

// The bytes after `magic`, or none when the datagram is shorter or starts otherwise.
std::optional<std::span<const std::uint8_t>> strip_magic(std::span<const std::uint8_t> datagram,
                                                         std::string_view magic);

// Lenient readers: a record as an array of its fields or as a map keyed by field name or
// position; bytes after the value are ignored; nesting is limited to 1024.
std::expected<Announcement, core::DecodeError> decode_announcement(std::span<const std::uint8_t> body);
std::expected<UnicastDatagram, core::DecodeError> decode_unicast(std::span<const std::uint8_t> body);

}  // namespace quillomare::net::discovery

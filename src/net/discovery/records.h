#pragma once
// The discovery record of a computer and the two datagrams that carry it on UDP port
// 41417: "QLM1" + `Announcement` (broadcast) and "QLM2" + `UnicastDatagram` (probe, reply).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/uuid.h"

namespace quillomare::net::discovery {

struct Announcement {
    core::Uuid uuid;
    std::string device_name;
    std::string os;
    std::string app_version;
    std::uint16_t session_port = 0;
    friend bool operator==(const Announcement&, const Announcement&) = default;
};

inline constexpr std::uint8_t kind_probe = 1;
inline constexpr std::uint8_t kind_reply = 2;

struct UnicastDatagram {
    std::uint8_t kind = kind_probe;
    Announcement announcement;
    friend bool operator==(const UnicastDatagram&, const UnicastDatagram&) = default;
};

inline constexpr std::string_view broadcast_magic = "QLM1";
inline constexpr std::string_view unicast_magic = "QLM2";

// The writers' only failure is a text of 2^32 bytes or more; the text is the codec's.
std::expected<std::vector<std::uint8_t>, std::string> encode_broadcast(const Announcement& own);
std::expected<std::vector<std::uint8_t>, std::string> encode_unicast(std::uint8_t kind, const Announcement& own);

// The bytes after `magic`, or none when the datagram is shorter or starts otherwise.
std::optional<std::span<const std::uint8_t>> strip_magic(std::span<const std::uint8_t> datagram,
                                                         std::string_view magic);

// Lenient readers: a record as an array of its fields or as a map keyed by field name or
// position; bytes after the value are ignored. The error is the reader's text.
std::expected<Announcement, std::string> decode_announcement(std::span<const std::uint8_t> body);
std::expected<UnicastDatagram, std::string> decode_unicast(std::span<const std::uint8_t> body);

}  // namespace quillomare::net::discovery

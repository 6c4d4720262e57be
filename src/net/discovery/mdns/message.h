#pragma once
// DNS messages as multicast DNS uses them: the header, questions and the record types that
// service discovery needs (A, AAAA, PTR, SRV, TXT; any other type is kept as raw bytes).
// The reader refuses anything that does not fit the datagram; names are read with
// compression pointers that may only point backwards, so a hostile packet cannot loop.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>

namespace quillomare::net::discovery::mdns {

// A domain name as its labels, without the empty root label. Labels may hold any byte,
// dots included (service instance names do).
using Name = std::vector<std::string>;

// "_quillomare._tcp.local." → {"_quillomare", "_tcp", "local"}. Splits at every dot; a
// backslash escapes the next character.
Name name_from_text(std::string_view text);
// The dotted text with a final dot; dots and backslashes inside labels are escaped.
std::string name_text(const Name& name);
// DNS names compare without regard to ASCII case.
bool same_name(const Name& a, const Name& b);
// True when `name` ends with the labels of `suffix`.
bool name_ends_with(const Name& name, const Name& suffix);

namespace rr {
inline constexpr std::uint16_t A = 1;
inline constexpr std::uint16_t PTR = 12;
inline constexpr std::uint16_t TXT = 16;
inline constexpr std::uint16_t AAAA = 28;
inline constexpr std::uint16_t SRV = 33;
inline constexpr std::uint16_t NSEC = 47;
inline constexpr std::uint16_t ANY = 255;
inline constexpr std::uint16_t IN = 1;
}  // namespace rr

struct ARecord {
    asio::ip::address_v4 address;
    friend bool operator==(const ARecord&, const ARecord&) = default;
};
struct AaaaRecord {
    asio::ip::address_v6 address;
    friend bool operator==(const AaaaRecord&, const AaaaRecord&) = default;
};
struct PtrRecord {
    Name target;
    friend bool operator==(const PtrRecord&, const PtrRecord&) = default;
};
struct SrvRecord {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    Name target;
    friend bool operator==(const SrvRecord&, const SrvRecord&) = default;
};
struct TxtRecord {
    std::vector<std::string> strings;  // each at most 255 bytes
    friend bool operator==(const TxtRecord&, const TxtRecord&) = default;
};
struct RawRecord {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const RawRecord&, const RawRecord&) = default;
};
using RData = std::variant<ARecord, AaaaRecord, PtrRecord, SrvRecord, TxtRecord, RawRecord>;

struct Question {
    Name name;
    std::uint16_t type = rr::ANY;
    std::uint16_t klass = rr::IN;
    bool unicast_response = false;  // the top bit of the class field
    friend bool operator==(const Question&, const Question&) = default;
};

struct Record {
    Name name;
    std::uint16_t type = 0;
    std::uint16_t klass = rr::IN;
    bool cache_flush = false;  // the top bit of the class field
    std::uint32_t ttl = 0;
    RData data;
    friend bool operator==(const Record&, const Record&) = default;
};

struct Message {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<Record> answers;
    std::vector<Record> authorities;
    std::vector<Record> additionals;

    static constexpr std::uint16_t response_flags = 0x8400;  // QR and AA
    bool is_response() const { return (flags & 0x8000) != 0; }
    friend bool operator==(const Message&, const Message&) = default;
};

// Writes the message with name compression. Labels over 63 bytes, names over 255 bytes
// and TXT strings over 255 bytes are refused, as are more than 65535 entries in a section.
std::expected<std::vector<std::uint8_t>, std::string> encode(const Message& message);
std::expected<Message, std::string> decode(std::span<const std::uint8_t> datagram);

// TXT strings as key/value pairs (the key is what precedes the first "="; a string without
// "=" is a key with an empty value). Keys compare without ASCII case; the first of a key wins.
struct TxtEntry {
    std::string key;
    std::string value;
    friend bool operator==(const TxtEntry&, const TxtEntry&) = default;
};
std::vector<TxtEntry> txt_entries(const TxtRecord& txt);
TxtRecord make_txt(const std::vector<TxtEntry>& entries);

}  // namespace quillomare::net::discovery::mdns

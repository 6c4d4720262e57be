#pragma once
// The web bridge's request head: finding its end in a stream that arrives in pieces, and
// the strict parse of what the bridge's own page sends (HTTP/1.0 and 1.1, one request per
// connection, bodies only with Content-Length).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillomare::net::web_bridge {

struct BridgeRequest {
    std::string method;
    std::string path;                  // the target up to its first "?"
    std::optional<std::string> query;  // after the first "?"; absent without one
    std::vector<std::pair<std::string, std::string>> headers;  // lower-cased names, trimmed values
    std::string body_start;            // bytes that came after the head in the same reads

    // The first header whose name is `lower_name`.
    std::optional<std::string_view> header(std::string_view lower_name) const;
    // `content-length` as a decimal number with an optional "+"; none when absent or unreadable.
    std::optional<std::uint64_t> content_length() const;
    // The value of the first `key=` piece of the query, as sent (no percent-decoding).
    std::optional<std::string_view> query_param(std::string_view key) const;
};

// The texts of the 400 replies to a head that does not parse.
namespace head_error {
inline constexpr std::string_view non_utf8 = "non-utf8 head";
inline constexpr std::string_view no_target = "no target";
inline constexpr std::string_view no_version = "no version";
inline constexpr std::string_view extra_parts = "extra request-line parts";
inline constexpr std::string_view bad_method = "bad method";
inline constexpr std::string_view bad_version = "bad version";
inline constexpr std::string_view bad_target = "bad target";
inline constexpr std::string_view too_many_headers = "too many headers";
inline constexpr std::string_view bad_header_line = "bad header line";
inline constexpr std::string_view bad_header_name = "bad header name";
inline constexpr std::string_view transfer_encoding = "content-length bodies only";
inline constexpr std::string_view conflicting_length = "conflicting content-length";
}  // namespace head_error

// Parses a head that ends with its blank line (CR LF CR LF). `body_start` stays empty.
std::expected<BridgeRequest, std::string_view> parse_head(std::string_view head);

// Looks for the blank line that ends a head while the head grows read by read. Each call
// resumes where the last one stopped, so a head that trickles in byte by byte costs no
// more than one that arrives whole.
class HeadScanner {
public:
    // `buffer` is everything received so far (the previous buffer plus new bytes). Returns
    // the head's length, blank line included, once it is there.
    std::optional<std::size_t> scan(std::string_view buffer);

private:
    std::size_t searched_ = 0;  // bytes known not to start the blank line
};

}  // namespace quillomare::net::web_bridge

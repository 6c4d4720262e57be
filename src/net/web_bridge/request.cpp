/*
 * Turns received bytes into a BridgeRequest in two steps: HeadScanner::scan reports where the head
 * ends, and parse_head reads that much into method, path, query and headers or answers with one of
 * the head_error texts. The checks run in stages, encoding first, then request line, header lines
 * and body framing, and the first that fails picks the text. The lookups on BridgeRequest depend
 * on the lower-cased names and trimmed values that parse_head stores, and the views they return
 * point into the request's own strings.
 */
#include "net/web_bridge/request.h"

#include "core/ascii.h"

#include "core/utf8.h"
#include "net/web_bridge/limits.h"

#include <charconv>

namespace quillomare::net::web_bridge {
namespace {

constexpr std::string_view crlf = "\r\n";
constexpr std::string_view blank_line = "\r\n\r\n";

bool is_method(std::string_view m) {
    if (m.empty()) return false;
    for (char c : m)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

bool ascii_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The length of a white-space character (Unicode White_Space) that ends `s`, or 0.
std::size_t trailing_space(std::string_view s) {
    if (s.empty()) return 0;
    if (ascii_space(static_cast<unsigned char>(s.back()))) return 1;
    if (static_cast<unsigned char>(s.back()) < 0x80) return 0;
    // Steps back over at most three continuation bytes to the lead byte. For the no-break space C2
    // A0, `start` moves from A0 to C2, one code point decodes and the result is 2.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const auto cps = core::code_points_lossy(s.substr(start));
    return cps.size() == 1 && core::is_white_space(cps[0]) ? s.size() - start : 0;
}

// The length of a white-space character that begins `s`, or 0.
std::size_t leading_space(std::string_view s) {
    if (s.empty()) return 0;
    const auto c = static_cast<unsigned char>(s.front());
    if (c < 0x80) return ascii_space(c) ? 1 : 0;
    // The lead byte alone gives the length; parse_head has checked the whole head as UTF-8 and
    // cuts it only at ASCII characters, so a value never starts inside a character.
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (len > s.size()) return 0;
    const auto cps = core::code_points_lossy(s.substr(0, len));
    return cps.size() == 1 && core::is_white_space(cps[0]) ? len : 0;
}

std::string_view trim(std::string_view s) {
    while (auto n = leading_space(s)) s.remove_prefix(n);
    while (auto n = trailing_space(s)) s.remove_suffix(n);
    return s;
}

}  // namespace

std::optional<std::string_view> BridgeRequest::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers)
        if (name == lower_name) return std::string_view(value);
    return std::nullopt;
}

std::optional<std::uint64_t> BridgeRequest::content_length() const {
    auto v = header("content-length");
    if (!v) return std::nullopt;
    std::string_view digits = *v;
    // from_chars takes no plus sign, so one is removed first; "++5" then fails the digit test.
    // 18446744073709551616, one past the largest 64-bit value, passes that test, but from_chars
    // reports it out of range and the result is none.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

std::optional<std::string_view> BridgeRequest::query_param(std::string_view key) const {
    if (!query) return std::nullopt;
    std::string_view rest = *query;
    for (;;) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        // The size test comes first so that piece[key.size()] stays in range. For the key "g", the
        // piece "g=" gives an empty value, while "g" and "gs=1" are passed over.
        if (piece.size() > key.size() && piece.starts_with(key) && piece[key.size()] == '=')
            return piece.substr(key.size() + 1);
        if (amp == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(amp + 1);
    }
}

std::expected<BridgeRequest, std::string_view> parse_head(std::string_view head) {
    if (!core::is_valid_utf8(head)) return std::unexpected(head_error::non_utf8);

    auto next_line = [&head]() {
        const auto end = head.find(crlf);
        std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view{} : head.substr(end + crlf.size());
        return line;
    };

    std::string_view line = next_line();
    std::string_view parts[3];
    std::size_t count = 0;
    for (;;) {
        const auto sp = line.find(' ');
        // Tested before the store, so `parts` is never written past its third slot. Every single
        // space separates: two spaces after "GET" make an empty second part, and the version
        // becomes a fourth part that is refused here.
        if (count == 3) return std::unexpected(head_error::extra_parts);
        parts[count++] = line.substr(0, sp);
        if (sp == std::string_view::npos) break;
        line.remove_prefix(sp + 1);
    }
    if (count < 2) return std::unexpected(head_error::no_target);
    if (count < 3) return std::unexpected(head_error::no_version);
    if (!is_method(parts[0])) return std::unexpected(head_error::bad_method);
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0") return std::unexpected(head_error::bad_version);
    if (!parts[1].starts_with('/')) return std::unexpected(head_error::bad_target);

    BridgeRequest req;
    req.method = parts[0];
    const auto q = parts[1].find('?');
    req.path = parts[1].substr(0, q);
    if (q != std::string_view::npos) req.query = std::string(parts[1].substr(q + 1));

    req.headers.reserve(16);
    while (!head.empty()) {
        line = next_line();
        if (line.empty()) break;
        if (req.headers.size() == max_header_lines) return std::unexpected(head_error::too_many_headers);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return std::unexpected(head_error::bad_header_line);
        const std::string_view name = line.substr(0, colon);
        // This refuses "Host : x", and also a folded line that starts with a space and holds a
        // colon.
        if (name.empty() || name.find(' ') != std::string_view::npos)
            return std::unexpected(head_error::bad_header_name);
        req.headers.emplace_back(core::ascii_lower(name), std::string(trim(line.substr(colon + 1))));
    }
    if (req.header("transfer-encoding")) return std::unexpected(head_error::transfer_encoding);
    // Two lengths that differ leave the body's end in doubt: refused, not the first believed.
    if (const auto first = req.header("content-length")) {
        // Values are compared as text: "5" twice passes, "5" with "05" does not.
        for (const auto& [name, value] : req.headers)
            if (name == "content-length" && value != *first) return std::unexpected(head_error::conflicting_length);
    }
    return req;
}

std::optional<std::size_t> HeadScanner::scan(std::string_view buffer) {
    if (buffer.size() < blank_line.size()) return std::nullopt;
    const auto found = buffer.find(blank_line, searched_);
    if (found != std::string_view::npos) return found + blank_line.size();
    // The last three bytes may still begin the blank line once more arrive.
    searched_ = buffer.size() - (blank_line.size() - 1);
    return std::nullopt;
}

}  // namespace quillomare::net::web_bridge

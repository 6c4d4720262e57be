/*
 * Cleans a single name in stages: the bytes are decoded to code points, unwanted ones replaced,
 * the ends trimmed, and the rest encoded again. Reserved stems and the byte limit come last, since
 * both are judged on the finished text. Relative paths are first checked for shape and refused
 * whole if it is wrong; then each component goes through the same cleaning.
 */
#include "core/sanitize.h"

#include <algorithm>
#include <array>

#include "core/utf8.h"

namespace quillomare::core::sanitize {
namespace {

constexpr std::size_t max_name_bytes = 200;
constexpr std::size_t max_components = 16;
constexpr std::string_view fallback_name = "received-file";

bool replaced(char32_t c) {
    // DEL and the range up to 0x9F are controls too, and they are valid code points that decoding
    // lets through.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case U'"': case U'*': case U'/': case U':': case U'<':
        case U'>': case U'?': case U'\\': case U'|':
            return true;
        default:
            return false;
    }
}

bool is_reserved_device_name(std::string_view stem) {
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    std::string s;
    for (char c : stem) s.push_back(upper(c));
    if (s == "CON" || s == "PRN" || s == "AUX" || s == "NUL") return true;
    // The length must be exactly 4, so "com1" matches but "com10" and "COM0" do not.
    return s.size() == 4 && (s.starts_with("COM") || s.starts_with("LPT")) && s[3] >= '1' && s[3] <= '9';
}

// The longest prefix of `s` of at most `limit` bytes that ends on a character boundary.
std::string_view cut_to(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return s;
    // s[end] is the first byte to be dropped; if it is a continuation byte, the cut would split a
    // character. With a 3-byte character at 198..200 and a limit of 200, end moves back to 198.
    std::size_t end = limit;
    while (end > 0 && (static_cast<std::uint8_t>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

std::string cap_length(const std::string& name) {
    if (name.size() <= max_name_bytes) return name;
    const auto dot = name.rfind('.');
    // A dot at either end of the name does not start an extension.
    if (dot != std::string::npos && dot != 0 && dot != name.size() - 1) {
        const std::string_view ext = std::string_view(name).substr(dot);
        // Also keeps the unsigned subtraction below from wrapping. A 250-byte name ending in
        // ".txt" gets past this and keeps 196 bytes of stem plus the 4 of the extension.
        if (ext.size() >= max_name_bytes) return std::string(cut_to(name, max_name_bytes));
        std::string out(cut_to(std::string_view(name).substr(0, dot), max_name_bytes - ext.size()));
        out += ext;
        return out;
    }
    return std::string(cut_to(name, max_name_bytes));
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
    if (const auto sep = name.find_last_of("/\\"); sep != std::string_view::npos) name = name.substr(sep + 1);

    std::vector<char32_t> chars;
    chars.reserve(name.size());
    // Replacing comes before trimming, so a leading tab becomes "_" and stays, while a leading
    // U+00A0 is trimmed.
    for (char32_t c : code_points_lossy(name)) chars.push_back(replaced(c) ? U'_' : c);

    // White space goes first so that it cannot hide the dots: "  ..foo. . " becomes "..foo. .",
    // then "foo. .", then "foo". The last loop takes dots and spaces together because they may
    // alternate.
    auto first = chars.begin();
    auto last = chars.end();
    while (first != last && is_white_space(*first)) ++first;
    while (last != first && is_white_space(*(last - 1))) --last;
    while (first != last && *first == U'.') ++first;
    while (last != first && (*(last - 1) == U'.' || *(last - 1) == U' ')) --last;

    std::string out;
    out.reserve(name.size());
    for (auto it = first; it != last; ++it) append_utf8(out, *it);
    if (out.empty()) return std::string(fallback_name);

    // The stem ends at the first dot, so "con.tar.gz" becomes "_con.tar.gz". This precedes
    // cap_length so that the added byte counts towards the limit.
    if (is_reserved_device_name(std::string_view(out).substr(0, out.find('.')))) out.insert(0, "_");
    return cap_length(out);
}

std::optional<std::vector<std::string>> sanitize_rel_path(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return std::nullopt;

    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (parts.size() > max_components) return std::nullopt;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }

    std::vector<std::string> out;
    out.reserve(parts.size());
    for (auto part : parts) {
        // A doubled or trailing slash yields an empty part, so "a//b" and "a/" are refused rather
        // than tidied.
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        // A hidden entry (".config") stays hidden: only a received name's leading dots are
        // dropped, never those of a path component.
        const auto dots = std::min(part.find_first_not_of('.'), part.size());
        out.push_back(std::string(dots, '.') + sanitize_file_name(part));
    }
    return out;
}

std::optional<std::string> last_path_segment(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto tail = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The segment is returned as it stands, without the cleaning above.
    if (tail.empty()) return std::nullopt;
    return std::string(tail);
}

void add_to_name_tally(NameTally& tally, std::string_view name, std::uint64_t n) {
    // A linear search, so the cost of a call grows with the number of distinct names.
    for (auto& [existing, count] : tally) {
        if (existing == name) {
            count += n;
            return;
        }
    }
    tally.emplace_back(std::string(name), n);
}

}  // namespace quillomare::core::sanitize

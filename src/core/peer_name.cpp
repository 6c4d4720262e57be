#include "core/peer_name.h"

#include <vector>

#include "core/utf8.h"

namespace quillomare::core {
namespace {

// Controls and the characters that reorder or hide text.
bool blanked(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x061C;
}

}  // namespace

std::string clean_peer_name(std::string_view name) {
    std::vector<char32_t> words;  // the cleaned characters, single spaces between words
    words.reserve(name.size());
    bool pending_space = false;
    for (char32_t c : code_points_lossy(name)) {
        if (blanked(c) || is_white_space(c)) {
            pending_space = !words.empty();
            continue;
        }
        if (pending_space) words.push_back(U' ');
        pending_space = false;
        words.push_back(c);
    }
    if (words.empty()) return "Unknown device";

    constexpr std::size_t max_chars = 64;
    if (words.size() > max_chars) {
        words.resize(max_chars - 1);
        words.push_back(U'\u2026');
    }
    std::string out;
    out.reserve(words.size());
    for (char32_t c : words) append_utf8(out, c);
    return out;
}

namespace {

std::string clean(std::string_view text, std::size_t max_chars, bool keep_line_feeds) {
    std::u32string chars = code_points_lossy(text);
    for (auto& c : chars)
        if (blanked(c) && !(keep_line_feeds && c == U'\n')) c = U' ';
    if (max_chars > 0 && chars.size() > max_chars) {
        chars.resize(max_chars - 1);
        chars.push_back(U'\u2026');
    }
    std::string out;
    out.reserve(chars.size());
    for (char32_t c : chars) append_utf8(out, c);
    return out;
}

}  // namespace

std::string clean_peer_text(std::string_view text, std::size_t max_chars) { return clean(text, max_chars, false); }

std::string clean_peer_lines(std::string_view text, std::size_t max_chars) { return clean(text, max_chars, true); }

}  // namespace quillomare::core

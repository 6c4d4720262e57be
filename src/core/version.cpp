#include "core/version.h"

#include <charconv>

namespace quillomare::core::version {

namespace {

std::uint64_t piece_number(std::string_view piece) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = piece.find_first_not_of(blanks);
    if (first == std::string_view::npos) return 0;
    piece = piece.substr(first, piece.find_last_not_of(blanks) - first + 1);
    std::uint64_t n = 0;
    const auto* end = piece.data() + piece.size();
    const auto [ptr, ec] = std::from_chars(piece.data(), end, n);
    if (ec != std::errc{} || ptr != end) return 0;
    return n;
}

}  // namespace

VersionTriple parse_version(std::string_view text) {
    text = text.substr(0, text.find_first_of("-+"));
    std::uint64_t parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        parts[i] = piece_number(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return {parts[0], parts[1], parts[2]};
}

}  // namespace quillomare::core::version

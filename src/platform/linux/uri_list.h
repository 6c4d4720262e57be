#pragma once
// text/uri-list (RFC 2483) as XDND sources and targets exchange it: file URIs of local
// paths, percent-encoded, one a line ending in CRLF.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillomare::platform::linux {

// "file:///tmp/a%20b.txt\r\n" for each path, in order.
std::string encode_uri_list(const std::vector<std::string>& paths);
// The local paths of a uri-list: comments skipped, only file URIs whose host is empty,
// "localhost" or `host`, percent-decoded; at most `limit`.
std::vector<std::string> parse_uri_list(std::string_view text, std::string_view host, std::size_t limit = 4096);
// A copied file list: the paths when every URI of the list names a local file (host empty
// or "localhost"), else none; none for a list without URIs.
std::optional<std::vector<std::string>> parse_local_uri_list(std::string_view text);

}  // namespace quillomare::platform::linux

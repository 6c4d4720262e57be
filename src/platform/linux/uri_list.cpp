#include "platform/linux/uri_list.h"

#include <fmt/format.h>

namespace quillomare::platform::linux {

namespace {

bool uri_unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

int uri_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string encode_uri_list(const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& path : paths) {
        out += "file://";
        for (unsigned char c : path) {
            if (uri_unreserved(c))
                out += static_cast<char>(c);
            else
                out += fmt::format("%{:02X}", c);
        }
        out += "\r\n";
    }
    return out;
}

namespace {

// One line of a uri-list: skip (blank or comment), a local path, or not a local file.
struct UriLine {
    enum class Kind { Skip, Path, Foreign } kind = Kind::Skip;
    std::string path;
};

UriLine decode_uri_line(std::string_view line, std::string_view host) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return {};
    const UriLine foreign{UriLine::Kind::Foreign, {}};
    constexpr std::string_view scheme = "file://";
    if (!line.starts_with(scheme)) return foreign;
    line.remove_prefix(scheme.size());
    const auto slash = line.find('/');
    if (slash == std::string_view::npos) return foreign;
    const auto authority = line.substr(0, slash);
    if (!authority.empty() && authority != "localhost" && (host.empty() || authority != host)) return foreign;
    std::string path;
    for (std::size_t i = slash; i < line.size(); ++i) {
        if (line[i] == '\0') return foreign;
        if (line[i] != '%') {
            path += line[i];
            continue;
        }
        if (i + 2 >= line.size() || uri_hex(line[i + 1]) < 0 || uri_hex(line[i + 2]) < 0) return foreign;
        const char c = static_cast<char>(uri_hex(line[i + 1]) * 16 + uri_hex(line[i + 2]));
        if (c == '\0') return foreign;
        path += c;
        i += 2;
    }
    return {UriLine::Kind::Path, std::move(path)};
}

// Calls `take` for each line; stops when it returns false.
template <class Take>
void for_each_uri_line(std::string_view text, std::string_view host, Take take) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!take(decode_uri_line(line, host))) return;
    }
}

}  // namespace

std::vector<std::string> parse_uri_list(std::string_view text, std::string_view host, std::size_t limit) {
    std::vector<std::string> out;
    if (limit == 0) return out;
    for_each_uri_line(text, host, [&](UriLine l) {
        if (l.kind == UriLine::Kind::Path) out.push_back(std::move(l.path));
        return out.size() < limit;
    });
    return out;
}

std::optional<std::vector<std::string>> parse_local_uri_list(std::string_view text) {
    std::vector<std::string> out;
    bool foreign = false;
    for_each_uri_line(text, {}, [&](UriLine l) {
        if (l.kind == UriLine::Kind::Foreign) foreign = true;
        if (l.kind == UriLine::Kind::Path) out.push_back(std::move(l.path));
        return !foreign;
    });
    if (foreign || out.empty()) return std::nullopt;
    return out;
}

}  // namespace quillomare::platform::linux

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

std::vector<std::string> parse_uri_list(std::string_view text, std::string_view host, std::size_t limit) {
    std::vector<std::string> out;
    while (!text.empty() && out.size() < limit) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        constexpr std::string_view scheme = "file://";
        if (!line.starts_with(scheme)) continue;
        line.remove_prefix(scheme.size());
        const auto slash = line.find('/');
        if (slash == std::string_view::npos) continue;
        const auto authority = line.substr(0, slash);
        if (!authority.empty() && authority != "localhost" && authority != host) continue;
        std::string path;
        bool bad = false;
        for (std::size_t i = slash; i < line.size(); ++i) {
            if (line[i] != '%') {
                path += line[i];
                continue;
            }
            if (i + 2 >= line.size() || uri_hex(line[i + 1]) < 0 || uri_hex(line[i + 2]) < 0) {
                bad = true;
                break;
            }
            const char c = static_cast<char>(uri_hex(line[i + 1]) * 16 + uri_hex(line[i + 2]));
            if (c == '\0') {
                bad = true;
                break;
            }
            path += c;
            i += 2;
        }
        if (!bad) out.push_back(std::move(path));
    }
    return out;
}

}  // namespace quillomare::platform::linux

#include "platform/desktop_entry.h"

#include "core/utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace quillomare::platform::desktop_entry {

namespace {

bool carriable(std::string_view s) {
    if (!core::is_valid_utf8(s)) return false;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// The key file's escaping of a string value.
std::string escape_value(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else out.push_back(c);
    }
    return out;
}

}  // namespace

std::optional<std::string> quote_exec(std::string_view path) {
    if (!carriable(path)) return std::nullopt;
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    std::string out;
    for (char c : escape_value(quoted)) {
        if (c == '%') out += "%%";
        else out.push_back(c);
    }
    return out;
}

std::optional<std::string> entry_text(const std::filesystem::path& exe, std::string_view arguments, bool autostart) {
    auto exec = quote_exec(exe.native());
    const std::string folder = exe.parent_path().native();
    if (!exec || !carriable(folder)) return std::nullopt;
    std::string text = "[Desktop Entry]\nType=Application\nName=Quillomare\nComment=One mouse and keyboard for several computers\n";
    text += "Exec=" + *exec + (arguments.empty() ? "" : " ") + std::string(arguments) + "\n";
    text += "Path=" + escape_value(folder) + "\n";
    text += "Terminal=false\nCategories=Utility;\n";
    if (autostart) text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

std::expected<void, std::string> write(const std::filesystem::path& file, const std::string& text,
                                       std::filesystem::perms mode) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    const auto tmp = std::filesystem::path(file.native() + ".tmp");
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                          static_cast<mode_t>(mode));
    if (fd < 0) return std::unexpected(std::strerror(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool ok = done == text.size() && ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
        const int why = ok ? errno : saved;
        ::unlink(tmp.c_str());
        return std::unexpected(std::strerror(why));
    }
    return {};
}

}  // namespace quillomare::platform::desktop_entry

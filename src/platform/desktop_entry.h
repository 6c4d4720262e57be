#pragma once
// Desktop entry files (the menu entry of the installed copy and its login item): the
// program's path quoted for the Exec key, the file's text, and its atomic writing. A path
// that no entry can carry safely (a control character would start a new key, invalid
// UTF-8 makes the file unreadable) is refused, never written.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillomare::platform::desktop_entry {

// The path as one Exec argument: in double quotes with `"`, `` ` ``, `$` and `\` escaped,
// then the key file's own escaping of `\`, and `%` doubled so no field code is read into
// it. None for a path with a control character or invalid UTF-8.
std::optional<std::string> quote_exec(std::string_view path);

// The text of an entry that starts `exe` with `arguments` (already valid Exec text, may be
// empty) from its folder; `autostart` adds the login-item key. None when the path is refused.
std::optional<std::string> entry_text(const std::filesystem::path& exe, std::string_view arguments, bool autostart);

// Writes `text` to `file` through a ".tmp" sibling, flushed and renamed over, creating the
// folder; the error's text.
std::expected<void, std::string> write(const std::filesystem::path& file, const std::string& text,
                                       std::filesystem::perms mode = std::filesystem::perms(0644));

}  // namespace quillomare::platform::desktop_entry

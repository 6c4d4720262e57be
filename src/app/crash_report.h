#pragma once
// The crash report: the last record of crashes.log made into a small JSON event (version,
// build, location, message, stack) with home-folder paths scrubbed, and posted to the
// report endpoint. Nothing here runs unless the user asked to send; the log is only read.

#include "net/cloud_config.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillomare::app::crash {

// Only the end of the log is read: the last record is what is reported.
inline constexpr std::size_t report_read_limit = 262'144;
inline constexpr std::size_t max_message_bytes = 8000;
inline constexpr std::size_t max_stack_bytes = 30000;

inline constexpr std::string_view no_record_text = "no crash record found in the log";
inline constexpr std::string_view no_message_text = "<no message recovered from the crash record>";

// The rest of the first line that begins with `label`, trimmed; none when no line does or
// the value is empty.
std::optional<std::string> field_value(std::string_view record, std::string_view label);

// `text` with home-folder paths ("/home/NAME", "/Users/NAME", "C:\Users\NAME" and its
// slash and doubled-backslash forms) replaced by "<home>".
std::string scrub_home(std::string_view text);

// scrub_home, after replacing the running user's own home folder `home` (wherever it lies:
// "/root", "/var/home/kim") by "<home>". An empty or root `home` adds nothing.
std::string scrub_home(std::string_view text, std::string_view home);

// `text` when it fits in `limit` bytes, else its longest prefix that does and ends on a
// character boundary.
std::string clip_bytes(std::string_view text, std::size_t limit);

// The last record of the log at `path` (of its last `report_read_limit` bytes), trimmed;
// none when the log cannot be read or holds no record.
std::optional<std::string> last_record(const std::filesystem::path& path);

// The report of `record`: one compact JSON object with its keys in byte order.
std::string report_body(std::string_view record, std::string_view os, std::string_view home);

// Reads the last record of `crash_log` and posts its report to the configuration's
// endpoint: the server's fingerprint, or the text the user is shown. Blocks until curl ends.
std::expected<std::string, std::string> send_crash_report(const net::cloud::CloudConfig& config,
                                                          const std::filesystem::path& crash_log,
                                                          std::string_view home);

}  // namespace quillomare::app::crash

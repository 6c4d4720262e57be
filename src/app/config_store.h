#pragma once
// The settings folder and the files in it: where the folder is, replacing a file so that a
// crash never leaves half of it, reading a file another process may briefly hold, setting
// an unusable file aside, and this device's identity file. All calls block the caller.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/clock.h"
#include "core/config.h"
#include "core/env.h"
#include "net/identity.h"

namespace quillomare::app::config_store {

// `core` here is the shared library, not the application core beside this module.
namespace core = ::quillomare::core;

// An I/O failure: the system error and its display text.
struct IoError {
    std::error_code code;
    std::string message;

    static IoError from_errno(int err);
    static IoError invalid_input(std::string message);
    static IoError invalid_data(std::string message);
    bool is_not_found() const { return code == std::errc::no_such_file_or_directory; }
    bool is_invalid_data() const { return code == std::errc::illegal_byte_sequence; }
    const std::string& to_string() const { return message; }
};

// QUILLOMARE_CONFIG_DIR (valid UTF-8) as is; else the user's config folder joined with
// "Quillomare"; else "./Quillomare". Worked out on every call; not created.
std::filesystem::path config_dir(const core::Environment& env = core::process_environment());
std::filesystem::path config_path(const core::Environment& env = core::process_environment());

// Creates `dir` (owner-only) and any missing parents.
std::expected<std::filesystem::path, IoError> ensure_dir(const std::filesystem::path& dir);
std::expected<std::filesystem::path, IoError> ensure_config_dir(
    const core::Environment& env = core::process_environment());

// The two steps of a replacement that can fail after the bytes are written; tests swap
// them to show that a failure never touches the target.
struct WriteHooks {
    std::function<int(int fd)> flush;                             // default fsync
    std::function<int(const char* from, const char* to)> rename;  // default rename
};

// Writes `bytes` to "<name>.tmp" beside `path` (mode 0600), flushes it to disk and renames
// it over `path`. On failure the target keeps its old content.
std::expected<void, IoError> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                          const WriteHooks& hooks = {});

struct Absent {};
using ReadOutcome = std::variant<Absent, std::string, IoError>;

// Reads a whole file's bytes; the seam for the retry tests.
using FileReader = std::function<std::expected<std::string, IoError>(const std::filesystem::path&)>;
std::expected<std::string, IoError> read_file_bytes(const std::filesystem::path& path);

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Absent for a missing file; an invalid-data error at once for text that is not UTF-8;
// any other error is tried three times in all, 100 ms apart.
ReadOutcome read_file_with_retry(const std::filesystem::path& path);
ReadOutcome read_file_with_retry(const std::filesystem::path& path, const FileReader& reader,
                                 const Sleeper& sleep);

// "<path>.corrupt-<unix seconds>" for the moment `now`.
std::filesystem::path quarantine_path(const std::filesystem::path& path, core::WallTime now);

// Renames an unusable file aside; reports only through the log.
void quarantine_file(const std::filesystem::path& path, const core::Clock& clock = core::system_clock());

// Where the user is told that something happened (a desktop notification in the program).
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void notify(std::string_view title, std::string_view body) const = 0;
};
const Notifier& desktop_notifier();

using net::identity::Identity;

// The key pair of identity.key in the settings folder, or a new pair saved there when the
// file is absent or unusable (an unusable file is set aside and the user is told). Never fails.
Identity load_or_create_identity();
Identity load_or_create_identity(const std::filesystem::path& dir, const Notifier& notifier,
                                 const core::Clock& clock = core::system_clock());

// The two lines of identity.key for a pair.
std::string identity_file_text(const Identity& id);

// The settings of config.toml: defaults when the file is absent; an unreadable or invalid
// file is set aside and the defaults used. Never fails. An empty or "My Computer" device
// name becomes the host name.
core::Config load_config();
using HostName = std::function<std::optional<std::string>()>;
core::Config load_config_from(const std::filesystem::path& path, const core::Environment& env, const HostName& host,
                              const core::Clock& clock = core::system_clock());

// This computer's host name; none when it cannot be read or is not UTF-8.
std::optional<std::string> system_host_name();

// The device-name fix-up: `name` when it is a real name, else the host name without its
// trailing ".local" endings, when anything is left of it.
std::string fix_device_name(std::string name, const std::optional<std::string>& host);

// Writes the whole record to config.toml through write_atomic, creating the folder first.
std::expected<void, IoError> save_config(const core::Config& config);
std::expected<void, IoError> save_config_in(const std::filesystem::path& dir, const core::Config& config);

}  // namespace quillomare::app::config_store

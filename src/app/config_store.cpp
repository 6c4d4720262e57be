/*
 * Loads and saves the settings and the device key pair, so that startup can go on even when the
 * files on disk are missing or damaged. The two loaders share one path: read with retries, check
 * the content, and on failure rename the file aside before falling back to default settings or a
 * fresh key pair. Saving first makes the folder, then writes a sibling file, flushes it and
 * renames it over the target. Low-level failures travel as IoError values; the loaders turn them
 * into log lines and a fallback, while the save calls hand them back to the caller. Nothing is
 * cached between calls, so paths and contents are worked out afresh.
 */
#include "app/config_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <fmt/std.h>

#include "app/known_folder.h"
#include "core/config_write.h"
#include "core/error.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/notify.h"

namespace quillomare::app::config_store {
namespace {

namespace fs = std::filesystem;

const core::log::Logger& logger() {
    static const auto log = core::log::get("quillomare_app::config_store");
    return log;
}

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice. A negative value means nothing is owned, so a failed open can
// be stored here and tested through get().
class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// A write may take fewer bytes than it was given, so the loop drops what was accepted and sends
// the rest: of 10 bytes with 4 accepted, the next call gets the last 6. An interrupted call is
// repeated with the same view. Empty input succeeds without a write.
std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// A failed directory flush loses nothing that the file flush did not already make safe.
void flush_dir(const fs::path& dir) {
    // The parent of a bare file name such as "config.toml" is an empty path, which open would
    // reject, hence ".".
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The last resort for the identity: no sibling, no flush.
std::expected<void, IoError> plain_write(const fs::path& path, std::string_view bytes) {
    // Truncates the target itself, so a failure part way leaves a cut file, which decode_identity
    // refuses on the next load. The mode passed to open counts only for a newly created file; the
    // fchmod covers one that already existed.
    FdGuard fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));
    ::fchmod(fd.get(), 0600);
    return write_all(fd.get(), bytes);
}

}  // namespace

// The generic category makes the code comparable with std::errc, which is_not_found() and
// is_invalid_data() depend on. ENOENT, for instance, gives a text ending in "(os error 2)" on
// Linux.
IoError IoError::from_errno(int err) {
    return IoError{std::error_code(err, std::generic_category()),
                   fmt::format("{} (os error {})", std::strerror(err), err)};
}

IoError IoError::invalid_input(std::string message) {
    return IoError{std::make_error_code(std::errc::invalid_argument), std::move(message)};
}

IoError IoError::invalid_data(std::string message) {
    return IoError{std::make_error_code(std::errc::illegal_byte_sequence), std::move(message)};
}

fs::path config_dir(const core::Environment& env) {
    if (auto v = env.get("QUILLOMARE_CONFIG_DIR"); v && core::is_valid_utf8(*v)) return fs::path(*v);
    if (auto roaming = known_folder_path(KnownFolder::RoamingAppData, env)) return *roaming / "Quillomare";
    // Relative to the working directory, so this last fallback moves with the place the program is
    // started from.
    return fs::path(".") / "Quillomare";
}

fs::path config_path(const core::Environment& env) { return config_dir(env) / "config.toml"; }

std::expected<fs::path, IoError> ensure_dir(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
    // Skips a bare name, which has no parent, and the root, which is its own parent. Parents
    // created here get the default mode; only the mkdir below asks for 0700.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        fs::create_directories(dir.parent_path(), ec);
        if (ec) return std::unexpected(IoError{ec, fmt::format("{} (os error {})", ec.message(), ec.value())});
    }
    // The folder holds the private key: only its owner may list or enter it.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(IoError::from_errno(errno));
    // EEXIST was let through above because another process may have created the folder in the
    // meantime. The same error comes back when a plain file holds the name, and this check tells
    // the two apart.
    if (!fs::is_directory(dir, ec)) return std::unexpected(IoError::from_errno(ENOTDIR));
    return dir;
}

std::expected<fs::path, IoError> ensure_config_dir(const core::Environment& env) { return ensure_dir(config_dir(env)); }

std::expected<void, IoError> write_atomic(const fs::path& path, std::string_view bytes, const WriteHooks& hooks) {
    if (!path.has_filename()) return std::unexpected(IoError::invalid_input("no file name"));
    fs::path tmp = path;
    tmp += ".tmp";
    // A failed write removes its sibling: it may hold part of a secret (the identity), and
    // nothing reads it back.
    auto fail = [&](IoError error) -> std::expected<void, IoError> {
        ::unlink(tmp.c_str());
        return std::unexpected(std::move(error));
    };
    {
        // O_TRUNC discards what an interrupted earlier run left in the sibling, and O_NOFOLLOW
        // makes the open fail if that name is a symbolic link. A failed open returns directly,
        // without the unlink in fail, since nothing was written.
        FdGuard fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));
        ::fchmod(fd.get(), 0600);  // an older sibling may have been made with a wider mode
        if (auto w = write_all(fd.get(), bytes); !w) return fail(w.error());
        // The flush has to come before the rename. Otherwise a crash could leave the new name in
        // place while its bytes had not reached the disk.
        const int flushed = hooks.flush ? hooks.flush(fd.get()) : ::fsync(fd.get());
        // A hook may report failure without setting errno; EIO then stands in, because an error
        // code of 0 would read as success.
        if (flushed != 0) return fail(IoError::from_errno(errno ? errno : EIO));
        // Closed by hand so that an error reported only at close still stops the rename. release()
        // empties the guard first, so its destructor does not close the number again.
        if (::close(fd.release()) != 0) return fail(IoError::from_errno(errno));
    }
    // Both names lie in the same folder, so the rename replaces the target in one step and readers
    // see either the old file or the new one.
    const int renamed = hooks.rename ? hooks.rename(tmp.c_str(), path.c_str()) : ::rename(tmp.c_str(), path.c_str());
    if (renamed != 0) return fail(IoError::from_errno(errno ? errno : EIO));
    flush_dir(path.parent_path());
    return {};
}

std::expected<std::string, IoError> read_file_bytes(const fs::path& path) {
    FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));
    std::string out;
    char buf[16384];
    for (;;) {
        const auto n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

ReadOutcome read_file_with_retry(const fs::path& path) {
    return read_file_with_retry(path, read_file_bytes, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

// Tries the reader up to three times and sleeps only before the second and third, so a lasting
// error costs 200 ms of waiting and the last error is returned. A missing file and invalid text
// return at once, since waiting is meant for errors that may pass. Reader and sleeper are
// parameters, so the sequence can run without a disk or real delays.
ReadOutcome read_file_with_retry(const fs::path& path, const FileReader& reader, const Sleeper& sleep) {
    constexpr int attempts = 3;
    IoError last;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (attempt > 1) sleep(std::chrono::milliseconds(100));
        auto bytes = reader(path);
        if (bytes) {
            if (!core::is_valid_utf8(*bytes)) return IoError::invalid_data("stream did not contain valid UTF-8");
            return std::move(*bytes);
        }
        if (bytes.error().is_not_found()) return Absent{};
        if (bytes.error().is_invalid_data()) return bytes.error();
        last = bytes.error();
    }
    return last;
}

fs::path quarantine_path(const fs::path& path, core::WallTime now) {
    // Cut to whole seconds, with times before 1970 taken as 0: at 1500 ms after the epoch,
    // "config.toml" becomes "config.toml.corrupt-1". Two calls within one second give the same
    // name.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    fs::path aside = path;
    aside += fmt::format(".corrupt-{}", secs < 0 ? 0 : secs);
    return aside;
}

void quarantine_file(const fs::path& path, const core::Clock& clock) {
    const auto aside = quarantine_path(path, clock.wall_now());
    if (::rename(path.c_str(), aside.c_str()) == 0) {
        logger()->error("preserved corrupt {} as {}", path.string(), aside.string());
    } else {
        logger()->warn("could not preserve corrupt {}: {}", path.string(), IoError::from_errno(errno).to_string());
    }
}

namespace {

class DesktopNotifier final : public Notifier {
public:
    void notify(std::string_view title, std::string_view body) const override {
        platform::notify::show_notification(title, body);
    }
};

std::string_view trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    // For " ab\r" the first kept index is 1 and the last is 2, giving a length of 2. The all-blank
    // case has to return earlier, as both searches would yield npos.
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// Two lines of 64 hex digits; the public line must be the private key's own public key,
// or a peer would pin a key this computer cannot prove.
std::optional<Identity> decode_identity(std::string_view text) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    auto rest = text.substr(nl + 1);
    auto private_line = trim(text.substr(0, nl));
    // The newline after the public key is optional: when find gives npos, substr takes the whole
    // rest. Anything after the second line is ignored, and trim lets files with CRLF endings
    // through.
    auto public_line = trim(rest.substr(0, rest.find('\n')));
    auto priv = net::identity::parse_key_hex(private_line);
    auto pub = net::identity::parse_key_hex(public_line);
    if (!priv || !pub) return std::nullopt;
    const auto derived = net::identity::public_key_of(*priv);
    if (!derived || *derived != *pub) return std::nullopt;
    return Identity{*priv, *pub};
}

}  // namespace

const Notifier& desktop_notifier() {
    static const DesktopNotifier n;
    return n;
}

// The order matters: decode_identity takes the first line as the private key and the second as the
// public one.
std::string identity_file_text(const Identity& id) {
    return net::identity::to_hex(id.private_key) + "\n" + net::identity::to_hex(id.public_key) + "\n";
}

Identity load_or_create_identity() { return load_or_create_identity(config_dir(), desktop_notifier()); }

// A valid file is returned untouched. An absent file leads quietly to a new pair, while an
// unreadable or undecodable one is first set aside, logged and announced to the user. A pair that
// cannot be saved is still returned, so the program runs with it until it exits.
Identity load_or_create_identity(const fs::path& dir, const Notifier& notifier, const core::Clock& clock) {
    const fs::path path = dir / "identity.key";
    std::error_code ec;
    // Taken before the quarantine renames the file, as the closing log line needs the earlier
    // state. symlink_status does not follow links, so a dangling link counts as existing although
    // reading it yields Absent.
    const bool existed = fs::exists(fs::symlink_status(path, ec));

    bool corrupt = false;
    auto outcome = read_file_with_retry(path);
    if (auto* text = std::get_if<std::string>(&outcome)) {
        if (auto id = decode_identity(*text)) return *id;
        corrupt = true;
    } else if (auto* err = std::get_if<IoError>(&outcome)) {
        logger()->error("identity.key exists but cannot be read: {}", err->to_string());
        corrupt = true;
    }
    if (corrupt) {
        logger()->error("corrupt identity file, generating a new identity (peers must re-pair)");
        quarantine_file(path, clock);
        notifier.notify("Quillomare identity reset",
                        "The saved device identity was unreadable, so a new one was created. You'll need to pair "
                        "this computer with your others again.");
    }

    auto fresh = net::identity::generate_keypair();
    if (!fresh) {
        std::fputs("keypair generation cannot fail\n", stderr);
        std::abort();
    }
    const std::string text = identity_file_text(*fresh);

    bool saved = false;
    // Either failure, of the folder or of the atomic replacement, falls through to the plain
    // write. The target has normally been renamed aside by now if it was corrupt.
    if (ensure_dir(dir) && write_atomic(path, text)) {
        saved = true;
    } else if (auto plain = plain_write(path, text); plain) {
        saved = true;
    } else {
        logger()->error("could not persist identity (will regenerate next run): {}", plain.error().to_string());
    }
    if (saved && existed) logger()->warn("replaced an unreadable identity file with a fresh identity");
    return *fresh;
}

std::optional<std::string> system_host_name() {
    // Zero-filled and passed one byte short, so the name stays terminated even if gethostname cuts
    // it.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    std::string name(buf);
    if (!core::is_valid_utf8(name)) return std::nullopt;
    return name;
}

std::string fix_device_name(std::string name, const std::optional<std::string>& host) {
    if (!name.empty() && name != "My Computer") return name;
    if (!host) return name;
    // Endings are stripped repeatedly: "mybox.local.local" becomes "mybox". A host called just
    // ".local" leaves nothing, so the given name is kept, even if it is empty.
    std::string_view h = *host;
    while (h.ends_with(".local")) h.remove_suffix(6);
    if (h.empty()) return name;
    return std::string(h);
}

core::Config load_config() {
    return load_config_from(config_path(), core::process_environment(), system_host_name);
}

// The file ends in one of four ways: absent, unreadable, parsed or invalid. The unreadable and
// invalid cases rename it aside before using defaults, so that a later save does not overwrite
// what the user had written.
core::Config load_config_from(const fs::path& path, const core::Environment& env, const HostName& host,
                              const core::Clock& clock) {
    core::Config config;
    auto outcome = read_file_with_retry(path);
    if (std::holds_alternative<Absent>(outcome)) {
        config = core::default_config(env);
    } else if (auto* err = std::get_if<IoError>(&outcome)) {
        logger()->error("config.toml exists but cannot be read ({}) — using defaults", err->to_string());
        quarantine_file(path, clock);
        config = core::default_config(env);
    } else if (auto parsed = core::parse_config(std::get<std::string>(outcome), env); parsed) {
        config = std::move(*parsed);
    } else {
        logger()->warn("invalid config, using defaults: {}", core::CoreError::config(parsed.error()).to_string());
        quarantine_file(path, clock);
        config = core::default_config(env);
    }
    // Applies to defaults and parsed settings alike, and only in memory; the file is not rewritten
    // here. An empty host function counts as no host name.
    config.device_name = fix_device_name(std::move(config.device_name), host ? host() : std::nullopt);
    return config;
}

std::expected<void, IoError> save_config(const core::Config& config) { return save_config_in(config_dir(), config); }

std::expected<void, IoError> save_config_in(const fs::path& dir, const core::Config& config) {
    // The folder must exist first, because write_atomic opens its sibling file inside it and
    // creates no folders.
    if (auto made = ensure_dir(dir); !made) return std::unexpected(made.error());
    return write_atomic(dir / "config.toml", core::render_config(config));
}

}  // namespace quillomare::app::config_store

/*
 * Carries out file work for setup code that runs as root. Recursive changes go through one walker,
 * which opens each folder and regular file and hands the descriptor to a callback that sets owner,
 * mode or inode flags on it. Removal escalates from a plain delete through clearing flags to
 * taking ownership, and replacing a file begins with that removal so the copy can insist on a new
 * name. Failures come back as text, often with a description of what was found at the path.
 */
#include "platform/linux/video/install_policy.h"

#include "core/child_process.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace quillomare::platform::linux::video::install_policy {

namespace {

namespace stdfs = std::filesystem;

auto policy_log() { return core::log::get(log_target); }

std::string errno_message(int err) { return std::strerror(err); }

std::string lossy(const std::string& bytes) {
    return core::utf8_lossy({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

constexpr std::chrono::minutes tool_limit{10};

// The entries of a folder opened by descriptor.
std::vector<std::string> entries_of(int dir) {
    std::vector<std::string> names;
    // closedir also closes the descriptor its stream was made from, so the stream gets a duplicate
    // and the caller's stays open. Both share one read position, so listing the same descriptor a
    // second time would start at the end.
    const int copy = ::dup(dir);
    if (copy < 0) return names;
    DIR* d = ::fdopendir(copy);
    if (d == nullptr) {
        ::close(copy);
        return names;
    }
    while (dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    return names;
}

// Calls `visit` for the folder and everything beneath it that is no link, by descriptor.
template <class F>
void walk(int fd, bool is_dir, const F& visit) {
    // A folder is visited before its children; harden_directory relies on this order to skip the
    // top one.
    visit(fd, is_dir);
    if (!is_dir) return;
    // The names are read in full and the stream closed before the descent, so a deep tree holds
    // one open descriptor per level.
    for (const auto& name : entries_of(fd)) {
        struct stat st{};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) continue;
        // Devices, sockets and pipes are passed over, since merely opening one can block or have
        // an effect.
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        // The entry may change between the stat and this open: O_NOFOLLOW refuses a link put in
        // its place, O_DIRECTORY refuses what is no longer a folder, and O_NONBLOCK keeps a pipe
        // from stalling the walk.
        core::fs::Fd child(::openat(fd, name.c_str(),
                                    O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0)));
        if (child) walk(child.get(), S_ISDIR(st.st_mode), visit);
    }
}

// Writes the flags back without the two that block deletion, leaving the others as they were. A
// filesystem that does not support the call ends this at the first ioctl.
void clear_flags(int fd) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return;
    if ((flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) == 0) return;
    flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
    (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
}

// Takes the path and everything beneath it back for root, writable by its owner.
std::expected<void, std::string> ownership_rescue(const stdfs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return {};
    core::fs::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0)));
    if (!fd) return std::unexpected(fmt::format("taking {} back: {}", path.string(), errno_message(errno)));
    std::string failed;
    // One failing entry does not stop the walk. The first error text is kept for the report, and
    // later ones are dropped.
    walk(fd.get(), S_ISDIR(st.st_mode), [&](int f, bool is_dir) {
        if (::fchown(f, 0, 0) != 0 || ::fchmod(f, is_dir ? 0700 : 0600) != 0)
            if (failed.empty()) failed = errno_message(errno);
    });
    if (!failed.empty()) return std::unexpected(fmt::format("taking {} back: {}", path.string(), failed));
    return {};
}

// getpwuid returns static storage that a later call may overwrite, so the name is copied out at
// once. An id without an account is given as its number, 1234 as "1234".
std::string account_name(uid_t uid) {
    if (const passwd* p = ::getpwuid(uid)) return p->pw_name;
    return std::to_string(uid);
}

std::string group_name(gid_t gid) {
    if (const group* g = ::getgrgid(gid)) return g->gr_name;
    return std::to_string(gid);
}

}  // namespace

// A program that could not start, one whose run failed and one that ended by itself give different
// texts; only exit status 0 sets success.
RunOutput run_hidden(const std::string& program, const std::vector<std::string>& args) {
    core::child_process::Command command;
    command.argv.push_back(program);
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.capture = true;
    command.deadline = tool_limit;
    auto ran = core::child_process::run(command);
    if (!ran && ran.error().kind == core::child_process::Failure::Start)
        return {fmt::format("cannot run {}: {}", program, ran.error().text), false};
    if (!ran) return {fmt::format("{}: {}", program, ran.error().text), false};
    return {lossy(ran->out) + lossy(ran->err), ran->status == 0};
}

std::expected<void, std::string> harden_directory(const stdfs::path& folder) {
    struct stat st{};
    // Checked before create_directories so that the error can say what is in the way. The
    // O_NOFOLLOW open below still refuses a link that appears in between.
    if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return std::unexpected(fmt::format("creating {}: {} sits where the folder belongs", folder.string(),
                                           S_ISLNK(st.st_mode) ? "a link" : "a file"));
    std::error_code ec;
    stdfs::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("creating {}: {}", folder.string(), ec.message()));
    core::fs::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(fmt::format("creating {}: {}", folder.string(), errno_message(errno)));
    // Owner first, then mode: once root owns the folder, its former owner can no longer change the
    // mode set here.
    if (::fchown(fd.get(), 0, 0) != 0 || ::fchmod(fd.get(), 0755) != 0)
        return std::unexpected(fmt::format("securing {}: {}", folder.string(), errno_message(errno)));
    std::string failed;
    bool top = true;
    walk(fd.get(), true, [&](int f, bool is_dir) {
        // The walk begins with the folder itself, which was handled above, where a failure is an
        // error and not just a warning.
        if (std::exchange(top, false)) return;
        struct stat s{};
        if (::fstat(f, &s) != 0) return;
        // Any execute bit gives a file 0755, none gives it 0644: 0700 becomes 0755, 0640 becomes
        // 0644, and 04755 loses its set-user-ID bit.
        const mode_t mode = is_dir ? 0755 : (s.st_mode & 0111 ? 0755 : 0644);
        if (::fchown(f, 0, 0) != 0 || ::fchmod(f, mode) != 0)
            if (failed.empty()) failed = errno_message(errno);
    });
    if (!failed.empty())
        policy_log()->warn("could not retag every existing child — the directory itself is hardened, so anything "
                           "created from here on inherits the admin-only ACL error={} dir={}",
                           failed, folder.string());
    return {};
}

void clear_attributes(const stdfs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    core::fs::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0)));
    if (!fd) return;
    walk(fd.get(), S_ISDIR(st.st_mode), [](int f, bool) { clear_flags(f); });
}

// Goes on to the next measure only after a failure, so an ordinary path is removed without
// touching flags or owner. Nothing at the path counts as success.
std::expected<void, std::string> force_remove(const stdfs::path& path, std::string_view label) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) {
        if (::unlink(path.c_str()) == 0) return {};
        return std::unexpected(fmt::format("{}: a link sits where the file belongs and would not delete: {}", label,
                                           errno_message(errno)));
    }
    if (S_ISDIR(st.st_mode)) {
        // remove_tree gives an error code, so a false value means the tree is gone.
        if (!core::fs::remove_tree(path)) return {};
        clear_attributes(path);
        if (!core::fs::remove_tree(path)) return {};
        if (auto rescued = ownership_rescue(path); !rescued) return rescued;
        // Done once more because the rescue may have opened up entries that the first pass could
        // not reach.
        clear_attributes(path);
        const auto ec = core::fs::remove_tree(path);
        if (!ec) return {};
        return std::unexpected(fmt::format(
            "{}: the directory in the way would not empty even after an ownership rescue ({}) — it was {}. If its "
            "files were deleted moments ago, a process still holds them (delete-pending) and a reboot clears that",
            label, core::fs::error_text(ec), describe_path(path)));
    }
    if (::unlink(path.c_str()) == 0) return {};
    clear_attributes(path);
    if (::unlink(path.c_str()) == 0) return {};
    if (auto rescued = ownership_rescue(path); !rescued) return rescued;
    if (::unlink(path.c_str()) == 0) return {};
    return std::unexpected(fmt::format(
        "{}: the file in the way would not delete even after an ownership rescue ({}) — it was {}", label,
        errno_message(errno), describe_path(path)));
}

std::expected<void, std::string> replace_file(const stdfs::path& source, const stdfs::path& destination,
                                              std::string_view label) {
    if (auto removed = force_remove(destination, label); !removed) return removed;
    // Takes the error number by value, because describing the destination makes further system
    // calls that can overwrite errno.
    auto fail = [&](int err) -> std::expected<void, std::string> {
        struct stat st{};
        const std::string there = ::lstat(destination.c_str(), &st) == 0
                                      ? describe_path(destination)
                                      : "absent — its directory is " + describe_path(destination.parent_path());
        return std::unexpected(fmt::format("{}: {} — the destination was {}", label, errno_message(err), there));
    };
    core::fs::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return fail(errno);
    // O_EXCL needs the name to be free, which is why the removal comes first; a file or link that
    // turns up in between makes this fail instead of being written through.
    core::fs::Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) return fail(errno);
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) break;
        // A write may take only part of the block: if 40000 of 65536 bytes go out, the next round
        // starts at offset 40000 with 25536 left.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return fail(errno);
            done += w;
        }
    }
    // Write errors that the kernel reports late surface here, before the copy is called a success.
    if (::fsync(out.get()) != 0) return fail(errno);
    return {};
}

std::string describe_path(const stdfs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return "absent";
    const char* kind = S_ISLNK(st.st_mode) ? "a link" : S_ISDIR(st.st_mode) ? "a directory" : "a file";
    // The attributes are the whole st_mode with its type bits, the acl part only the lower twelve:
    // a regular file with mode 0644 shows 0x81a4 and 0644.
    return fmt::format("{}, attributes 0x{:x}, {} bytes, acl [{}:{} {:04o}]", kind, static_cast<unsigned>(st.st_mode),
                       st.st_size, account_name(st.st_uid), group_name(st.st_gid),
                       static_cast<unsigned>(st.st_mode & 07777));
}

// Gives failure as text too, so a caller collecting lines can carry on. The path may also be a
// folder, as purge_lines passes one.
std::string remove_file_line(const stdfs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return fmt::format("{}: not present", path.string());
    if (const auto ec = core::fs::remove_tree(path))
        return fmt::format("{}: REMOVE FAILED — {}", path.string(), core::fs::error_text(ec));
    return fmt::format("{}: removed", path.string());
}

}  // namespace quillomare::platform::linux::video::install_policy

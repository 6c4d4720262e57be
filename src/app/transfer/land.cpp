/*
 * Moves received items into the drop folder under names that are still free there. land_items
 * tries a move first and turns to copy_to_free_name only when the two folders lie on different
 * file systems. The copy helpers work relative to open directory descriptors, refuse to follow a
 * link in the last name component, and pass failures up as error codes. land_items turns those
 * into text for the caller.
 */
#include "app/transfer/land.h"

#include "app/transfer/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace quillomare::app::transfer::land {

namespace {

std::error_code errno_code() { return {errno, std::generic_category()}; }

std::error_code copy_bytes(int in, int out) {
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_code();
        }
        // A write may take less than asked: of 65536 bytes read, 40000 may go out first, and the
        // next round sends the other 25536 from buf + 40000. An interrupted write repeats with
        // `done` unchanged.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno_code();
            }
            done += w;
        }
    }
}

// A new file `to` in `to_dir` with the bytes and permission bits of `from` in `from_dir`.
std::error_code copy_new_file(int from_dir, const std::string& from, int to_dir, const std::string& to, mode_t mode) {
    const int in = ::openat(from_dir, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return errno_code();
    fs::Fd src(in);
    // Returning here skips the unlink below, which matters when the name is taken: the existing
    // file is not ours to delete. The caller recognises file_exists and tries another name.
    auto out = fs::create_excl(to_dir, to, mode & 0777);
    if (!out) return out.error();
    auto ec = copy_bytes(src.get(), out->get());
    // fchmod is not subject to the umask, so 0664 stays 0664 even under umask 022. The mask drops
    // special bits: 04755 becomes 0755.
    if (!ec && ::fchmod(out->get(), mode & 0777) != 0) ec = errno_code();
    // close can report a write error that came late, so its result counts as part of the copy.
    // release() gives up ownership first, so the descriptor is not closed twice.
    if (!ec && ::close(out->release()) != 0) ec = errno_code();
    if (ec) ::unlinkat(to_dir, to.c_str(), 0);
    return ec;
}

// Copies what the folder `from` holds into the new, empty folder `to`; links and special
// files are left out, nothing is followed.
std::error_code copy_folder_contents(int from, int to) {
    // closedir also closes the descriptor given to fdopendir, so a duplicate is used and `from`
    // stays open for the calls below. The two share a read position, so `from` must not have been
    // listed before; both callers pass a freshly opened one.
    const int dup = ::dup(from);
    if (dup < 0) return errno_code();
    DIR* d = ::fdopendir(dup);
    if (!d) {
        ::close(dup);
        return errno_code();
    }
    // Names are gathered and the listing closed before any recursion, so a nested level does not
    // hold a directory stream open as well.
    std::vector<std::string> names;
    while (auto* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_code();
        if (S_ISREG(st.st_mode)) {
            if (auto ec = copy_new_file(from, name, to, name, st.st_mode)) return ec;
        } else if (S_ISDIR(st.st_mode)) {
            // The owner needs write access while the folder is being filled. A source folder with
            // mode 0555 could not take its contents if that mode were set now, so it is applied
            // after the recursion.
            if (::mkdirat(to, name.c_str(), 0700) != 0) return errno_code();
            const int sub_from = ::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub_from < 0) return errno_code();
            fs::Fd a(sub_from);
            const int sub_to = ::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub_to < 0) return errno_code();
            fs::Fd b(sub_to);
            if (auto ec = copy_folder_contents(a.get(), b.get())) return ec;
            if (::fchmod(b.get(), st.st_mode & 0777) != 0) return errno_code();
        }
    }
    return {};
}

// Where a move cannot reach (another file system): a copy under the first free numbered
// name, created exclusively so nothing there is replaced; a copy that fails is taken away.
fs::Result<std::string> copy_to_free_name(int from_dir, const std::string& from, int to_dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(from_dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno_code());
    const bool folder = S_ISDIR(st.st_mode);
    // Links, sockets, devices and the like are refused when they are the item itself, unlike those
    // met inside a folder, which are skipped.
    if (!folder && !S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
    for (unsigned n = 1; n <= 10000; ++n) {
        const auto candidate = fs::numbered_name(name, folder, n);
        if (!folder) {
            auto ec = copy_new_file(from_dir, from, to_dir, candidate, st.st_mode);
            // Creation itself tests whether the name is free, leaving no gap between a check and
            // its use. Any other error ends the search, since a new name would not cure it.
            if (ec == std::errc::file_exists) continue;
            if (ec) return std::unexpected(ec);
            return candidate;
        }
        if (::mkdirat(to_dir, candidate.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(errno_code());
        }
        std::error_code ec;
        const int src = ::openat(from_dir, from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int dst = ::openat(to_dir, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        fs::Fd a(src), b(dst);
        if (src < 0 || dst < 0)
            ec = errno_code();
        else if (!(ec = copy_folder_contents(a.get(), b.get())) && ::fchmod(b.get(), st.st_mode & 0777) != 0)
            ec = errno_code();
        // The folder was made by this call, so removing the partial copy touches nothing that was
        // there before.
        if (ec) {
            fs::remove_tree(to_dir, candidate);
            return std::unexpected(ec);
        }
        return candidate;
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace

// Stops at the first item that fails. Items landed before it stay in the drop folder, and the
// caller gets the error text instead of the list of paths.
std::expected<std::vector<std::filesystem::path>, std::string> land_items(const std::vector<LandedItem>& items,
                                                                          const std::filesystem::path& drop_folder) {
    std::vector<std::filesystem::path> saved;
    if (items.empty()) return saved;
    auto drop = fs::open_dir(drop_folder);
    if (!drop) return std::unexpected(fmt::format("cannot open the received-files folder: {}", fs::error_text(drop.error())));
    for (const auto& item : items) {
        auto from = fs::open_dir(item.path.parent_path());
        if (!from) return std::unexpected(fmt::format("cannot move \"{}\": {}", item.name, fs::error_text(from.error())));
        const auto leaf = item.path.filename().string();
        auto taken = fs::move_to_free_name(from->get(), leaf, drop->get(), item.name);
        if (!taken && taken.error() == std::errc::cross_device_link) {
            // The drop folder is on another file system than the received files.
            taken = copy_to_free_name(from->get(), leaf, drop->get(), item.name);
            // The source goes only after a complete copy, so a failed copy leaves the received
            // item where it was.
            if (taken) fs::remove_tree(from->get(), leaf);
        }
        if (!taken) return std::unexpected(fmt::format("cannot move \"{}\": {}", item.name, fs::error_text(taken.error())));
        // Uses the name actually taken, which can differ from item.name when that one was in use.
        saved.push_back(drop_folder / *taken);
    }
    return saved;
}

}  // namespace quillomare::app::transfer::land

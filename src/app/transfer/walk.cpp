#include "app/transfer/walk.h"

#include "app/transfer/fs.h"
#include "core/log.h"
#include "core/sanitize.h"
#include "core/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace quillomare::app::transfer::walk {

namespace qc = quillomare::core;
namespace stdfs = std::filesystem;

namespace {

auto log() { return qc::log::get("quillomare_app::transfer::walk"); }

std::string lossy(std::string_view raw) {
    return qc::utf8_lossy({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
}

std::string errno_text(int e) { return std::strerror(e); }

struct Folder {
    stdfs::path path;
    std::string rel;
    std::size_t depth = 1;
};

class Walker {
public:
    explicit Walker(Limits limits) : limits_(limits) {}

    std::optional<std::string> add_file(std::string name, const stdfs::path& path, std::uint64_t size) {
        if (auto e = take(name)) return e;
        out.names.push_back(std::move(name));
        out.sizes.push_back(size);
        out.files.emplace_back(path, size);
        out.total_bytes += size;
        return std::nullopt;
    }
    std::optional<std::string> add_dir(std::string rel) {
        if (auto e = take(rel)) return e;
        out.dirs.push_back(std::move(rel));
        return std::nullopt;
    }
    std::size_t entries() const { return out.names.size() + out.dirs.size(); }

    WalkedSelection out;

private:
    std::optional<std::string> take(const std::string& name) {
        name_bytes_ += name.size();
        return check_limits(entries(), name_bytes_, limits_);
    }
    Limits limits_;
    std::uint64_t name_bytes_ = 0;
};

}  // namespace

std::optional<std::string> check_limits(std::size_t entries, std::uint64_t name_bytes, Limits limits) {
    if (entries >= limits.max_entries)
        return fmt::format("selection is too big to send as one copy (over {} items) — copy it in smaller parts",
                           limits.max_entries);
    if (name_bytes > limits.max_name_bytes)
        return fmt::format(
            "selection is too big to send as one copy ({} items, {} KB of file names — the limit is {} KB) — copy it "
            "in smaller parts",
            entries, name_bytes / 1024, limits.max_name_bytes / 1024);
    return std::nullopt;
}

std::expected<WalkedSelection, std::string> walk_selection(const std::vector<stdfs::path>& selection, Limits limits) {
    Walker w(limits);
    std::vector<Folder> stack;
    for (const auto& path : selection) {
        const std::string raw = path.filename().string();
        if (raw.empty()) return std::unexpected(std::string("a selected item has no file name"));
        std::string name = lossy(raw);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return std::unexpected(fmt::format("cannot read \"{}\": {}", name, errno_text(errno)));
        if (S_ISDIR(st.st_mode)) {
            stack.push_back({path, std::move(name), 1});
        } else if (S_ISREG(st.st_mode)) {
            if (auto e = w.add_file(std::move(name), path, static_cast<std::uint64_t>(st.st_size)))
                return std::unexpected(*e);
        } else {
            ++w.out.skipped;  // a link, FIFO, socket or device
        }
    }

    while (!stack.empty()) {
        Folder folder = std::move(stack.back());
        stack.pop_back();
        if (folder.depth > max_depth)
            return std::unexpected(
                fmt::format("\"{}\" nests deeper than {} levels — too deep to send", folder.rel, max_depth + 1));
        int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir) {
            const int e = errno;
            if (fd >= 0) ::close(fd);
            return std::unexpected(fmt::format("cannot read folder \"{}\": {}", folder.rel, errno_text(e)));
        }
        // A listing larger than what could still be taken ends in the limit anyway; stop
        // reading it there so a folder of millions of entries stays cheap.
        const std::size_t cap = limits.max_entries - std::min(limits.max_entries, w.entries()) + limits.max_entries;
        std::vector<std::string> listing;
        bool capped = false;
        while (auto* e = ::readdir(dir)) {
            std::string_view n = e->d_name;
            if (n == "." || n == "..") continue;
            if (listing.size() >= cap) {
                capped = true;
                break;
            }
            listing.emplace_back(n);
        }
        std::sort(listing.begin(), listing.end());
        std::uint64_t read_count = listing.size();
        std::optional<std::string> first_error;
        bool has_content = false;
        std::vector<Folder> subfolders;
        for (const auto& raw : listing) {
            std::string rel = folder.rel + "/" + lossy(raw);
            struct stat st {};
            if (::fstatat(::dirfd(dir), raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (!first_error) first_error = errno_text(errno);
                ++w.out.skipped;
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                subfolders.push_back({folder.path / raw, std::move(rel), folder.depth + 1});
                has_content = true;
            } else if (S_ISREG(st.st_mode)) {
                if (auto err = w.add_file(std::move(rel), folder.path / raw, static_cast<std::uint64_t>(st.st_size))) {
                    ::closedir(dir);
                    return std::unexpected(*err);
                }
                has_content = true;
            } else {
                ++w.out.skipped;
            }
        }
        ::closedir(dir);
        if (capped) return std::unexpected(*check_limits(limits.max_entries, 0, limits));
        // Pushed in ascending order, so the last name is read first.
        for (auto& s : subfolders) stack.push_back(std::move(s));
        if (read_count > 0 && !has_content && first_error)
            return std::unexpected(fmt::format(
                "couldn't read the contents of \"{}\" ({}) — Quillomare may need Full Disk Access on this machine",
                folder.rel, *first_error));
        if (has_content && first_error)
            log()->warn("some folder contents were unreadable and skipped folder={} err={}", folder.rel, *first_error);
        if (!has_content)
            if (auto err = w.add_dir(folder.rel)) return std::unexpected(*err);
    }

    log()->info("selection walked tops={} files={} dirs={} bytes={} skipped={}", selection.size(), w.out.names.size(),
                w.out.dirs.size(), w.out.total_bytes, w.out.skipped);
    if (w.out.names.empty() && w.out.dirs.empty())
        return std::unexpected(std::string("nothing sendable in the selection"));
    return std::move(w.out);
}

std::optional<std::string> normalise_manifest_name(std::string_view name) {
    auto parts = qc::sanitize::sanitize_rel_path(name);
    if (!parts) return std::nullopt;
    std::string out;
    for (const auto& p : *parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

namespace {
void record(std::vector<LandedItem>& items, const stdfs::path& root, const std::string& top) {
    for (const auto& i : items)
        if (i.name == top) return;
    items.push_back({top, root / top});
}
}  // namespace

std::expected<std::vector<LandedItem>, std::string> build_received_tree(const stdfs::path& spool,
                                                                         const std::vector<std::string>& names,
                                                                         const std::vector<stdfs::path>& received_files,
                                                                         const std::vector<std::string>& dirs) {
    const stdfs::path root = spool / "tree";
    auto spool_fd = fs::open_dir(spool);
    if (!spool_fd) return std::unexpected("cannot create a received folder: " + fs::error_text(spool_fd.error()));
    const std::vector<std::string> tree_component{"tree"};
    auto root_fd = fs::make_dirs_beneath(spool_fd->get(), tree_component);
    if (!root_fd) return std::unexpected("cannot create a received folder: " + fs::error_text(root_fd.error()));

    std::vector<LandedItem> items;
    const std::size_t n = std::min(names.size(), received_files.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto parts = qc::sanitize::sanitize_rel_path(names[i]);
        if (!parts) return std::unexpected("unsafe path in the manifest: " + names[i]);
        std::vector<std::string> parent(parts->begin(), parts->end() - 1);
        auto dir = fs::make_dirs_beneath(root_fd->get(), parent);
        if (!dir) return std::unexpected("cannot create a received folder: " + fs::error_text(dir.error()));
        // The received file sits in the spool folder itself under its index.
        const auto& from = received_files[i];
        auto from_dir = fs::open_dir(from.parent_path());
        if (!from_dir) return std::unexpected("cannot place a received file: " + fs::error_text(from_dir.error()));
        auto ec = fs::rename_noreplace(from_dir->get(), from.filename().string(), dir->get(), parts->back());
        if (ec == std::errc::file_exists) return std::unexpected("conflicting paths in the manifest at " + names[i]);
        if (ec) return std::unexpected("cannot place a received file: " + fs::error_text(ec));
        record(items, root, parts->front());
    }
    for (const auto& d : dirs) {
        auto parts = qc::sanitize::sanitize_rel_path(d);
        if (!parts) return std::unexpected("unsafe path in the manifest: " + d);
        auto dir = fs::make_dirs_beneath(root_fd->get(), *parts);
        if (!dir) return std::unexpected("cannot create a received folder: " + fs::error_text(dir.error()));
        record(items, root, parts->front());
    }
    return items;
}

}  // namespace quillomare::app::transfer::walk

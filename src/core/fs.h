#pragma once
// File primitives for received data: everything is created beneath a folder descriptor
// without following links, created exclusively and moved without replacing, so a name a
// peer chose (or a link someone planted) can never reach outside the folder or overwrite
// what is there.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quillomare::core::fs {

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

template <class T>
using Result = std::expected<T, std::error_code>;

// The system's text for an error ("No such file or directory").
std::string error_text(const std::error_code& ec);

// Opens a folder the user named (it may itself be a link the user chose).
Result<Fd> open_dir(const std::filesystem::path& path);

// Opens `rel` ("a/b/c") beneath `root`: no component may be a link, ".." or absolute.
// openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), or a component-by-component O_NOFOLLOW
// walk where the kernel refuses openat2.
Result<Fd> open_beneath(int root, std::string_view rel, int flags, mode_t mode = 0);
// The walk alone (what open_beneath falls back to).
Result<Fd> open_beneath_walk(int root, std::string_view rel, int flags, mode_t mode = 0);

// Creates every missing folder of `components` beneath `root` (mode for new ones) and opens
// the last; a link or a file in the way is an error (ELOOP, ENOTDIR).
Result<Fd> make_dirs_beneath(int root, std::span<const std::string> components, mode_t mode = 0700);

// A new file `name` in `dir`, opened for writing: EEXIST when anything has that name.
Result<Fd> create_excl(int dir, const std::string& name, mode_t mode = 0600);

// Moves `from` to `to` unless `to` exists (EEXIST then; nothing is replaced). Where the
// file system has no RENAME_NOREPLACE, files are hard-linked and unlinked instead.
std::error_code rename_noreplace(int from_dir, const std::string& from, int to_dir, const std::string& to);

// `name` in `dir`, then "stem (2).ext", "stem (3).ext", … : the first free one, moved there
// without replacing anything. Returns the name taken.
Result<std::string> move_to_free_name(int from_dir, const std::string& from, int to_dir, const std::string& name);
// The n-th candidate of a name (n = 1 is the name itself).
std::string numbered_name(const std::string& name, bool is_folder, unsigned n);

// Deletes `name` in `dir` with everything beneath it, never following a link.
std::error_code remove_tree(int dir, const std::string& name);
// The same for a path (the last component is not followed).
std::error_code remove_tree(const std::filesystem::path& path);

// Space available to this user on the volume of the nearest existing ancestor of `path`.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

}  // namespace quillomare::core::fs

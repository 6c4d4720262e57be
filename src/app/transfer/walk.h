#pragma once
// The selection walk (selected files and folders → the manifest a transfer announces and
// the files to read) and the received-tree builder (files received in manifest order →
// the folder tree the manifest describes). Both do file-system work and never run on the
// core task.

#include "platform/clipboard.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillomare::app::transfer {

// A received or landed top-level item: its name and where it is.
using LandedItem = platform::clipboard::LandedItem;

}  // namespace quillomare::app::transfer

namespace quillomare::app::transfer::walk {

struct WalkedSelection {
    std::vector<std::string> names;    // relative names of the files, "/"-joined, in walk order
    std::vector<std::uint64_t> sizes;  // one per name
    std::vector<std::string> dirs;     // folders that contributed nothing sendable
    std::vector<std::pair<std::filesystem::path, std::uint64_t>> files;  // what to read, as names
    std::uint64_t total_bytes = 0;
    std::uint64_t skipped = 0;  // links, FIFOs, sockets, devices and unreadable entries
};

struct Limits {
    std::size_t max_entries = 0;
    std::uint64_t max_name_bytes = 0;
};
inline constexpr Limits copy_limits{50'000, 4'194'304};
inline constexpr Limits transfer_limits{1'000, 40'000};

// Folders are read down to this depth (a selected folder is depth 1).
inline constexpr std::size_t max_depth = 15;

// Walks `selection` (absolute paths, in selection order). Only regular files count as
// files: links are never followed, and FIFOs, sockets and devices are skipped (opening a
// FIFO would block forever). The error is the text to show.
std::expected<WalkedSelection, std::string> walk_selection(const std::vector<std::filesystem::path>& selection,
                                                            Limits limits);

// The limit test before an entry is added: `entries` already taken, `name_bytes` summed
// including the new entry. The error is the text to show.
std::optional<std::string> check_limits(std::size_t entries, std::uint64_t name_bytes, Limits limits);

// Moves the received files (in manifest order) into spool/tree under their manifest names
// and creates the manifest's empty folders; returns the top-level items in first-seen
// order. Nothing is ever replaced: a name that repeats ends the build with "conflicting
// paths in the manifest at {}".
std::expected<std::vector<LandedItem>, std::string> build_received_tree(
    const std::filesystem::path& spool, const std::vector<std::string>& names,
    const std::vector<std::filesystem::path>& received_files, const std::vector<std::string>& dirs);

// A manifest name as its sanitised components joined with "/"; none when refused.
std::optional<std::string> normalise_manifest_name(std::string_view name);

}  // namespace quillomare::app::transfer::walk

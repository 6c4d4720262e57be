#pragma once
// File listings of the drop folder: made on a walk, written out as the list reply piece by
// piece, and remembered for a while so that a download can name a position in one of them.
// A listing keeps its names in one block of text and a small fixed record per file, so that
// a folder of many files costs little more than its names, and the remembered listings are
// bounded in bytes as well as in number.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillomare::net::web_bridge {

// One row of a listing: `name` is the file name as UTF-8 (bad sequences replaced), `path`
// the file itself, whose name keeps its original bytes.
struct ListedFile {
    std::string name;
    std::filesystem::path path;
    std::uint64_t size = 0;
};

class FileListing {
public:
    std::uint64_t g = 0;

    // A file by its name's bytes on disk.
    void add(std::string_view raw_name, std::uint64_t size);
    // By the UTF-8 names' bytes, stable; positions count from here on.
    void sort();

    std::size_t size() const { return rows_.size(); }
    std::string_view name(std::size_t i) const;  // UTF-8
    std::uint64_t file_size(std::size_t i) const { return rows_[i].size; }
    // The row at `i` in `dir`, or none past the end.
    std::optional<ListedFile> row(std::size_t i, const std::filesystem::path& dir) const;
    // The memory the listing holds.
    std::size_t bytes() const { return text_.capacity() + rows_.capacity() * sizeof(Row); }
    // Lets go of what the walk reserved beyond the rows.
    void shrink();

private:
    struct Row {
        std::uint64_t at = 0;        // the UTF-8 name in `text_`, then the raw name when it differs
        std::uint32_t name_len = 0;
        std::uint32_t raw_len = 0;   // 0: the raw name is the UTF-8 name
        std::uint64_t size = 0;
    };
    std::string_view raw(std::size_t i) const;
    std::string text_;
    std::vector<Row> rows_;
};

// The listings handed out lately, oldest first: at most 16 and, the newest aside, no more
// than `budget` bytes together.
struct ListingQueue {
    static constexpr std::size_t capacity = 16;
    static constexpr std::size_t budget = 16u << 20;
    // Shared with the replies still being written from them.
    std::deque<std::shared_ptr<const FileListing>> entries;
    std::uint64_t last_g = 0;

    // Appends with the next generation and drops the oldest beyond the bounds.
    std::shared_ptr<const FileListing> remember(FileListing listing);
    std::optional<ListedFile> find(std::uint64_t g, std::uint64_t position, const std::filesystem::path& dir) const;
};

// The regular files directly in `dir` (no links, folders or names beginning with "."),
// sorted by their UTF-8 bytes. A folder that cannot be read gives no rows.
FileListing list_folder(const std::filesystem::path& dir);

// The list reply, {"files":[{"i":…,"name":…,"size":…},…],"g":…} in compact JSON, made
// piece by piece: its length first, then `next` fills `out` with the following piece of
// about `piece` bytes, empty at the end.
class ListingJson {
public:
    ListingJson(const FileListing& listing, std::size_t piece);
    std::uint64_t length() const { return length_; }
    bool next(std::string& out);

private:
    void row(std::size_t i, std::string& out) const;
    const FileListing& listing_;
    std::size_t piece_;
    std::uint64_t length_ = 0;
    std::size_t at_ = 0;
    bool started_ = false, done_ = false;
};

// `text` as a JSON string, quotes included, as the compact writer of the other replies
// writes it (UTF-8 kept, control characters escaped).
void append_json_string(std::string& out, std::string_view text);

}  // namespace quillomare::net::web_bridge

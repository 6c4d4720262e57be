/*
 * Walks a folder into a compact table of its regular files, keeps recent tables so that a later
 * request can name a file by table number and row, and writes a table out as JSON in pieces.
 * `list_folder` fills, sorts and shrinks a `FileListing`; `ListingQueue::remember` then numbers it
 * and shares it as const, so row positions stay fixed from there on. `ListingJson` reports those
 * positions as "i" and the number as "g", the pair that `ListingQueue::find` turns back into a
 * path. The queue takes no lock itself: callers hold `listings_mutex` around both of its methods.
 */
#include "net/web_bridge/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/utf8.h"

namespace quillomare::net::web_bridge {

// All names share one string, and a row holds offsets rather than views, because appending may
// move the buffer. A name that isn't valid UTF-8 is stored twice, the readable form first and the
// raw bytes right after it: at offset 10, a 4-byte readable form and 2 raw bytes occupy 10–13 and
// 14–15.
void FileListing::add(std::string_view raw_name, std::uint64_t size) {
    Row r;
    r.at = text_.size();
    r.size = size;
    if (core::is_valid_utf8(raw_name)) {
        text_.append(raw_name);
        r.name_len = static_cast<std::uint32_t>(raw_name.size());
    } else {
        const auto name = core::utf8_lossy({reinterpret_cast<const std::uint8_t*>(raw_name.data()), raw_name.size()});
        text_.append(name);
        text_.append(raw_name);
        r.name_len = static_cast<std::uint32_t>(name.size());
        r.raw_len = static_cast<std::uint32_t>(raw_name.size());
    }
    rows_.push_back(r);
}

std::string_view FileListing::name(std::size_t i) const {
    const auto& r = rows_[i];
    return std::string_view(text_).substr(r.at, r.name_len);
}

std::string_view FileListing::raw(std::size_t i) const {
    const auto& r = rows_[i];
    // Zero means the name was valid UTF-8 and stands for both forms.
    if (r.raw_len == 0) return name(i);
    return std::string_view(text_).substr(r.at + r.name_len, r.raw_len);
}

// Orders by the bytes of the readable name. Only the rows move; their offsets into the text stay
// valid.
void FileListing::sort() {
    std::stable_sort(rows_.begin(), rows_.end(), [this](const Row& a, const Row& b) {
        return std::string_view(text_).substr(a.at, a.name_len) < std::string_view(text_).substr(b.at, b.name_len);
    });
}

std::optional<ListedFile> FileListing::row(std::size_t i, const std::filesystem::path& dir) const {
    if (i >= rows_.size()) return std::nullopt;
    // The path is built from the raw bytes, since the readable form of an invalid name would not
    // match the file on disk.
    return ListedFile{std::string(name(i)), dir / std::string(raw(i)), rows_[i].size};
}

void FileListing::shrink() {
    text_.shrink_to_fit();
    rows_.shrink_to_fit();
}

std::shared_ptr<const FileListing> ListingQueue::remember(FileListing listing) {
    listing.g = ++last_g;
    auto kept = std::make_shared<const FileListing>(std::move(listing));
    entries.push_back(kept);
    std::size_t held = 0;
    for (const auto& l : entries) held += l->bytes();
    // Drops the oldest first, but keeps the newest even when it alone exceeds the budget. With a
    // budget of 100 and listings of 60, 30 and 50, dropping the 60 leaves 80. A reply still being
    // written from a dropped listing holds its own shared pointer.
    while (entries.size() > 1 && (entries.size() > capacity || held > budget)) {
        held -= entries.front()->bytes();
        entries.pop_front();
    }
    return kept;
}

std::optional<ListedFile> ListingQueue::find(std::uint64_t g, std::uint64_t position,
                                             const std::filesystem::path& dir) const {
    for (const auto& listing : entries) {
        if (listing->g != g) continue;
        if (position >= listing->size()) return std::nullopt;
        return listing->row(static_cast<std::size_t>(position), dir);
    }
    return std::nullopt;
}

FileListing list_folder(const std::filesystem::path& dir) {
    FileListing out;
    auto folder = core::fs::open_dir(dir);
    if (!folder) return out;
    // `closedir` closes the descriptor given to `fdopendir`, while `folder` closes its own, so the
    // stream needs a duplicate.
    const int fd = ::dup(folder->get());
    if (fd < 0) return out;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(fd), &::closedir);
    if (!d) {
        ::close(fd);
        return out;
    }
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d.get());
        if (!e) break;  // the end, or a failure that ends the walk with what was found
        const std::string_view raw = e->d_name;
        if (raw.starts_with('.')) continue;  // ".", "..", hidden files and the staging folder
        struct stat st {};
        // Links are not followed, so a symbolic link fails the regular-file test below; an entry
        // gone since it was read is skipped.
        if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        out.add(raw, static_cast<std::uint64_t>(st.st_size));
    }
    out.sort();
    out.shrink();
    return out;
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up don't compare as negative and get escaped; they
        // pass through unchanged, which requires `text` to be valid UTF-8.
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (b < 0x20) fmt::format_to(std::back_inserter(out), "\\u{:04x}", b);
                else out += c;
        }
    }
    out += '"';
}

namespace {
constexpr std::string_view json_open = R"({"files":[)";
}

// Formats every row once just to count it, because the reply's head announces the length before
// any piece is sent. An empty listing with g 7 gives 10 + 8 = 18 bytes. Any change to what `next`
// writes must be counted here too.
ListingJson::ListingJson(const FileListing& listing, std::size_t piece) : listing_(listing), piece_(piece) {
    std::string scratch;
    length_ = json_open.size() + fmt::formatted_size(R"(],"g":{}}})", listing.g);
    for (std::size_t i = 0; i < listing.size(); ++i) {
        scratch.clear();
        row(i, scratch);
        length_ += scratch.size();
    }
}

void ListingJson::row(std::size_t i, std::string& out) const {
    if (i > 0) out += ',';
    fmt::format_to(std::back_inserter(out), R"({{"i":{},"name":)", i);
    append_json_string(out, listing_.name(i));
    fmt::format_to(std::back_inserter(out), R"(,"size":{}}})", listing_.file_size(i));
}

// `piece_` is a threshold, not a cap: a piece ends after the row that reaches it. It must be above
// zero, or no row would ever be written.
bool ListingJson::next(std::string& out) {
    out.clear();
    if (done_) return false;
    if (!started_) {
        started_ = true;
        out += json_open;
    }
    while (at_ < listing_.size() && out.size() < piece_) row(at_++, out);
    // When the last row fills the piece, the closing text waits for the next call, which then
    // returns it alone.
    if (at_ == listing_.size() && out.size() < piece_) {
        fmt::format_to(std::back_inserter(out), R"(],"g":{}}})", listing_.g);
        done_ = true;
    }
    return true;
}

}  // namespace quillomare::net::web_bridge

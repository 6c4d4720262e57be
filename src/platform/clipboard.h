#pragma once
// The clipboard as the clipboard thread sees it. One backend object, owned by that
// thread; a read that gives nothing says why, writes fail with a display text. Backends: sim (in memory), linux (X11 CLIPBOARD),
// and the one used without a display.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillomare::platform::clipboard {

// A picture, 4 bytes (R, G, B, A) a pixel, rows top to bottom without padding.
struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    // The PNG exactly as another program offered it, when it is an 8-bit RGBA PNG of this
    // picture: passed on as it is, so a copy arrives with the same bytes on the other side.
    std::vector<std::uint8_t> png;
};

// A received file or folder: the name shown and where it is now.
struct LandedItem {
    std::string name;
    std::filesystem::path path;
    friend bool operator==(const LandedItem&, const LandedItem&) = default;
};

// What stands behind promised files: resolve blocks until the files have landed (never
// called on the core task); nothing_reading tells that every pasting reader went away.
class FileSource {
public:
    virtual ~FileSource() = default;
    virtual std::expected<std::vector<LandedItem>, std::string> resolve() = 0;
    virtual void nothing_reading() = 0;
};

struct PromisedFile {
    std::string name;  // relative, "/" between components
    std::uint64_t size = 0;
    friend bool operator==(const PromisedFile&, const PromisedFile&) = default;
};

using WriteResult = std::expected<void, std::string>;

// Why a read gave nothing: the clipboard thread looks again only at what may still come.
enum class ReadFailure : std::uint8_t {
    Absent,       // nothing of that kind is on the clipboard
    Unavailable,  // the owner did not answer, or there is no display: a later look may work
    Malformed,    // what is offered cannot be made sense of
    TooLarge,     // over what this program reads
};
struct ReadError {
    ReadFailure kind = ReadFailure::Unavailable;
    std::string text;
    // A picture over the limit: its size, when it could be told.
    std::uint32_t width = 0, height = 0;
};
template <class T>
using ReadResult = std::expected<T, ReadError>;

inline std::unexpected<ReadError> read_failed(ReadFailure kind, std::string text) {
    return std::unexpected(ReadError{kind, std::move(text), 0, 0});
}

class ClipboardBackend {
public:
    virtual ~ClipboardBackend() = default;
    virtual ReadResult<std::string> read_text() = 0;
    virtual WriteResult write_text(std::string_view text) = 0;
    virtual ReadResult<Image> read_image() = 0;
    // `png` may carry the picture already encoded (it is then offered as it is).
    virtual WriteResult write_image(const Image& image) = 0;
    // None when the clipboard holds no list of files.
    virtual ReadResult<std::optional<std::vector<std::filesystem::path>>> read_files() = 0;
    virtual WriteResult write_files(std::span<const std::filesystem::path> paths) = 0;
    virtual WriteResult promise_files(std::vector<PromisedFile> files, std::vector<std::string> dirs,
                                 std::shared_ptr<FileSource> source) = 0;
    // Changes with every copy made by another program; none when the backend cannot tell.
    virtual std::optional<std::uint32_t> sequence_number() = 0;
    // Has `changed` called (from any thread; it must be quick and not call the backend)
    // after each copy another program makes, and answers true; false when the backend
    // cannot tell, and its clipboard is then looked at on an interval.
    virtual bool watch_changes(std::function<void()> changed) {
        (void)changed;
        return false;
    }
};

// The backend used where there is no display: nothing is ever read, writes fail.
std::unique_ptr<ClipboardBackend> make_headless_backend();

inline constexpr std::string_view no_display_text = "unsupported platform: no X11 display";

}  // namespace quillomare::platform::clipboard

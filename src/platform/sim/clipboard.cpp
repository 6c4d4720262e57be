/*
 * Keeps one clipboard content in memory and plays both sides of it: the copy_* calls act as
 * another program, while the read, write and promise calls are the backend under test. A copy
 * replaces the content under the mutex, raises the sequence number, then tells the watcher once
 * the lock is gone. A read first runs the one-shot hook, then takes the lock, lets a scripted
 * failure win, and only then looks at which kind of content is held. Writes and promises count
 * themselves instead of raising the sequence number.
 */
#include "platform/sim/clipboard.h"

#include <fmt/format.h>

#include <utility>

namespace quillomare::platform::sim {

namespace pc = platform::clipboard;

void Clipboard::copy_text(std::string text) {
    {
        std::lock_guard lock(mutex_);
        content_ = std::move(text);
        unreadable_ = false;
        ++sequence_;
    }
    copied();
}

void Clipboard::copy_image(pc::Image image) {
    {
        std::lock_guard lock(mutex_);
        // The encoded form is dropped, so read_image hands back a copied picture with its png
        // member empty; write_image keeps that member as given.
        image.png.clear();
        content_ = std::move(image);
        unreadable_ = false;
        ++sequence_;
    }
    copied();
}

void Clipboard::copy_files(std::vector<std::filesystem::path> paths) {
    {
        std::lock_guard lock(mutex_);
        content_ = std::move(paths);
        unreadable_ = false;
        ++sequence_;
    }
    copied();
}

void Clipboard::copy_unreadable() {
    {
        std::lock_guard lock(mutex_);
        // The content is emptied as well, but it is the flag that makes reads fail: empty content
        // alone would read as an empty text.
        content_ = std::monostate{};
        unreadable_ = true;
        ++sequence_;
    }
    copied();
}

void Clipboard::copied() {
    std::function<void()> changed;
    {
        std::lock_guard lock(mutex_);
        // The callback is copied out and called unlocked because the mutex is not recursive: a
        // watcher that reads the clipboard or its sequence number from inside the callback would
        // otherwise deadlock.
        changed = changed_;
    }
    if (changed) changed();
}

bool Clipboard::watch_changes(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    changed_ = std::move(changed);
    return true;
}

void Clipboard::fail_reads(int count) {
    std::lock_guard lock(mutex_);
    failing_reads_ = count;
}

void Clipboard::limit_pictures(std::uint64_t max_rgba_bytes) {
    std::lock_guard lock(mutex_);
    max_rgba_bytes_ = max_rgba_bytes;
}

void Clipboard::fail_writes(bool fail) {
    std::lock_guard lock(mutex_);
    failing_writes_ = fail;
}

Clipboard::Content Clipboard::content() const {
    std::lock_guard lock(mutex_);
    return content_;
}

int Clipboard::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

// An unreadable copy fails without using up the count from fail_reads. With a count of 2 and
// readable content, two reads fail and the third succeeds.
bool Clipboard::read_fails() {
    if (unreadable_) return true;
    if (failing_reads_ > 0) {
        --failing_reads_;
        return true;
    }
    return false;
}

void Clipboard::before_next_read(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    read_hook_ = std::move(fn);
}

void Clipboard::run_read_hook() {
    std::function<void()> fn;
    {
        std::lock_guard lock(mutex_);
        // The slot is emptied before the hook runs, so a hook that itself reads does not start
        // itself again. It runs unlocked so that it can call copy_*, and the read that follows
        // sees the new content.
        fn = std::exchange(read_hook_, nullptr);
    }
    if (fn) fn();
}

pc::ReadResult<std::string> Clipboard::read_text() {
    run_read_hook();
    std::lock_guard lock(mutex_);
    if (read_fails()) return pc::read_failed(pc::ReadFailure::Unavailable, "clipboard busy");
    if (auto* t = std::get_if<std::string>(&content_)) return *t;
    // Content of another kind reads as an empty text, not as an error; read_image reports Absent
    // in the same situation.
    return std::string();
}

pc::WriteResult Clipboard::write_text(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (failing_writes_) return std::unexpected(std::string("clipboard busy"));
    content_ = std::string(text);
    unreadable_ = false;
    ++writes_;
    return {};
}

pc::ReadResult<pc::Image> Clipboard::read_image() {
    run_read_hook();
    std::lock_guard lock(mutex_);
    if (read_fails()) return pc::read_failed(pc::ReadFailure::Unavailable, "clipboard busy");
    auto* i = std::get_if<pc::Image>(&content_);
    if (!i) return pc::read_failed(pc::ReadFailure::Absent, "no picture on the clipboard");
    // The product is widened to 64 bits before multiplying. Under the 64 MiB default, 4096×4096
    // takes exactly 67108864 bytes and passes, and one more row is refused. The error carries the
    // dimensions too.
    if (std::uint64_t{i->width} * i->height * 4 > max_rgba_bytes_)
        return std::unexpected(pc::ReadError{
            pc::ReadFailure::TooLarge,
            fmt::format("the copied picture cannot be read: image of {}×{} is over the {} byte limit", i->width,
                        i->height, max_rgba_bytes_),
            i->width, i->height});
    return *i;
}

pc::WriteResult Clipboard::write_image(const pc::Image& image) {
    std::lock_guard lock(mutex_);
    if (failing_writes_) return std::unexpected(std::string("clipboard busy"));
    content_ = image;
    unreadable_ = false;
    ++writes_;
    return {};
}

pc::ReadResult<std::optional<std::vector<std::filesystem::path>>> Clipboard::read_files() {
    run_read_hook();
    std::lock_guard lock(mutex_);
    if (read_fails()) return pc::read_failed(pc::ReadFailure::Unavailable, "clipboard busy");
    if (auto* f = std::get_if<std::vector<std::filesystem::path>>(&content_)) return *f;
    // No file list is a successful answer without a value. Promised files land here as well, since
    // a Promise is a separate alternative of the content.
    return std::nullopt;
}

pc::WriteResult Clipboard::write_files(std::span<const std::filesystem::path> paths) {
    std::lock_guard lock(mutex_);
    if (failing_writes_) return std::unexpected(std::string("clipboard busy"));
    content_ = std::vector<std::filesystem::path>(paths.begin(), paths.end());
    ++writes_;
    return {};
}

pc::WriteResult Clipboard::promise_files(std::vector<pc::PromisedFile> files, std::vector<std::string> dirs,
                                    std::shared_ptr<pc::FileSource> source) {
    std::lock_guard lock(mutex_);
    if (failing_writes_) return std::unexpected(std::string("clipboard busy"));
    // The content shares ownership of the source, so it stays alive at least until other content
    // replaces the promise.
    content_ = Promise{std::move(files), std::move(dirs), std::move(source)};
    ++writes_;
    return {};
}

std::optional<std::uint32_t> Clipboard::sequence_number() {
    std::lock_guard lock(mutex_);
    return sequence_;
}

}  // namespace quillomare::platform::sim

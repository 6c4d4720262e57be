#pragma once
// An in-memory clipboard for tests and the core harness. "Another program" copies with
// the copy_* calls (each moves the sequence number, as a real copy does); the backend's
// own writes never move it. Thread-safe: the test and the clipboard thread share it.

#include "platform/clipboard.h"

#include <functional>
#include <mutex>
#include <variant>

namespace quillomare::platform::sim {

class Clipboard final : public clipboard::ClipboardBackend {
public:
    struct Promise {
        std::vector<clipboard::PromisedFile> files;
        std::vector<std::string> dirs;
        std::shared_ptr<clipboard::FileSource> source;
    };
    using Content = std::variant<std::monostate, std::string, clipboard::Image, std::vector<std::filesystem::path>, Promise>;

    // Another program's copies.
    void copy_text(std::string text);
    void copy_image(clipboard::Image image);
    void copy_files(std::vector<std::filesystem::path> paths);
    void copy_unreadable();  // a copy whose every read fails
    // The next `count` reads of any kind fail, whatever is on the clipboard.
    void fail_reads(int count);
    void fail_writes(bool fail);
    // Pictures of more RGBA bytes than this are refused as too large, as the X11
    // backend refuses them (64 MiB unless set).
    void limit_pictures(std::uint64_t max_rgba_bytes);
    // Runs `fn` once, just before the next read of any kind: another program copying while
    // this one reads.
    void before_next_read(std::function<void()> fn);

    Content content() const;
    int writes() const;  // successful write_* and promise_files calls

    clipboard::ReadResult<std::string> read_text() override;
    clipboard::WriteResult write_text(std::string_view text) override;
    clipboard::ReadResult<clipboard::Image> read_image() override;
    clipboard::WriteResult write_image(const clipboard::Image& image) override;
    clipboard::ReadResult<std::optional<std::vector<std::filesystem::path>>> read_files() override;
    clipboard::WriteResult write_files(std::span<const std::filesystem::path> paths) override;
    clipboard::WriteResult promise_files(std::vector<clipboard::PromisedFile> files, std::vector<std::string> dirs,
                                    std::shared_ptr<clipboard::FileSource> source) override;
    std::optional<std::uint32_t> sequence_number() override;
    bool watch_changes(std::function<void()> changed) override;

private:
    void copied();  // without the lock: tells the watcher
    std::function<void()> changed_;  // guarded by mutex_
    bool read_fails();  // with the lock held
    void run_read_hook();  // without it
    std::function<void()> read_hook_;  // guarded by mutex_
    mutable std::mutex mutex_;
    Content content_;
    bool unreadable_ = false;
    int failing_reads_ = 0;
    bool failing_writes_ = false;
    std::uint64_t max_rgba_bytes_ = 64ull << 20;
    int writes_ = 0;
    std::uint32_t sequence_ = 1;
};

}  // namespace quillomare::platform::sim

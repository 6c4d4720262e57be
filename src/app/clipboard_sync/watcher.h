#pragma once
// The clipboard thread: it notices local copies (files, text, pictures), fingerprints them
// and reports them to the core, and carries out the core's clipboard commands. It is the
// only code that touches the clipboard for clipboard sync.

#include "app/clipboard_sync/copy_clock.h"
#include "app/core/base/clipboard_state.h"
#include "app/core/base/queue.h"
#include "platform/clipboard.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quillomare::app::clipboard_sync::watcher {

inline constexpr std::string_view log_target = "quillomare_app::clipboard_sync::watcher";

// Limits of a copied file list.
inline constexpr std::size_t max_copy_entries = 50'000;
inline constexpr std::uint64_t max_copy_name_bytes = 4'194'304;
// A received picture decodes to at most this much RGBA.
inline constexpr std::uint64_t max_image_rgba = 67'108'864;

using Notify = std::function<void(const std::string& title, const std::string& body)>;

// A fresh copy stamps the clock; a re-announcement carries the copy's age instead.
core::ClipboardChange make_change(bool forced, CopyClock& clock, std::uint64_t fingerprint,
                                  decltype(core::ClipboardChange::content) content);

class Watcher {
public:
    Watcher(platform::clipboard::ClipboardBackend& backend, std::shared_ptr<CopyClock> clock,
            std::filesystem::path drop_folder, Notify notify);

    // Reads what is on the clipboard now; it is never reported.
    void start();
    // One look at the clipboard; the change to report, if any.
    std::optional<core::ClipboardChange> poll_once();
    void handle(core::ClipboardCommand command);

    std::uint64_t last_fingerprint() const { return last_fingerprint_; }
    // A copy could not be read yet and is to be looked at again.
    bool looking_again() const { return looking_again_; }
    const std::filesystem::path& drop_folder() const { return drop_folder_; }

private:
    void set_text(core::ClipboardCommand::SetText c);
    void set_image(core::ClipboardCommand::SetImage c);
    void promise_files(core::ClipboardCommand::PromiseFiles c);
    void land_drop(core::ClipboardCommand::LandDrop c);
    // A copy over what the backend reads: logged, and reported so the user hears of it.
    std::optional<core::ClipboardChange> too_large(bool forced, bool real_change, std::string what,
                                                   const platform::clipboard::ReadError& error);
    std::optional<core::ClipboardChange> choose(bool forced, bool real_change, std::uint64_t fp,
                                                decltype(core::ClipboardChange::content) content);

    platform::clipboard::ClipboardBackend& backend_;
    std::shared_ptr<CopyClock> clock_;
    std::filesystem::path drop_folder_;
    Notify notify_;
    std::optional<std::uint32_t> saved_sequence_;
    std::optional<std::uint32_t> retry_marker_;
    std::uint8_t retries_ = 0;
    bool force_ = false;
    bool looking_again_ = false;
    std::uint64_t last_fingerprint_ = 0;
    std::uint64_t startup_fingerprint_ = 0;
};

// What wakes the clipboard thread: a command, a copy another program made, the stop.
using Wakeup = quillomare::net::queue::ThreadBell;

// The thread's loop: waiting commands, a look at the clipboard, the report, then a sleep
// until `wakeup` rings. A backend that cannot tell of copies, and a copy that could not be
// read yet, are looked at again after `interval`. Ends when the core closes its command
// queue, the core's change receiver is gone, or `stop` is raised (with a ring).
void run(Watcher& watcher, core::queue::Receiver<core::ClipboardCommand>& commands,
         core::queue::Sender<core::ClipboardChange>& changes, std::chrono::milliseconds interval,
         const std::atomic<bool>& stop, Wakeup& wakeup, bool watched);

// The running thread "quillomare-clipboard"; stops and joins when destroyed.
class Thread {
public:
    Thread() = default;
    Thread(Thread&&) noexcept = default;
    Thread& operator=(Thread&&) = delete;
    ~Thread();
    bool running() const { return thread_.joinable(); }
    // The loop has ended (the thread is joined on destruction).
    bool finished() const { return done_ && done_->load(); }
    // How often the thread has gone to sleep.
    std::uint64_t sleeps() const { return wakeup_ ? wakeup_->waits() : 0; }

private:
    friend std::expected<Thread, std::string> spawn(std::unique_ptr<platform::clipboard::ClipboardBackend>,
                                                    std::shared_ptr<CopyClock>, std::filesystem::path, Notify,
                                                    core::queue::Receiver<core::ClipboardCommand>,
                                                    core::queue::Sender<core::ClipboardChange>,
                                                    std::chrono::milliseconds);
    std::unique_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<std::atomic<bool>> done_;
    std::shared_ptr<Wakeup> wakeup_;
    std::thread thread_;
};

std::expected<Thread, std::string> spawn(std::unique_ptr<platform::clipboard::ClipboardBackend> backend,
                                         std::shared_ptr<CopyClock> clock, std::filesystem::path drop_folder,
                                         Notify notify, core::queue::Receiver<core::ClipboardCommand> commands,
                                         core::queue::Sender<core::ClipboardChange> changes,
                                         std::chrono::milliseconds interval = std::chrono::milliseconds(500));

}  // namespace quillomare::app::clipboard_sync::watcher

/*
 * Keeps the local clipboard and the core in step: on one thread, run applies queued commands,
 * polls the backend for a new copy, and sleeps until something rings. poll_once turns a copy into
 * a ClipboardChange, while set_text, set_image and promise_files put a peer's content in place.
 * Both directions share the saved sequence number and the last fingerprint, by which the watcher
 * knows content it has placed itself and does not announce it back. start has to run before the
 * first poll, so that what was already on the clipboard counts as known.
 */
#include "app/clipboard_sync/watcher.h"

#include "app/clipboard_sync/fingerprint.h"
#include "app/transfer/land.h"
#include "app/transfer/walk.h"
#include "core/log.h"
#include "platform/png_codec.h"
#include "platform/thread_name.h"

#include <fmt/format.h>

#include <system_error>

namespace quillomare::app::clipboard_sync::watcher {
namespace {

namespace pc = platform::clipboard;
using core::ClipboardChange;
using core::ClipboardCommand;

quillomare::core::log::Logger log() { return quillomare::core::log::get(log_target); }

// Hashes the pixels and not the PNG bytes, so one picture packed in two ways has one fingerprint.
std::uint64_t fingerprint_of(const pc::Image& image) { return hash_image(image.width, image.height, image.rgba); }

}  // namespace

// A new copy stamps the clock and goes out without an age. A forced one is old content told again:
// it carries the age since the last stamp and leaves the clock alone, or repeating it would make
// it look fresh.
ClipboardChange make_change(bool forced, CopyClock& clock, std::uint64_t fingerprint,
                            decltype(ClipboardChange::content) content) {
    // Fills the hash in whichever alternative has such a member; the others pass through
    // unchanged.
    std::visit([&](auto& c) {
        if constexpr (requires { c.hash; }) c.hash = fingerprint;
    }, content);
    ClipboardChange change{std::nullopt, std::move(content)};
    if (forced) {
        change.age_ms = clock.age_ms();
    } else {
        clock.stamp();
    }
    return change;
}

Watcher::Watcher(pc::ClipboardBackend& backend, std::shared_ptr<CopyClock> clock, std::filesystem::path drop_folder,
                 Notify notify)
    : backend_(backend), clock_(std::move(clock)), drop_folder_(std::move(drop_folder)), notify_(std::move(notify)) {}

// Looks in the same order as poll_once (files, text, picture), so both give the same content the
// same fingerprint. An empty or unreadable clipboard leaves 0.
void Watcher::start() {
    std::uint64_t fp = 0;
    if (auto files = backend_.read_files(); files && *files && !(*files)->empty()) {
        fp = hash_selection(**files);
    } else if (auto text = backend_.read_text(); text && !text->empty()) {
        fp = hash_text(*text);
    } else if (auto image = backend_.read_image(); image) {
        fp = fingerprint_of(*image);
    }
    // The start-up value is kept apart because last_fingerprint_ moves on with each copy, while
    // choose needs it to hold back content that was there before the program.
    last_fingerprint_ = startup_fingerprint_ = fp;
    saved_sequence_ = backend_.sequence_number();
}

// Decides whether content is news. A new fingerprint or a moved sequence number makes it a fresh
// copy, so copying the same text twice is announced twice when the backend has numbers. Known
// content goes out only on a forced poll, and not if it dates from start-up.
std::optional<ClipboardChange> Watcher::choose(bool forced, bool real_change, std::uint64_t fp,
                                               decltype(ClipboardChange::content) content) {
    bool as_forced = false;
    if (fp != last_fingerprint_ || real_change) {
        as_forced = false;
    } else if (forced && fp != startup_fingerprint_) {
        as_forced = true;
    } else {
        return std::nullopt;
    }
    last_fingerprint_ = fp;
    return make_change(as_forced, *clock_, fp, std::move(content));
}

std::optional<ClipboardChange> Watcher::poll_once() {
    // The request is used up here, whichever way this poll ends.
    const bool forced = force_;
    force_ = false;
    looking_again_ = false;
    const auto current = backend_.sequence_number();
    // An unchanged number ends the poll before anything is read. A backend without numbers always
    // goes on, and the fingerprints decide alone.
    if (current && saved_sequence_ && *current == *saved_sequence_ && !forced) return std::nullopt;
    const bool real_change = current && saved_sequence_ && *current != *saved_sequence_;
    // Kept so that an unreadable copy can put the old number back and be seen as a change again.
    const auto before = saved_sequence_;
    saved_sequence_ = current;
    // Retries belong to one sequence number; a newer copy gets its own three.
    if (retry_marker_ != current) retries_ = 0;

    // Files first: a file manager also offers the list as text.
    auto files = backend_.read_files();
    if (!files && files.error().kind == pc::ReadFailure::TooLarge)
        return too_large(forced, real_change, "file list", files.error());
    if (files && *files && !(*files)->empty()) {
        if (forced && !real_change) return std::nullopt;  // the core re-announces files itself
        const auto& selection = **files;
        const auto fp = hash_selection(selection);
        if (fp == last_fingerprint_ && !real_change) return std::nullopt;
        // Recorded before the walk, so a selection that is refused is not walked and reported
        // again on each poll of a backend without numbers.
        last_fingerprint_ = fp;
        auto walked = transfer::walk::walk_selection(selection, {max_copy_entries, max_copy_name_bytes});
        if (!walked) {
            log()->info("copy not announced reason={}", walked.error());
            if (notify_) notify_("Quillomare — copy stays local", walked.error());
            return std::nullopt;
        }
        ClipboardChange::Files f;
        f.names = std::move(walked->names);
        f.sizes = std::move(walked->sizes);
        f.dirs = std::move(walked->dirs);
        for (const auto& p : selection) f.paths.push_back(p.string());
        f.files = std::move(walked->files);
        f.total = walked->total_bytes;
        return make_change(false, *clock_, fp, std::move(f));
    }
    auto text = backend_.read_text();
    if (!text && text.error().kind == pc::ReadFailure::TooLarge)
        return too_large(forced, real_change, "text", text.error());
    if (text && !text->empty()) {
        const auto fp = hash_text(*text);
        // The 0 is a placeholder; make_change puts the fingerprint in.
        return choose(forced, real_change, fp, ClipboardChange::Text{std::move(*text), 0});
    }
    auto image = backend_.read_image();
    if (!image && image.error().kind == pc::ReadFailure::TooLarge)
        return too_large(forced, real_change, "picture", image.error());
    if (image) {
        const auto fp = fingerprint_of(*image);
        // Asked with an empty picture first, so the costly PNG encoding is skipped when the
        // picture is not news. The content is filled in afterwards.
        auto change = choose(forced, real_change, fp, ClipboardChange::Image{});
        if (!change) return std::nullopt;
        auto& out = std::get<ClipboardChange::Image>(change->content);
        out.width = image->width;
        out.height = image->height;
        if (!image->png.empty()) {
            out.png = std::move(image->png);  // already 8-bit RGBA, as another program gave it
        } else {
            auto png = platform::png::encode_rgba(image->width, image->height, image->rgba);
            if (!png) {
                log()->warn("PNG encode of the copied image failed");
                return std::nullopt;
            }
            out.png = std::move(*png);
        }
        return change;
    }
    // Nothing readable: the program that copied may still be busy with the clipboard.
    if (real_change && retries_ < 3) {
        if (retries_ == 0)
            log()->info("a copy could not be read yet (another app may hold the clipboard) — looking again (WIN-C03)");
        ++retries_;
        retry_marker_ = current;
        // If the number went from 7 to 8, putting 7 back makes the next poll see 8 as a change
        // once more. Three polls do this; the fourth finds retries_ at 3, leaves 8 saved and gives
        // up.
        saved_sequence_ = before;
        // Makes run wait with a deadline, since the backend need not ring again for a copy it has
        // already reported.
        looking_again_ = true;
    } else if (real_change && retries_ == 3) {
        std::string why;
        // Gathers the reasons of the reads that failed for something other than absent content.
        for (const pc::ReadError* e : {files ? nullptr : &files.error(), text ? nullptr : &text.error(),
                                       image ? nullptr : &image.error()})
            if (e && e->kind != pc::ReadFailure::Absent) why += (why.empty() ? "" : "; ") + e->text;
        log()->info("a copy stayed unreadable — not sent (WIN-C03) tries=3 reason={}", why);
    }
    return std::nullopt;
}

std::optional<ClipboardChange> Watcher::too_large(bool forced, bool real_change, std::string what,
                                                  const pc::ReadError& error) {
    if (forced && !real_change) return std::nullopt;  // told when it was copied
    if (error.width != 0)
        log()->info("copied {} too large to share — not sent width={} height={} reason={}", what, error.width,
                    error.height, error.text);
    else
        log()->info("copied {} too large to share — not sent reason={}", what, error.text);
    // What is on the clipboard now is none of the contents written or read before.
    last_fingerprint_ = 0;
    return make_change(false, *clock_, 0, ClipboardChange::TooLarge{std::move(what), error.width, error.height});
}

void Watcher::handle(ClipboardCommand command) {
    std::visit(
        [&](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, ClipboardCommand::SetText>) {
                set_text(std::move(c));
            } else if constexpr (std::is_same_v<T, ClipboardCommand::SetImage>) {
                set_image(std::move(c));
            } else if constexpr (std::is_same_v<T, ClipboardCommand::PromiseFiles>) {
                promise_files(std::move(c));
            } else if constexpr (std::is_same_v<T, ClipboardCommand::LandDrop>) {
                land_drop(std::move(c));
            } else if constexpr (std::is_same_v<T, ClipboardCommand::SetDropFolder>) {
                drop_folder_ = c.path;
            } else {
                // Any other command asks for the present content again; the poll that follows in
                // run acts on it.
                force_ = true;
            }
        },
        command.command);
}

void Watcher::set_text(ClipboardCommand::SetText c) {
    // The content is already here, so writing it again would only move the sequence number and the
    // clock.
    if (c.hash == last_fingerprint_) return;
    if (auto written = backend_.write_text(c.text); !written) {
        log()->warn("clipboard set failed: {}", written.error());
        return;
    }
    // Taken before reading our copy back: a copy another program makes meanwhile is news.
    saved_sequence_ = backend_.sequence_number();
    // A peer's content counts as a change too, its age running from the moment it was placed.
    clock_->stamp();
    log()->debug("peer clipboard placed kind=text bytes={}", c.text.size());
    // The clipboard may give the text back in another form than it was written. Later polls hash
    // what they read, so that form has to be the known one; the peer's hash stands in if the read
    // fails.
    auto back = backend_.read_text();
    last_fingerprint_ = back ? hash_text(*back) : c.hash;
}

void Watcher::set_image(ClipboardCommand::SetImage c) {
    if (c.hash == last_fingerprint_) return;
    // Decoded before anything is written, so a broken PNG or one over the limit leaves the
    // clipboard as it was.
    auto decoded = platform::png::decode_rgba8(c.png, max_image_rgba);
    if (!decoded) {
        log()->warn("received image failed to decode — dropped reason={}", decoded.error());
        return;
    }
    pc::Image image{decoded->width, decoded->height, std::move(decoded->rgba), std::move(c.png)};
    if (auto written = backend_.write_image(image); !written) {
        log()->warn("clipboard set image failed: {}", written.error());
        return;
    }
    saved_sequence_ = backend_.sequence_number();  // before the read-back, as for text
    clock_->stamp();
    log()->debug("peer clipboard placed kind=image width={} height={}", image.width, image.height);
    auto back = backend_.read_image();
    last_fingerprint_ = back ? fingerprint_of(*back) : c.hash;
}

void Watcher::promise_files(ClipboardCommand::PromiseFiles c) {
    // Taken now, because the list is moved away in the next statement.
    const auto count = c.files.size();
    if (auto placed = backend_.promise_files(std::move(c.files), std::move(c.dirs), std::move(c.promise)); !placed) {
        log()->warn("promised files unsupported here — announcement dropped: {}", placed.error());
        return;
    }
    saved_sequence_ = backend_.sequence_number();
    log()->info("promised files placed on the clipboard count={}", count);
    last_fingerprint_ = c.fingerprint;
    clock_->stamp();
}

void Watcher::land_drop(ClipboardCommand::LandDrop c) {
    // Each way out of this function answers once, with an error text or the landed paths; a
    // command without a reply is simply carried out.
    auto answer = [&](ClipboardCommand::LandDrop::Answer a) {
        if (c.reply) c.reply(std::move(a));
    };
    std::error_code ec;
    std::filesystem::create_directories(drop_folder_, ec);
    if (ec) {
        const auto text = ec.message();
        log()->warn("cannot land dropped files: {}", text);
        return answer(text);
    }
    auto landed = transfer::land::land_items(c.items, drop_folder_);
    if (!landed) {
        log()->warn("cannot land dropped files: {}", landed.error());
        return answer(landed.error());
    }
    if (!c.items.empty()) {
        // The emptied tree and spool folders (removal refuses folders that still hold anything).
        const auto tree = c.items.front().path.parent_path();
        // For an item at /s/t/a.txt this tries /s/t and, only if that went, /s.
        if (::rmdir(tree.c_str()) == 0) ::rmdir(tree.parent_path().c_str());
    }
    log()->info("dropped files landed count={} dir={}", landed->size(), drop_folder_.string());
    if (notify_ && !landed->empty()) {
        const auto body = landed->size() == 1
                              ? fmt::format("{} → {}", landed->front().filename().string(), drop_folder_.string())
                              : fmt::format("{} files → {}", landed->size(), drop_folder_.string());
        notify_("Quillomare — files received", body);
    }
    answer(std::move(*landed));
}

// Commands go before the poll, so a peer's content is placed and its fingerprint known before the
// clipboard is looked at. The loop ends when stop is set or either queue is closed.
void run(Watcher& watcher, core::queue::Receiver<ClipboardCommand>& commands,
         core::queue::Sender<ClipboardChange>& changes, std::chrono::milliseconds interval,
         const std::atomic<bool>& stop, Wakeup& wakeup, bool watched) {
    while (!stop.load()) {
        while (auto c = commands.try_receive()) watcher.handle(std::move(*c));
        if (commands.closed()) return;
        if (auto change = watcher.poll_once()) {
            if (changes.try_send(std::move(*change)) == core::queue::SendStatus::Closed) return;
        }
        // Looks once more before sleeping, so a command that came in during the poll is handled at
        // once.
        if (stop.load() || commands.ready() || commands.closed()) continue;
        std::optional<std::chrono::steady_clock::time_point> until;
        // With change notices the wait has no deadline and ends by a ring; without them, or while
        // a copy is being retried, it ends after the interval at the latest.
        if (!watched || watcher.looking_again()) until = std::chrono::steady_clock::now() + interval;
        wakeup.wait_until(until);
    }
}

Thread::~Thread() {
    // A moved-from or never started Thread has nothing to join, and its pointers may be null, so
    // this check comes first.
    if (!thread_.joinable()) return;
    stop_->store(true);
    // The thread may be waiting without a deadline; only after the ring does it see the flag, and
    // the join can return.
    wakeup_->ring();
    thread_.join();
}

std::expected<Thread, std::string> spawn(std::unique_ptr<pc::ClipboardBackend> backend,
                                         std::shared_ptr<CopyClock> clock, std::filesystem::path drop_folder,
                                         Notify notify, core::queue::Receiver<ClipboardCommand> commands,
                                         core::queue::Sender<ClipboardChange> changes,
                                         std::chrono::milliseconds interval) {
    Thread t;
    // On the heap, because the thread keeps a raw pointer to the flag while the Thread object
    // itself is moved to the caller. The destructor joins before the flag is freed.
    t.stop_ = std::make_unique<std::atomic<bool>>(false);
    t.done_ = std::make_shared<std::atomic<bool>>(false);
    t.wakeup_ = std::make_shared<Wakeup>();
    // Commands ring from the start; copies once the thread is watching.
    commands.attach(t.wakeup_);
    try {
        t.thread_ = std::thread([backend = std::move(backend), clock = std::move(clock),
                                 drop = std::move(drop_folder), notify = std::move(notify),
                                 commands = std::move(commands), changes = std::move(changes), interval,
                                 stop = t.stop_.get(), done = t.done_, wakeup = t.wakeup_]() mutable {
            platform::thread_name::set("quillomare-clipboard");
            // Registered before start reads the clipboard, so a copy made meanwhile can already
            // ring. The weak pointer keeps the callback from holding the wakeup alive.
            const bool watched = backend->watch_changes([weak = std::weak_ptr<Wakeup>(wakeup)] {
                if (auto w = weak.lock()) w->ring();
            });
            Watcher w(*backend, clock, drop, notify);
            w.start();
            run(w, commands, changes, interval, *stop, *wakeup, watched);
            (void)backend->watch_changes({});
            // Set last, once the callback has been taken back and the loop is over.
            done->store(true);
        });
    } catch (const std::system_error& e) {
        // std::thread throws when the system cannot start a thread; the caller gets the text, and
        // t is destroyed with nothing to join.
        return std::unexpected(std::string(e.what()));
    }
    return t;
}

}  // namespace quillomare::app::clipboard_sync::watcher

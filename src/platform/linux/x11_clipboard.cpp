/*
 * Offers and reads the X11 CLIPBOARD selection as text, PNG pictures or file lists, including
 * files fetched when something pastes them. A write builds an Offer and passes it through
 * Owner::take to the owner thread, which claims the selection and answers other programs' requests
 * until another owner takes over. Reads of our own offer come from memory; others are converted
 * over a second X connection. Large contents travel in pieces (INCR) in both directions. The owner
 * thread counts foreign changes of owner, and the reader asks for the target list again when that
 * count has moved.
 */
#include "platform/linux/x11_clipboard.h"

#include "platform/linux/uri_list.h"
#include "platform/linux/x11_connection.h"
#include "core/log.h"
#include "platform/png_codec.h"
#include "platform/thread_name.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <fmt/format.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

namespace quillomare::platform::linux {
namespace {

namespace pc = platform::clipboard;
using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------------ text forms

bool valid_utf8(std::string_view s) {
    // Decodes the code points rather than just checking byte patterns, so overlong forms,
    // surrogates and values past 0x10FFFF are refused. E2 82 AC gives 0x20AC and passes; C0 80
    // gives 0 in two bytes and fails.
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if ((c >> 5) == 0x6) {
            n = 1, cp = c & 0x1F;
        } else if ((c >> 4) == 0xE) {
            n = 2, cp = c & 0x0F;
        } else if ((c >> 3) == 0x1E) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails here, before the missing bytes would be
        // read.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// A Latin-1 byte is its own code point, so 0xE9 becomes C3 A9. The result can be twice as long as
// the input.
std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Characters past Latin-1 become '?': STRING cannot hold them.
std::string utf8_to_latin1(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if ((c >> 5) == 0x6 && i + 1 < s.size()) {
            // C3 A9 gives (3 << 6) | 0x29 = 0xE9 and fits in a byte; C4 80 gives 0x100 and becomes
            // '?'.
            const std::uint32_t cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
            out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
            i += 2;
        } else {
            out.push_back('?');
            // Steps over the whole sequence, so a three-byte euro sign gives one '?' and not
            // three. The step may go past the end, which simply ends the loop.
            i += (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        }
    }
    return out;
}

// A copied file list: every URI a local file, or none (a copied web link is text). The
// gnome form starts with its "copy" or "cut" line.
std::optional<std::vector<std::filesystem::path>> local_files_of(std::string_view text, bool gnome_form) {
    if (gnome_form) {
        const auto end = text.find('\n');
        auto first = text.substr(0, end);
        if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
        if (first == "copy" || first == "cut") text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    auto paths = parse_local_uri_list(text);
    if (!paths) return std::nullopt;
    return std::vector<std::filesystem::path>(paths->begin(), paths->end());
}

// Used for files written directly and for promised ones after they have landed.
std::string uri_list_of(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> texts;
    texts.reserve(paths.size());
    for (const auto& p : paths) texts.push_back(p.string());
    return encode_uri_list(texts);
}

// ------------------------------------------------------------------ atoms

struct Atoms {
    // Atoms are numbered by the server, not per connection, so the owner's and the reader's sets
    // hold the same values.
    Atom clipboard, targets, timestamp, multiple, atom_pair, incr, utf8, text_plain_utf8, text, string, png,
        uri_list, gnome_files, read_prop, stamp_prop;
    explicit Atoms(Display* d) {
        const char* names[] = {"CLIPBOARD",
                               "TARGETS",
                               "TIMESTAMP",
                               "MULTIPLE",
                               "ATOM_PAIR",
                               "INCR",
                               "UTF8_STRING",
                               "text/plain;charset=utf-8",
                               "TEXT",
                               "STRING",
                               "image/png",
                               "text/uri-list",
                               "x-special/gnome-copied-files",
                               "QUILLOMARE_CLIPBOARD_READ",
                               "QUILLOMARE_CLIPBOARD_STAMP"};
        // False makes the server create names it does not know yet. The assignments below go by
        // position, so names and indices have to be changed together.
        Atom a[std::size(names)];
        XInternAtoms(d, const_cast<char**>(names), static_cast<int>(std::size(names)), False, a);
        clipboard = a[0], targets = a[1], timestamp = a[2], multiple = a[3], atom_pair = a[4], incr = a[5];
        utf8 = a[6], text_plain_utf8 = a[7], text = a[8], string = a[9], png = a[10], uri_list = a[11];
        gnome_files = a[12], read_prop = a[13], stamp_prop = a[14];
    }
};

// ------------------------------------------------------------------ what we offer

struct Offer {
    // Filled in before Owner::take and const afterwards, which is why the owner thread and a
    // reader can share one without a lock. kind tells which of the fields below are in use.
    enum class Kind { Text, Image, Files, Promise } kind = Kind::Text;
    std::string text;
    pc::Image image;  // with its png filled in
    std::vector<std::filesystem::path> files;
    // Encoded once by write_files. A promise leaves it empty; its list ends up in
    // Owner::resolved_uris_.
    std::string uri_list;
    std::shared_ptr<pc::FileSource> source;  // Promise: fetched on paste
    std::size_t promised_count = 0;
};

auto clip_log() { return quillomare::core::log::get("quillomare_platform::linux::clipboard"); }

using Fetched = std::expected<std::vector<pc::LandedItem>, std::string>;

// Where the fetch workers leave their answers for the owner thread. Shared with the
// workers, so that one that answers after the owner stopped writes into nothing harmful.
struct FetchInbox {
    // Nonblocking, so that neither a worker's write nor the owner thread's read can hang on the
    // descriptor.
    FetchInbox() : wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    // Runs when the last holder lets go, owner or worker, so a late post does not write to a
    // descriptor number that was closed and given to something else.
    ~FetchInbox() {
        if (wake >= 0) ::close(wake);
    }
    // key serves as an address to look up and is not followed here. The answer is queued before
    // the wake-up, so the thread that wakes finds it.
    void post(const Offer* key, Fetched result) {
        {
            std::lock_guard lock(mutex);
            answers.emplace_back(key, std::move(result));
        }
        const std::uint64_t one = 1;
        if (wake >= 0) [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
    }
    std::mutex mutex;
    std::deque<std::pair<const Offer*, Fetched>> answers;
    std::atomic<int> running{0};
    std::condition_variable idle;  // under mutex: running went to 0
    int wake = -1;
};

// A converted value ready to be written. Xlib takes format 32 data as an array of long, 8 bytes
// each on 64-bit Linux, hence items. bytes is shared and does not depend on the offer, so an INCR
// transfer can finish after the offer has been replaced.
struct Property {
    Atom type = None;
    int format = 8;
    std::shared_ptr<const std::string> bytes;  // format 8
    std::vector<long> items;                  // format 32
};

// ------------------------------------------------------------------ the owner thread

class Owner {
public:
    // Once start() has succeeded, X calls on conn_ belong to the owner thread; other threads go
    // through take(), the atomics and the fields under mutex_.
    Owner(Connection c, X11ClipboardLimits limits) : conn_(std::move(c)), atoms_(conn_.get()), limits_(limits) {}
    ~Owner() { stop(); }

    // Sets up the window and the event selections before the thread exists, so these X calls need
    // no lock. When it fails no thread is running and stop() has nothing to do.
    std::expected<void, std::string> start() {
        Display* d = conn_.get();
        int err_base = 0;
        if (!XFixesQueryExtension(d, &fixes_event_, &err_base)) return std::unexpected(std::string("the X server has no XFixes"));
        win_ = XCreateSimpleWindow(d, conn_.root(), -10, -10, 1, 1, 0, 0, 0);
        // server_time waits for a property event of this window and would not return without this
        // mask.
        XSelectInput(d, win_, PropertyChangeMask);
        // Reports new owners of CLIPBOARD even when we did not hold it; SelectionClear reaches
        // just the owner that lost it.
        XFixesSelectSelectionInput(d, conn_.root(), atoms_.clipboard, XFixesSetSelectionOwnerNotifyMask);
        // XExtendedMaxRequestSize is 0 on a server without big requests; the core limit is used
        // then. Both count in units of 4 bytes.
        const long max_request = XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
        // The largest value sent in one request, with 1024 bytes left for the request itself:
        // 65535 units give 65535 × 4 - 1024 = 261116. Anything longer goes by INCR in pieces of
        // this size.
        chunk_ = std::min<std::size_t>(limits_.incr_above, static_cast<std::size_t>(max_request) * 4 - 1024);
        XSync(d, False);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0 || inbox_->wake < 0) return std::unexpected(std::string("cannot create a wake-up descriptor"));
        {
            std::lock_guard lock(mutex_);
            running_ = true;  // jobs queue up until the thread takes them
        }
        thread_ = std::thread([this] { run(); });
        return {};
    }

    // Can be called twice, as the second call finds no thread to join. The flag is set before the
    // wake-up so that the woken loop sees it, and wake_ is closed after the join because the loop
    // polls it.
    void stop() {
        if (!thread_.joinable()) return;
        stopping_.store(true);
        wake();
        thread_.join();
        if (wake_ >= 0) ::close(wake_);
        wake_ = -1;
        // A worker still resolving holds only the inbox and its promise; give it a moment
        // (the core fails every pull when it stops), then let it finish on its own.
        std::unique_lock lock(inbox_->mutex);
        inbox_->idle.wait_for(lock, std::chrono::seconds(2), [&] { return inbox_->running.load() == 0; });
    }

    Window window() const { return win_; }
    std::uint32_t sequence() const { return sequence_.load(std::memory_order_acquire); }
    void on_change(std::function<void()> changed) {
        std::lock_guard lock(mutex_);
        changed_ = std::move(changed);
    }

    // Our offer while we own CLIPBOARD, else null.
    std::shared_ptr<const Offer> owned() const {
        // The returned pointer keeps the offer alive for the caller even when another program
        // takes the clipboard a moment later.
        std::lock_guard lock(mutex_);
        return owning_ ? offer_ : nullptr;
    }

    // Hands the offer to the owner thread and waits for the server's verdict. It must not be
    // called on that thread, which would then wait for itself until the time is up.
    std::expected<void, std::string> take(std::shared_ptr<const Offer> offer) {
        // Shared with the queue: after a timeout the owner thread can still write its result
        // without touching the caller's stack.
        auto done = std::make_shared<Job>();
        done->offer = std::move(offer);
        {
            std::lock_guard lock(mutex_);
            // Checked under the lock that run() holds while it fails the last jobs, so a job is
            // either refused here or answered there.
            if (!running_) return std::unexpected(std::string("the clipboard owner thread is not running"));
            jobs_.push_back(done);
        }
        wake();
        std::unique_lock lock(mutex_);
        if (!done_cv_.wait_for(lock, std::chrono::seconds(2), [&] { return done->finished; }))
            return std::unexpected(std::string("the clipboard owner thread did not answer in time"));
        return done->result;
    }

private:
    struct Job {
        // finished and result are written and read under mutex_.
        std::shared_ptr<const Offer> offer;
        bool finished = false;
        std::expected<void, std::string> result;
    };
    struct Incr {
        // offset counts the bytes already sent; touched is the time of the last piece, which
        // expire_incr looks at.
        Property data;
        std::size_t offset = 0;
        Clock::time_point touched;
    };
    // A paste of promised files whose reply waits for the files.
    struct Held {
        Window requestor;
        Atom property, target, selection;
        Time time;
    };
    struct Fetch {
        // Keeps the offer alive while it is being fetched, so its address, the key in fetches_,
        // cannot come to mean another offer.
        std::shared_ptr<const Offer> offer;
        std::vector<Held> waiting;
    };

    void wake() {
        const std::uint64_t one = 1;
        if (wake_ >= 0) [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }

    // One round handles the X events, then new offers, then finished fetches, then stalled
    // transfers, and sleeps when nothing is left. The thread ends on stop() or when the connection
    // is lost.
    void run() {
        platform::thread_name::set("quillomare-clippromise");
        Display* d = conn_.get();
        while (!stopping_.load() && !conn_.lost()) {
            while (!conn_.lost() && XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                handle(ev);
            }
            run_jobs();
            take_fetched();
            expire_incr();
            // Events can already sit in Xlib's queue, read in by a round trip above, with nothing
            // left on the socket. poll would then sleep although there is work.
            if (XPending(d) > 0) continue;
            pollfd p[3] = {{conn_.fd(), POLLIN, 0}, {wake_, POLLIN, 0}, {inbox_->wake, POLLIN, 0}};
            // Only an INCR transfer in flight has a deadline to watch.
            ::poll(p, 3, incr_.empty() ? -1 : 250);
            for (int i : {1, 2})
                if (p[i].revents & POLLIN) {
                    // Reading resets the counter; otherwise the next poll would return at once,
                    // again and again.
                    std::uint64_t v;
                    [[maybe_unused]] auto n = ::read(p[i].fd, &v, sizeof v);
                }
            // A hang-up brings no event, so the connection is checked for it here; the loop
            // condition then sees lost().
            if (p[0].revents & (POLLHUP | POLLERR)) conn_.check_alive();
        }
        // Jobs that came too late are failed here, so that callers waiting in take() do not sit
        // out their two seconds.
        std::lock_guard lock(mutex_);
        running_ = false;
        owning_ = false;
        for (auto& j : jobs_) {
            j->finished = true;
            j->result = std::unexpected(std::string("the clipboard owner thread is not running"));
        }
        jobs_.clear();
        done_cv_.notify_all();
    }

    void run_jobs() {
        // Taken out under the lock and worked on without it, since become_owner locks mutex_
        // itself and waits for the server.
        std::deque<std::shared_ptr<Job>> jobs;
        {
            std::lock_guard lock(mutex_);
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) {
            auto result = become_owner(job->offer);
            std::lock_guard lock(mutex_);
            job->result = std::move(result);
            job->finished = true;
            done_cv_.notify_all();
        }
    }

    // A server time for XSetSelectionOwner, from a zero-length change of our own window's
    // property (ICCCM: never CurrentTime).
    Time server_time() {
        // Appending nothing leaves the property as it is but still makes the server send a
        // PropertyNotify carrying its time.
        Display* d = conn_.get();
        XChangeProperty(d, win_, atoms_.stamp_prop, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
        XFlush(d);
        XEvent ev;
        struct Match {
            Window w;
            Atom a;
        } match{win_, atoms_.stamp_prop};
        // Takes just the matching event out and leaves the others queued in order for run(). The
        // predicate is a plain C function pointer, so what it compares goes in through arg.
        XIfEvent(
            d, &ev,
            [](Display*, XEvent* e, XPointer arg) -> Bool {
                auto* m = reinterpret_cast<Match*>(arg);
                return e->type == PropertyNotify && e->xproperty.window == m->w && e->xproperty.atom == m->a;
            },
            reinterpret_cast<XPointer>(&match));
        return ev.xproperty.time;
    }

    std::expected<void, std::string> become_owner(std::shared_ptr<const Offer> offer) {
        Display* d = conn_.get();
        // The time of taking over; serve() uses it to refuse requests meant for an earlier owner,
        // and TIMESTAMP returns it.
        const Time t = server_time();
        // Ours from the moment the server agrees, so a request that follows at once is served.
        {
            std::lock_guard lock(mutex_);
            offer_ = offer;
            owned_at_ = t;
            owning_ = true;
        }
        const bool promise = offer->kind == Offer::Kind::Promise;
        // Promised files try a few times, as another program may be taking the clipboard
        // at this very moment.
        const int attempts = promise ? 5 : 1;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            // A retry needs a fresh time, as the server ignores a claim older than the selection's
            // last change.
            XSetSelectionOwner(d, atoms_.clipboard, win_, attempt == 0 ? t : server_time());
            // XSetSelectionOwner has no reply, so asking for the owner is the way to learn whether
            // it worked.
            if (XGetSelectionOwner(d, atoms_.clipboard) == win_) {
                if (promise)
                    clip_log()->info("promised files placed on the X11 clipboard count={}", offer->promised_count);
                return {};
            }
            if (promise) {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                clip_log()->debug("setting the X11 clipboard owner busy — retrying attempt={}", attempt);
            }
        }
        {
            // Takes back the early claim made above, so owned() and serve() stop using the offer.
            std::lock_guard lock(mutex_);
            owning_ = false;
        }
        const std::string why = "another program holds the X11 clipboard";
        if (!promise) return std::unexpected(why);
        clip_log()->warn("setting the X11 clipboard owner failed: {}", why);
        return std::unexpected("could not put the files on the clipboard: " + why);
    }

    void lose() {
        std::lock_guard lock(mutex_);
        owning_ = false;
        offer_.reset();
    }

    // Sends events to the part they concern. Selection changes come twice, by XFixes for new
    // owners of CLIPBOARD and by SelectionClear when our own ownership ends.
    void handle(XEvent& ev) {
        if (ev.type == fixes_event_ + XFixesSelectionNotify) {
            const auto& f = reinterpret_cast<XFixesSelectionNotifyEvent&>(ev);
            // Our own claims are reported too; they are not changes for the watcher and must not
            // drop the offer just made.
            if (f.selection != atoms_.clipboard || f.owner == win_) return;
            lose();
            if (f.owner != None) {
                // Counts takeovers by others. A selection left without an owner gets past lose()
                // but does not count, and our own writes do not either.
                sequence_.fetch_add(1, std::memory_order_acq_rel);
                std::function<void()> changed;
                {
                    std::lock_guard lock(mutex_);
                    // Copied so that the callback runs without mutex_ and may call owned() or
                    // on_change(). It runs on the owner thread and so must not write to the
                    // clipboard and wait.
                    changed = changed_;
                }
                if (changed) changed();
            }
            return;
        }
        switch (ev.type) {
            case SelectionClear:
                if (ev.xselectionclear.selection == atoms_.clipboard) {
                    std::lock_guard lock(mutex_);
                    // A clear older than our claim is about an earlier ownership: with owned_at_
                    // 5000, one stamped 4800 leaves the new offer in place.
                    if (ev.xselectionclear.time >= owned_at_) {
                        owning_ = false;
                        offer_.reset();
                    }
                }
                break;
            case SelectionRequest: serve(ev.xselectionrequest); break;
            case PropertyNotify:
                // The requestor deletes the property when it has read a piece; that is its request
                // for the next one.
                if (ev.xproperty.state == PropertyDelete) next_incr(ev.xproperty.window, ev.xproperty.atom);
                break;
            case DestroyNotify:
                // Comes for windows watched with StructureNotifyMask, that is, requestors with a
                // transfer or a held paste.
                drop_incr(ev.xdestroywindow.window);
                drop_held(ev.xdestroywindow.window);
                break;
            default: break;
        }
    }

    // Has to match what convert() can produce for the same kind, plus MULTIPLE, which serve()
    // handles by itself. The items are long because format 32 data is passed to Xlib that way.
    std::vector<long> target_list(const Offer& o) const {
        std::vector<long> t{static_cast<long>(atoms_.targets), static_cast<long>(atoms_.timestamp),
                            static_cast<long>(atoms_.multiple)};
        switch (o.kind) {
            case Offer::Kind::Text:
                for (Atom a : {atoms_.utf8, atoms_.text_plain_utf8, atoms_.text, atoms_.string})
                    t.push_back(static_cast<long>(a));
                break;
            case Offer::Kind::Image: t.push_back(static_cast<long>(atoms_.png)); break;
            case Offer::Kind::Files:
            case Offer::Kind::Promise:  // offered at once; the bytes move when one is asked for
                t.push_back(static_cast<long>(atoms_.uri_list));
                t.push_back(static_cast<long>(atoms_.gnome_files));
                break;
        }
        return t;
    }

    // Builds the reply without touching the server, for single requests and for the pairs of
    // MULTIPLE. None means the target is refused.
    std::optional<Property> convert(const Offer& o, Atom target, Time owned_at) const {
        auto bytes = [](std::string s) {
            Property p;
            p.bytes = std::make_shared<const std::string>(std::move(s));
            return p;
        };
        Property p;
        if (target == atoms_.targets) {
            p.type = XA_ATOM;
            p.format = 32;
            p.items = target_list(o);
            return p;
        }
        if (target == atoms_.timestamp) {
            p.type = XA_INTEGER;
            p.format = 32;
            p.items = {static_cast<long>(owned_at)};
            return p;
        }
        if (o.kind == Offer::Kind::Text) {
            // TEXT leaves the encoding to the owner, so the reply's type names the one used,
            // UTF8_STRING.
            if (target == atoms_.utf8 || target == atoms_.text) {
                p = bytes(o.text);
                p.type = atoms_.utf8;
                return p;
            }
            if (target == atoms_.text_plain_utf8) {
                p = bytes(o.text);
                p.type = atoms_.text_plain_utf8;
                return p;
            }
            if (target == atoms_.string) {
                p = bytes(utf8_to_latin1(o.text));
                p.type = XA_STRING;
                return p;
            }
        }
        if (o.kind == Offer::Kind::Image && target == atoms_.png) {
            p = bytes(std::string(o.image.png.begin(), o.image.png.end()));
            p.type = atoms_.png;
            return p;
        }
        // Null for text and pictures, which refuses both file targets below.
        const std::string* uris = o.kind == Offer::Kind::Files ? &o.uri_list : nullptr;
        // A promise has a list only after its fetch. Inside MULTIPLE an unfetched one is therefore
        // refused, not held back.
        if (o.kind == Offer::Kind::Promise && resolved_offer_.get() == &o) uris = &resolved_uris_;
        if (uris && (target == atoms_.uri_list || target == atoms_.gnome_files)) {
            // The gnome form is the same list behind a "copy" line, so the receiving file manager
            // copies and does not move.
            p = bytes(target == atoms_.uri_list ? *uris : "copy\n" + *uris);
            p.type = target;
            return p;
        }
        return std::nullopt;
    }

    // Sends the value in one request, so 8-bit data must be no longer than chunk_; answer() sees
    // to that.
    void put(Window w, Atom prop, const Property& p) {
        Display* d = conn_.get();
        if (p.format == 32) {
            XChangeProperty(d, w, prop, p.type, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(p.items.data()), static_cast<int>(p.items.size()));
        } else {
            XChangeProperty(d, w, prop, p.type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(p.bytes->data()), static_cast<int>(p.bytes->size()));
        }
    }

    // Writes one conversion; large byte replies start an INCR transfer when allowed.
    bool answer(Window requestor, Atom prop, const Offer& o, Atom target, Time owned_at, bool allow_incr) {
        auto p = convert(o, target, owned_at);
        if (!p) return false;
        if (p->format == 8 && p->bytes->size() > chunk_) {
            // Pairs of MULTIPLE are refused instead of being sent in pieces.
            if (!allow_incr) return false;
            Display* d = conn_.get();
            // Selected before the INCR marker is written; the deletion that asks for the first
            // piece could otherwise be missed and the transfer would stand still. Structure events
            // tell when the window goes.
            XSelectInput(d, requestor, PropertyChangeMask | StructureNotifyMask);
            const long size = static_cast<long>(std::min<std::size_t>(p->bytes->size(), LONG_MAX));
            XChangeProperty(d, requestor, prop, atoms_.incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            // Keyed by window and property, so one requestor can run several transfers. A new one
            // on the same property replaces the old.
            incr_[{requestor, prop}] = Incr{std::move(*p), 0, Clock::now()};
            return true;
        }
        put(requestor, prop, *p);
        return true;
    }

    // Answers one request: the value is written to the requestor's property first and
    // SelectionNotify follows, so the value is there when the requestor is told of it.
    void serve(const XSelectionRequestEvent& req) {
        Display* d = conn_.get();
        std::shared_ptr<const Offer> offer;
        Time owned_at = 0;
        {
            std::lock_guard lock(mutex_);
            if (owning_) offer = offer_;
            owned_at = owned_at_;
        }
        // Old clients may send no property; the target's name is then used, as ICCCM lays down.
        const Atom prop = req.property == None ? req.target : req.property;
        bool ok = false;
        // A request stamped before we took the selection was meant for the previous owner and is
        // refused: with owned_at 5000, 4900 fails and 5000 passes.
        if (offer && req.selection == atoms_.clipboard && (req.time == CurrentTime || req.time >= owned_at)) {
            if (req.target == atoms_.multiple) {
                // MULTIPLE reads its list of pairs from the property, so it cannot do without one.
                ok = req.property != None && serve_multiple(req.requestor, req.property, *offer, owned_at);
            } else if (offer->kind == Offer::Kind::Promise && is_file_target(req.target) &&
                       resolved_offer_ != offer) {
                // The files are not here yet: the reply waits until they are, and every
                // other request is served meanwhile.
                hold(offer, Held{req.requestor, prop, req.target, req.selection, req.time});
                return;
            } else {
                ok = answer(req.requestor, prop, *offer, req.target, owned_at, true);
            }
        }
        XEvent ev{};
        ev.xselection.type = SelectionNotify;
        ev.xselection.display = d;
        ev.xselection.requestor = req.requestor;
        ev.xselection.selection = req.selection;
        ev.xselection.target = req.target;
        // None tells the requestor that the conversion was refused; without an answer it would
        // wait for its own timeout.
        ev.xselection.property = ok ? prop : None;
        ev.xselection.time = req.time;
        XSendEvent(d, req.requestor, False, NoEventMask, &ev);
        XFlush(d);
        take_x_error();  // a requestor that vanished meanwhile
    }

    // Each pair is answered on its own; a pair we cannot convert (or that would need
    // INCR) gets None in place of its target.
    bool serve_multiple(Window requestor, Atom prop, const Offer& o, Time owned_at) {
        Display* d = conn_.get();
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        // Reads up to 1024 items, that is 512 target and property pairs.
        if (XGetWindowProperty(d, requestor, prop, 0, 1024, False, atoms_.atom_pair, &type, &format, &n, &after,
                               &data) != Success ||
            !data || format != 32) {
            if (data) XFree(data);
            return false;
        }
        // The mask drops an odd last item, so 5 items are taken as two pairs.
        std::vector<long> pairs(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + (n & ~1ul));
        XFree(data);
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
            const auto target = static_cast<Atom>(pairs[i]);
            const auto p = static_cast<Atom>(pairs[i + 1]);
            if (target == atoms_.multiple || p == None || !answer(requestor, p, o, target, owned_at, false))
                pairs[i] = None;
        }
        // The list goes back with the refused targets blanked, from which the requestor learns
        // which properties were filled.
        XChangeProperty(d, requestor, prop, atoms_.atom_pair, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
        return true;
    }

    // Also called for property deletions that belong to no transfer; those are not in the map and
    // are ignored.
    void next_incr(Window w, Atom prop) {
        auto it = incr_.find({w, prop});
        if (it == incr_.end()) return;
        Display* d = conn_.get();
        auto& t = it->second;
        const auto& bytes = *t.data.bytes;
        // With chunk_ at 256 KiB a value of 600 KiB goes as 256, 256 and 88 KiB. The next call has
        // nothing left, so n is 0 and the empty property that marks the end is written.
        const std::size_t n = std::min(chunk_, bytes.size() - t.offset);
        XChangeProperty(d, w, prop, t.data.type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data() + t.offset), static_cast<int>(n));
        t.offset += n;
        t.touched = Clock::now();
        if (n == 0) {  // the empty piece ends the transfer
            incr_.erase(it);
            release_window(w);
        }
        XFlush(d);
        take_x_error();
    }

    // Stops watching a requestor once neither a transfer nor a held paste needs it. Call it after
    // the finished entry has been removed, or that entry keeps the watch.
    void release_window(Window w) {
        for (const auto& [key, _] : incr_)
            if (key.first == w) return;
        for (const auto& [_, f] : fetches_)
            for (const auto& h : f.waiting)
                if (h.requestor == w) return;
        XSelectInput(conn_.get(), w, NoEventMask);
    }

    bool is_file_target(Atom target) const { return target == atoms_.uri_list || target == atoms_.gnome_files; }

    // The late counterpart of the reply in serve(), made from the fields kept in Held.
    void notify(const Held& h, bool ok) {
        Display* d = conn_.get();
        XEvent ev{};
        ev.xselection.type = SelectionNotify;
        ev.xselection.display = d;
        ev.xselection.requestor = h.requestor;
        ev.xselection.selection = h.selection;
        ev.xselection.target = h.target;
        ev.xselection.property = ok ? h.property : None;
        ev.xselection.time = h.time;
        XSendEvent(d, h.requestor, False, NoEventMask, &ev);
        XFlush(d);
        take_x_error();
    }

    void hold(const std::shared_ptr<const Offer>& offer, Held held) {
        // Watched so that a requestor that goes away is noticed. The round trip tells a
        // requestor that went before the server saw the watch: it never sends DestroyNotify.
        Display* d = conn_.get();
        // Clears out an older error, so that the BadWindow looked for below comes from this
        // XSelectInput.
        take_x_error();
        XSelectInput(d, held.requestor, PropertyChangeMask | StructureNotifyMask);
        XSync(d, False);
        // No refusal is sent, as the window that would receive it no longer exists.
        if (const auto e = take_x_error(); e && e->error_code == BadWindow) return;
        // Pastes of the same promise share one fetch: the first starts the worker, later ones just
        // join the waiting list.
        auto [it, fresh] = fetches_.try_emplace(offer.get());
        it->second.offer = offer;
        it->second.waiting.push_back(held);
        if (!fresh) return;
        // The fetch blocks until the pull has landed: a worker of its own does it.
        inbox_->running.fetch_add(1);
        try {
            // Takes its own shared pointers and not this, as the worker may outlive the Owner.
            std::thread([inbox = inbox_, source = offer->source, key = offer.get()] {
                platform::thread_name::set("quillomare-clippromise-fetch");
                inbox->post(key, source ? source->resolve() : Fetched(std::unexpected(std::string("nothing promised"))));
                // Counting down under the mutex stop() waits with keeps the notification from
                // falling between its check and its sleep.
                std::lock_guard lock(inbox->mutex);
                if (inbox->running.fetch_sub(1) == 1) inbox->idle.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            inbox_->running.fetch_sub(1);
            // Starting a thread can fail when resources run out. The failure goes through the
            // inbox like a failed fetch, so the held pastes are refused and not forgotten.
            inbox_->post(offer.get(), std::unexpected(std::string("pull worker died")));
        }
    }

    // Requests of a window that was destroyed go; when that leaves a fetch with nobody
    // waiting for it, its promise hears that nothing reads the files any more.
    void drop_held(Window w) {
        // The fetch stays in the map even with nobody waiting, until its answer arrives; a new
        // paste before that can still join it.
        for (auto& [_, f] : fetches_) {
            const auto before = f.waiting.size();
            std::erase_if(f.waiting, [w](const Held& h) { return h.requestor == w; });
            // before != 0 limits the call to the moment the last waiting request goes; a fetch
            // that was already empty is not told again.
            if (before != 0 && f.waiting.empty() && f.offer->source) f.offer->source->nothing_reading();
        }
    }

    // Ends the fetches whose workers have answered: remembers the file list, then replies to the
    // pastes that waited.
    void take_fetched() {
        std::deque<std::pair<const Offer*, Fetched>> answers;
        {
            std::lock_guard lock(inbox_->mutex);
            answers.swap(inbox_->answers);
        }
        for (auto& [key, result] : answers) {
            auto it = fetches_.find(key);
            if (it == fetches_.end()) continue;
            Fetch f = std::move(it->second);
            // Removed whatever the outcome, so after a failed fetch the next paste starts a new
            // one.
            fetches_.erase(it);
            if (result) {
                std::vector<std::filesystem::path> paths;
                for (const auto& item : *result) paths.push_back(item.path);
                // Holding the offer marks it as fetched; serve() answers later pastes of it
                // directly. It also keeps the address compared in convert() from being reused.
                resolved_offer_ = f.offer;
                resolved_uris_ = uri_list_of(paths);
            } else {
                clip_log()->warn("promised paste failed: {}", result.error());
            }
            for (const auto& h : f.waiting) {
                bool ok = false;
                if (result) {
                    Time owned_at = 0;
                    {
                        std::lock_guard lock(mutex_);
                        owned_at = owned_at_;
                    }
                    // Uses the offer the paste was made from. A paste accepted while we were the
                    // owner still gets its files when the clipboard has changed hands since.
                    ok = answer(h.requestor, h.property, *f.offer, h.target, owned_at, true);
                }
                notify(h, ok);
            }
            // Done after the replies because one of them may have begun an INCR transfer;
            // release_window sees that and keeps watching.
            for (const auto& h : f.waiting) release_window(h.requestor);
        }
    }

    void drop_incr(Window w) {
        // No release_window here: the window is gone and has no event selection left to undo.
        std::erase_if(incr_, [w](const auto& e) { return e.first.first == w; });
    }

    // A requestor that stopped taking pieces gives up its transfer.
    void expire_incr() {
        const auto now = Clock::now();
        for (auto it = incr_.begin(); it != incr_.end();) {
            // touched moves with the pieces, so a slow but steady reader is not cut off; ten
            // seconds without a deletion end the transfer.
            if (now - it->second.touched > std::chrono::seconds(10)) {
                const Window w = it->first.first;
                // Erased before release_window, which would otherwise find this very transfer and
                // leave the watch on.
                it = incr_.erase(it);
                release_window(w);
                take_x_error();
            } else {
                ++it;
            }
        }
    }

    Connection conn_;
    Atoms atoms_;
    X11ClipboardLimits limits_;
    int fixes_event_ = 0;
    Window win_ = None;
    std::size_t chunk_ = 256 * 1024;
    int wake_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint32_t> sequence_{0};
    std::function<void()> changed_;  // under mutex_
    std::map<std::pair<Window, Atom>, Incr> incr_;  // owner thread only
    std::map<const Offer*, Fetch> fetches_;         // owner thread only: pastes held back
    // Owner thread only, like resolved_uris_ below, so convert() reads both without a lock.
    std::shared_ptr<const Offer> resolved_offer_;  // the promise whose files are here
    std::string resolved_uris_;
    std::shared_ptr<FetchInbox> inbox_ = std::make_shared<FetchInbox>();

    // Guards the fields from here to the end of the class and changed_. Not held across waits for
    // the server or the callback.
    mutable std::mutex mutex_;
    std::condition_variable done_cv_;
    bool running_ = false;
    bool owning_ = false;
    Time owned_at_ = 0;
    std::shared_ptr<const Offer> offer_;
    std::deque<std::shared_ptr<Job>> jobs_;
};

// ------------------------------------------------------------------ the backend

class X11Clipboard final : public pc::ClipboardBackend {
public:
    // Has a connection and a window of its own, so a read that waits for another program does not
    // hold up the owner thread. Reads take no lock on them, so two must not run at once.
    X11Clipboard(Connection reader, std::unique_ptr<Owner> owner, X11ClipboardLimits limits)
        : reader_(std::move(reader)), atoms_(reader_.get()), owner_(std::move(owner)), limits_(limits) {
        Display* d = reader_.get();
        win_ = XCreateSimpleWindow(d, reader_.root(), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(d, win_, PropertyChangeMask);
        XSync(d, False);
    }
    ~X11Clipboard() override { owner_->stop(); }

    pc::ReadResult<std::string> read_text() override {
        // Our own offer is answered without the server; a picture or files of ours count as no
        // text.
        if (auto own = owner_->owned()) return own->kind == Offer::Kind::Text ? own->text : std::string();
        auto targets = current_targets();
        if (!targets) return std::unexpected(targets.error());
        // A URI list that names no local files (a copied link) is read as its text.
        for (Atom want : {atoms_.utf8, atoms_.text_plain_utf8, atoms_.string, atoms_.text, atoms_.uri_list}) {
            // Tried from the surest encoding to the loosest, and just those the owner lists are
            // asked for.
            if (std::ranges::find(*targets, want) == targets->end()) continue;
            auto got = fetch(want, limits_.max_bytes);
            if (!got) return std::unexpected(got.error());
            // Listed but refused when asked; the next form may still work.
            if (!*got) continue;
            auto text = std::move((*got)->bytes);
            // The reply's type decides, not the target asked for, since TEXT may come back as
            // Latin-1 STRING.
            if ((*got)->type == XA_STRING) text = latin1_to_utf8(text);
            if (!valid_utf8(text)) return pc::read_failed(pc::ReadFailure::Malformed, "the copied text is not valid UTF-8");
            return text;
        }
        // Nothing that can be read as text is an empty string, not an error.
        return std::string();
    }

    pc::WriteResult write_text(std::string_view text) override {
        auto o = std::make_shared<Offer>();
        o->kind = Offer::Kind::Text;
        o->text = std::string(text);
        return owner_->take(std::move(o));
    }

    pc::ReadResult<pc::Image> read_image() override {
        if (auto own = owner_->owned()) {
            if (own->kind == Offer::Kind::Image) return own->image;
            // Ours but no picture: the answer is known without asking the server.
            return pc::read_failed(pc::ReadFailure::Absent, "no picture on the clipboard");
        }
        auto targets = current_targets();
        if (!targets) return std::unexpected(targets.error());
        if (std::ranges::find(*targets, atoms_.png) == targets->end())
            return pc::read_failed(pc::ReadFailure::Absent, "no picture on the clipboard");
        auto got = fetch(atoms_.png, limits_.max_bytes);
        if (!got) return std::unexpected(got.error());
        if (!*got) return pc::read_failed(pc::ReadFailure::Malformed, "the picture could not be converted");
        const auto& raw = (*got)->bytes;
        const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()};
        // Told apart from a broken picture: the user is told it is too large to share.
        if (const auto size = png::size_of(bytes);
            size && std::uint64_t{size->width} * size->height * 4 > limits_.max_rgba_bytes)
            return std::unexpected(pc::ReadError{
                pc::ReadFailure::TooLarge,
                fmt::format("the copied picture cannot be read: image of {}×{} is over the {} byte limit",
                            size->width, size->height, limits_.max_rgba_bytes),
                size->width, size->height});
        // When the header gave no size the check above is skipped, and decoding applies the same
        // limit and reports the failure.
        auto decoded = png::decode_to_rgba(bytes, limits_.max_rgba_bytes);
        if (!decoded)
            return pc::read_failed(pc::ReadFailure::Malformed, "the copied picture cannot be read: " + decoded.error());
        pc::Image image{decoded->width, decoded->height, std::move(decoded->rgba), {}};
        // The PNG is kept where it decoded from plain 8-bit RGBA; write_image then offers those
        // bytes without encoding again. Otherwise png stays empty.
        if (decoded->was_rgba8) image.png.assign(raw.begin(), raw.end());
        return image;
    }

    pc::WriteResult write_image(const pc::Image& image) override {
        auto o = std::make_shared<Offer>();
        o->kind = Offer::Kind::Image;
        o->image = image;
        // Encoded now, on the writer's thread, so a paste is served at once and an encoding error
        // reaches the caller of the write.
        if (o->image.png.empty()) {
            auto png = png::encode_rgba(image.width, image.height, image.rgba);
            if (!png) return std::unexpected(png.error());
            o->image.png = std::move(*png);
        }
        return owner_->take(std::move(o));
    }

    pc::ReadResult<std::optional<std::vector<std::filesystem::path>>> read_files() override {
        if (auto own = owner_->owned()) {
            if (own->kind == Offer::Kind::Files) return own->files;
            // A promise of ours counts as no files as well, as it holds a source and not paths.
            return std::nullopt;
        }
        auto targets = current_targets();
        if (!targets) return std::unexpected(targets.error());
        for (Atom want : {atoms_.uri_list, atoms_.gnome_files}) {
            if (std::ranges::find(*targets, want) == targets->end()) continue;
            // A fixed 16 MiB for the list of names; the files themselves are not read here.
            auto got = fetch(want, 16u << 20);
            if (!got) return std::unexpected(got.error());
            if (!*got) continue;
            // A list naming anything but local files (a copied web link) is not a file copy.
            return local_files_of((*got)->bytes, want == atoms_.gnome_files);
        }
        return std::nullopt;
    }

    pc::WriteResult write_files(std::span<const std::filesystem::path> paths) override {
        auto o = std::make_shared<Offer>();
        o->kind = Offer::Kind::Files;
        o->files.assign(paths.begin(), paths.end());
        o->uri_list = uri_list_of(o->files);
        return owner_->take(std::move(o));
    }

    // Offered at once as a file list; the reply to a paste waits until the files are here.
    pc::WriteResult promise_files(std::vector<pc::PromisedFile> files, std::vector<std::string>,
                                  std::shared_ptr<pc::FileSource> source) override {
        // Nothing is fetched here. source is asked to resolve when a program requests one of the
        // file targets.
        auto o = std::make_shared<Offer>();
        o->kind = Offer::Kind::Promise;
        o->source = std::move(source);
        o->promised_count = files.size();
        return owner_->take(std::move(o));
    }

    std::optional<std::uint32_t> sequence_number() override { return owner_->sequence(); }
    bool watch_changes(std::function<void()> changed) override {
        // The callback will run on the owner thread. Setting a new one replaces the one before.
        owner_->on_change(std::move(changed));
        return true;
    }

private:
    // 8-bit and 16-bit data land in bytes, 32-bit data in atoms; the other field stays empty.
    struct Reply {
        Atom type = None;
        std::string bytes;
        std::vector<Atom> atoms;
    };

    // TARGETS of the current owner, asked once per change of owner.
    pc::ReadResult<std::vector<Atom>> current_targets() {
        // Read before the question is asked: if the owner changes meanwhile, the list is stored
        // under the old number and the next call asks again.
        const auto seq = owner_->sequence();
        if (targets_seq_ == seq && targets_) return *targets_;
        // Without an owner there is nobody to answer, so the list is empty; it is not cached, as
        // the number does not move when an owner leaves.
        if (XGetSelectionOwner(reader_.get(), atoms_.clipboard) == None) return std::vector<Atom>{};
        auto got = fetch(atoms_.targets, 1 << 20);
        if (!got) return std::unexpected(got.error());
        // An owner that refuses TARGETS is taken to offer nothing, and that is cached too.
        std::vector<Atom> list = *got ? std::move((*got)->atoms) : std::vector<Atom>{};
        targets_ = list;
        targets_seq_ = seq;
        return list;
    }

    // Events that do not match are dropped for good, so callers must have no use for them later.
    // The time limit covers one call, which gives each INCR piece a full wait of its own.
    bool wait_for(const std::function<bool(const XEvent&)>& match, XEvent& out) {
        Display* d = reader_.get();
        const auto deadline = Clock::now() + limits_.conversion_wait;
        for (;;) {
            while (!reader_.lost() && XPending(d) > 0) {
                XNextEvent(d, &out);
                if (match(out)) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || reader_.lost()) return false;
            // The remaining time was cut to whole milliseconds; 5.7 ms became 5, and the 1 added
            // below makes the poll last 6, not return early.
            pollfd p{reader_.fd(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()) + 1);
            if (p.revents & (POLLHUP | POLLERR)) reader_.check_alive();
        }
    }

    pc::ReadResult<Reply> read_property(std::uint64_t cap) {
        Display* d = reader_.get();
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        // A read of length 0 brings no data but gives the property's size in after, so an
        // oversized reply is refused before it is transferred.
        if (XGetWindowProperty(d, win_, atoms_.read_prop, 0, 0, False, AnyPropertyType, &type, &format, &n, &after,
                               &data) != Success)
            return pc::read_failed(pc::ReadFailure::Unavailable, "the clipboard reply could not be read");
        if (data) XFree(data);
        if (after > cap) return over_limit(cap);
        data = nullptr;
        // The length counts in units of 4 bytes, so 10 bytes ask for (10 + 3) / 4 = 3. True
        // deletes the property once it is read in full, which during INCR asks the owner for more.
        if (XGetWindowProperty(d, win_, atoms_.read_prop, 0, static_cast<long>((after + 3) / 4), True,
                               AnyPropertyType, &type, &format, &n, &after, &data) != Success)
            return pc::read_failed(pc::ReadFailure::Unavailable, "the clipboard reply could not be read");
        Reply r;
        r.type = type;
        if (data) {
            if (format == 8) {
                r.bytes.assign(reinterpret_cast<const char*>(data), n);
            } else if (format == 32) {
                // Format 32 items arrive as longs even where the server sends 4 bytes for each, so
                // they are read as unsigned long.
                const auto* l = reinterpret_cast<const unsigned long*>(data);
                r.atoms.assign(l, l + n);
            } else if (format == 16) {
                r.bytes.assign(reinterpret_cast<const char*>(data), n * sizeof(short));
            }
            XFree(data);
        }
        return r;
    }

    // One conversion; none when the owner refused it.
    static std::unexpected<pc::ReadError> over_limit(std::uint64_t cap) {
        return pc::read_failed(pc::ReadFailure::TooLarge, fmt::format("the clipboard content is over the {} byte limit", cap));
    }

    // The outer error means no usable answer; an empty optional means the owner answered and
    // refused the target.
    pc::ReadResult<std::optional<Reply>> fetch(Atom target, std::uint64_t cap) {
        Display* d = reader_.get();
        if (reader_.lost()) return pc::read_failed(pc::ReadFailure::Unavailable, "the X server connection was lost");
        while (XPending(d) > 0) {  // leftovers of a conversion that ran out of time
            XEvent ev;
            XNextEvent(d, &ev);
        }
        // Removes what a broken-off conversion may have left, so it cannot be read as the answer
        // to this one.
        XDeleteProperty(d, win_, atoms_.read_prop);
        XConvertSelection(d, atoms_.clipboard, target, atoms_.read_prop, win_, CurrentTime);
        XFlush(d);
        XEvent ev;
        const Window w = win_;
        // The target is compared as well, as an answer to an earlier, timed-out request may still
        // arrive for this window.
        if (!wait_for([&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == w &&
                                                    e.xselection.target == target; },
                      ev))
            return pc::read_failed(pc::ReadFailure::Unavailable, "the clipboard owner did not answer in time");
        if (ev.xselection.property == None) return std::optional<Reply>{};
        auto first = read_property(cap);
        if (!first) return std::unexpected(first.error());
        // An INCR property holds just a size hint. read_property has deleted it already, and that
        // deletion starts the transfer.
        if (first->type != atoms_.incr) return std::optional<Reply>{std::move(*first)};
        // INCR: every deletion of ours asks for the next piece; an empty piece ends it.
        Reply whole;
        const Atom prop = atoms_.read_prop;
        for (;;) {
            // The event for the INCR marker came before SelectionNotify and was dropped by the
            // wait above, so the first one seen here is a real piece. Our own deletions have the
            // other state and do not match.
            if (!wait_for([&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == w && e.xproperty.atom == prop &&
                           e.xproperty.state == PropertyNewValue;
                }, ev))
                return pc::read_failed(pc::ReadFailure::Unavailable, "the clipboard owner stopped sending");
            // The limit is for the sum: with a cap of 1000 and 900 received, the next piece may
            // have 100. A larger one ends the read, so the subtraction does not go below zero.
            auto piece = read_property(cap - whole.bytes.size());
            if (!piece) return std::unexpected(piece.error());
            if (piece->bytes.empty()) break;
            whole.type = piece->type;
            whole.bytes += piece->bytes;
            if (whole.bytes.size() > cap)
                return over_limit(cap);
        }
        return std::optional<Reply>{std::move(whole)};
    }

    Connection reader_;
    Atoms atoms_;
    std::unique_ptr<Owner> owner_;
    X11ClipboardLimits limits_;
    Window win_ = None;
    // Empty until the first successful question, so the starting number 0 is not mistaken for a
    // cached list.
    std::optional<std::vector<Atom>> targets_;
    std::uint32_t targets_seq_ = 0;
};

}  // namespace

// Opens both connections before starting the thread, so a failure to connect leaves no thread
// behind. The same limits go to the owner and the reader.
std::expected<std::unique_ptr<clipboard::ClipboardBackend>, std::string> make_x11_clipboard(
    const std::string& display, X11ClipboardLimits limits) {
    auto owner_conn = Connection::open(display);
    if (!owner_conn) return std::unexpected(owner_conn.error().to_string());
    auto reader_conn = Connection::open(display);
    if (!reader_conn) return std::unexpected(reader_conn.error().to_string());
    auto owner = std::make_unique<Owner>(std::move(*owner_conn), limits);
    // On failure the Owner is destroyed without a thread, and the error text goes to the caller.
    if (auto started = owner->start(); !started) return std::unexpected(started.error());
    return std::make_unique<X11Clipboard>(std::move(*reader_conn), std::move(owner), limits);
}

}  // namespace quillomare::platform::linux

/*
 * Takes files over HTTP into the drop folder, keeping the coroutine thread off the disk by sending
 * file work through `on_blocking`. `single` claims space, streams its body with `store_body`, then
 * lands the file. A chunked upload lives as an entry in `shared.uploads` from `begin` until
 * `finish`, `abort` or an idle sweep removes it, and its `in_flight` and `written` fields decide
 * which chunk may run. Checks and changes of that map happen under `uploads_mutex`, which is
 * released before any wait. Events sent along the way report the start, the progress and the
 * outcome.
 */
#include "net/web_bridge/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <memory>
#include <utility>

#include <asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/sanitize.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "net/web_bridge/space.h"
#include "net/web_bridge/stream.h"
#include "net/web_bridge/web_bridge.h"

namespace quillomare::net::web_bridge::upload {
namespace {

namespace fs = core::fs;

// How long a body that trickles in may take to bring half a step before the pool gets what
// came: 512 KiB is 4 ms of a 1 Gbit/s link.
constexpr std::chrono::milliseconds body_gather{10};
using Fd = fs::Fd;

std::error_code sys_error(int err) { return {err, std::generic_category()}; }

std::string reason_of(const std::error_code& ec) { return fs::error_text(ec); }

// The staging folder inside `drop` (and `drop` itself, and its parents) made when missing;
// a link or a file named `.webtmp` is refused, never followed.
fs::Result<Fd> open_staging(const std::filesystem::path& drop, Fd* drop_fd = nullptr) {
    // The error is not looked at here: if the folder could not be made, `open_dir` fails on the
    // next step and its error is the one returned. Passing `ec` keeps a filesystem error from
    // being thrown.
    std::error_code ec;
    std::filesystem::create_directories(drop, ec);
    auto dir = fs::open_dir(drop);
    if (!dir) return std::unexpected(dir.error());
    const std::string parts[] = {std::string(staging_folder)};
    auto staging = fs::make_dirs_beneath(dir->get(), parts, 0700);
    // The caller gets the drop folder's descriptor only on success, so both descriptors come from
    // one opening of `drop` and a move between them needs no second path lookup.
    if (staging && drop_fd) *drop_fd = std::move(*dir);
    return staging;
}

// A new, empty staging file; kept open for writing when asked.
struct Staged {
    // Holds a descriptor only when `error` is unset, so callers test `error` before they use it.
    Fd file;
    std::error_code error;
};

Staged create_staging(const std::filesystem::path& drop, const std::string& id) {
    Staged out;
    auto staging = open_staging(drop);
    if (!staging) {
        out.error = staging.error();
        return out;
    }
    auto file = fs::create_excl(staging->get(), id, 0666);  // the user's umask decides the mode
    if (!file) out.error = file.error();
    else out.file = std::move(*file);
    return out;
}

// The staging file of `id`, opened for writing (never through a link).
Staged open_staged(const std::filesystem::path& drop, const std::string& id) {
    Staged out;
    auto dir = fs::open_dir(drop);
    if (!dir) {
        out.error = dir.error();
        return out;
    }
    auto file = fs::open_beneath(dir->get(), std::string(staging_folder) + "/" + id, O_WRONLY);
    if (!file) out.error = file.error();
    else out.file = std::move(*file);
    return out;
}

// Best effort: a missing folder or file is passed over, so cleanup can run even when creating the
// staging file was what failed. It opens the folder itself rather than through `open_staging`,
// which would create it.
void remove_staging(const std::filesystem::path& drop, const std::string& id) {
    auto dir = fs::open_dir(drop);
    if (!dir) return;
    // With O_NOFOLLOW and O_DIRECTORY a link or a plain file in the staging folder's place makes
    // this fail, and nothing is unlinked.
    const int staging = ::openat(dir->get(), std::string(staging_folder).c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (staging < 0) return;
    Fd held(staging);
    ::unlinkat(held.get(), id.c_str(), 0);
}

// Moves the staging file into the drop folder under `name` or the next free numbered name.
// The rename never replaces: a file that took a name a moment ago only makes it taken.
struct Landed {
    std::string name;
    std::error_code error;
};

// Runs on the blocking pool. The lock is a shared pointer copied into the work, so the mutex
// outlives the request if need be, and landings that share it go one at a time.
Landed land(const std::filesystem::path& drop, const std::string& id, const std::string& name,
            const std::shared_ptr<std::mutex>& lock) {
    Landed out;
    std::lock_guard held(*lock);
    Fd drop_fd;
    auto staging = open_staging(drop, &drop_fd);
    if (!staging) {
        out.error = staging.error();
        return out;
    }
    auto taken = fs::move_to_free_name(staging->get(), id, drop_fd.get(), name);
    if (!taken) out.error = taken.error();
    else out.name = std::move(*taken);
    return out;
}

// A missing header and a malformed escape both give nullopt, which the handlers answer with one
// 400. Decoding comes before sanitizing so that an escaped character such as "%2F" is judged as
// the "/" it stands for.
std::optional<std::string> read_name(const BridgeRequest& req) {
    const auto raw = req.header("x-name");
    if (!raw) return std::nullopt;
    auto decoded = percent_decode(*raw);
    if (!decoded) return std::nullopt;
    return core::sanitize::sanitize_file_name(*decoded);
}

nlohmann::json landed_json(const std::string& name, std::uint64_t size) {
    return nlohmann::json{{"name", name}, {"size", size}};
}

nlohmann::json written_json(std::uint64_t written) { return nlohmann::json{{"written", written}}; }

// The count tells the browser how many bytes are held, which is the offset the next chunk must
// state.
nlohmann::json mismatch_json(std::string_view error, std::uint64_t written) {
    return nlohmann::json{{"error", std::string(error)}, {"written", written}};
}

nlohmann::json id_json(const std::string& id) { return nlohmann::json{{"id", id}}; }

// Paces progress events to one per interval per request. It runs where the pieces are
// stored (the blocking pool), so it owns what it uses. A piece counts at the instant it was
// taken from the client; its event goes once it is in the file.
struct Progress {
    Progress(const BridgeShared& shared, std::string name, std::uint64_t base, std::uint64_t total)
        : events(shared.events), name(std::move(name)), base(base), total(total), last(shared.clock->now()) {}
    // `stored` counts from the start of this request, so `base` is added: a chunk at offset 1000
    // with 500 bytes stored reports 1500 of `total`. `last` starts at construction, so a body that
    // is taken within the first 250 ms sends no progress at all.
    void operator()(std::uint64_t stored, core::MonoTime taken_at) {
        if (taken_at - last < progress_every) return;
        last = taken_at;
        if (events) events(BridgeEvent{BridgeEvent::UploadProgress{name, base + stored, total}});
    }
    BridgeEventSink events;
    std::string name;
    std::uint64_t base;  // where this request's bytes start in the file
    // The size of the whole file, which for a chunk is more than the request's own length.
    std::uint64_t total;
    core::MonoTime last;
};

// How storing a body ended.
struct Stored {
    std::error_code io;         // a write to the file failed
    std::optional<NetError> net;  // reading from the client failed or timed out
    bool closed = false;        // the client closed before the end
    bool surplus = false;       // it sent more than it announced
    bool ok() const { return !io && !net && !closed && !surplus; }
};

// Streams `length` bytes of the body into `file` from offset `at`, 64 KiB a step, in bursts
// on the blocking pool that take the steps off the socket and write them one after the
// other; this thread only waits until the client has sent more. One thread moving both ends
// keeps the body off this thread without a hand-off per step.
asio::awaitable<Stored> store_body(Connection& conn, const BridgeRequest& req, BridgeShared& shared, const Fd& file,
                                   std::uint64_t at, std::uint64_t length, Progress progress,
                                   SpaceClaim* claim = nullptr) {
    Stored out;
    // Checked before the loop because `length - done` below is unsigned: with more head bytes than
    // announced it would wrap to a huge remainder.
    if (req.body_start.size() > length) {
        out.surplus = true;
        co_return out;
    }
    std::error_code ec;
    // The burst reads until the socket has nothing left, and in non-blocking mode that moment
    // returns at once instead of holding a pool thread.
    conn.socket.non_blocking(true, ec);
    // Shared with the work on the pool, which an aborted request does not wait for when it
    // had not started.
    auto step = std::make_shared<BodyStep>();
    auto on_stored = std::make_shared<OnStored>(std::move(progress));
    const int socket = conn.socket.native_handle();
    const int fd = file.get();
    const core::Clock* clock = shared.clock;
    // Later passes must find this empty, since a pass writes whatever is in it at offset `at`.
    std::string head_bytes = req.body_start;  // what came with the head goes first
    for (std::uint64_t stored = 0;;) {
        // The work holds raw descriptors and copies of the counters, not references into this
        // coroutine. `stored` is captured by value, so each burst works from the total as it was
        // when the burst was made.
        std::function<BodyBurst()> work = [step, on_stored, socket, fd, clock, at, stored, length,
                                           first = std::move(head_bytes)] {
            BodyBurst head;
            if (!first.empty()) {
                const auto taken_at = clock->now();
                // On a failed write `head.stored` is still 0, so none of the head's bytes are
                // counted as stored or taken off the claim.
                if ((head.io = pwrite_all(fd, first.data(), first.size(), at))) return head;
                head.stored = first.size();
                (*on_stored)(head.stored, taken_at);
            }
            // With at = 1000, length = 500, nothing stored yet and 100 head bytes, `done` is 100:
            // the burst writes from 1100 and may take 400 more. In later passes the head adds 0.
            const auto done = stored + head.stored;
            auto burst = store_burst(*step, socket, fd, at + done, length - done, done, *clock, *on_stored);
            // `store_burst` counts only what it moved itself, so the head's bytes are added to
            // give the loop one total.
            burst.stored += head.stored;
            return burst;
        };
        // A moved-from string has no promised content; clearing it makes sure the head is not
        // written a second time.
        head_bytes.clear();
        const auto burst = co_await on_blocking(shared, std::move(work));
        stored += burst.stored;
        // Done after each burst, so bytes already on the volume do not stay counted as owed while
        // its measured free space shrinks by them too.
        if (claim) claim->stored(burst.stored);
        if (burst.io) out.io = burst.io;
        else if (burst.net) out.net = NetError::io(burst.net);
        else if (burst.closed) out.closed = true;
        // Tested after the burst, so a zero-length body still makes one pass and then ends here.
        if (stored >= length || !out.ok()) break;
        if (!burst.drained) continue;  // the burst ended at its bound: straight on
        if (auto failed = co_await wait_for_body(conn, length - stored, step->capacity() / 2, body_gather,
                                                 conn.limits.body_read)) {
            out.net = std::move(failed);
            break;
        }
    }
    // Asked only once the body is complete. Bytes still waiting make the result a failure even
    // though the announced length is in the file.
    if (out.ok()) out.surplus = bytes_waiting(conn);  // more than it announced
    co_return out;
}

// Closes `file` on the blocking pool, first cutting it back to `cut_to` when given: closing
// the last handle of a large file that was aborted meanwhile frees its blocks.
asio::awaitable<std::error_code> close_on_blocking(BridgeShared& shared, Fd file,
                                                   std::optional<std::uint64_t> cut_to = std::nullopt) {
    // `release` hands the descriptor to the work, which closes it exactly once; `file` no longer
    // owns it when this coroutine's frame goes away.
    std::function<std::error_code()> close = [fd = file.release(), cut_to] {
        // The cut has to come before the close, while the descriptor is still valid.
        if (cut_to) (void)::ftruncate(fd, static_cast<off_t>(*cut_to));
        return ::close(fd) == 0 ? std::error_code() : sys_error(errno);
    };
    co_return co_await on_blocking(shared, std::move(close));
}

// Call it only when `ok()` is false: with no other flag set it falls through to the surplus text.
// A failed write is named before a network error, the same order in which `store_body` records
// them.
std::string failure_reason(const Stored& s, std::string_view closed_text) {
    if (s.io) return reason_of(s.io);
    if (s.net) return s.net->kind() == NetError::Kind::Io ? s.net->io_error().text : s.net->to_string();
    if (s.closed) return std::string(closed_text);
    return std::string(text::ran_past_length);
}

// The idle uploads taken out of the map (their files still to be removed).
std::vector<ChunkedUpload> sweep_idle(BridgeShared& shared) {
    // Entries leave the map under the lock and the caller removes their files afterwards, so no
    // disk work happens while the mutex is held. A chunk sent later for a swept id is answered as
    // unknown.
    std::vector<ChunkedUpload> swept;
    const auto now = shared.clock->now();
    std::lock_guard lock(shared.uploads_mutex);
    for (auto it = shared.uploads.begin(); it != shared.uploads.end();) {
        // An upload with a chunk running is kept however old its last activity is, because that
        // chunk still writes to the file.
        if (!it->second.in_flight && now - it->second.last_activity >= idle_limit) {
            swept.push_back(std::move(it->second));
            it = shared.uploads.erase(it);
        } else {
            ++it;
        }
    }
    return swept;
}

// Returns a copy, since another request may drop the entry from the list as soon as the lock is
// released.
std::optional<FinishedUpload> find_finished(BridgeShared& shared, const std::string& id) {
    std::lock_guard lock(shared.finished_mutex);
    for (const auto& f : shared.finished_uploads)
        if (f.id == id) return f;
    return std::nullopt;
}

void remember_finished(BridgeShared& shared, FinishedUpload f) {
    std::lock_guard lock(shared.finished_mutex);
    // New entries go to the back and the oldest leave at the front, so a repeated `finish` is
    // recognised only while its id is among the latest `max_finished_uploads`.
    shared.finished_uploads.push_back(std::move(f));
    while (shared.finished_uploads.size() > max_finished_uploads) shared.finished_uploads.pop_front();
}

auto log() { return core::log::get(log_target); }


}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // The bounds checks turn a cut-off escape into -1: "%4" at the end has hi = 4 but lo = -1
        // and fails. A whole "%41" gives 4 * 16 + 1 = 65, which is "A".
        const int hi = i + 1 < text.size() ? hex(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hex(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Checked on the finished string, because one character can be spread over several escapes:
    // "%C3%A9" is a single letter whose bytes mean nothing alone.
    if (!core::is_valid_utf8(out)) return std::nullopt;
    return out;
}

std::string human_size(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
    if (bytes < kib) return fmt::format("{} bytes", bytes);
    if (bytes < mib) return fmt::format("{} KB", bytes / kib);
    // The unit is chosen before rounding, so one byte less than a GiB prints as "1024.0 MB".
    if (bytes < gib) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / static_cast<double>(mib));
    return fmt::format("{:.2f} GB", static_cast<double>(bytes) / static_cast<double>(gib));
}

namespace {

// A `total` of 0 means the space was not measured, and callers then skip the limit. Otherwise the
// lower of the two figures wins, and a fresh measure that fails leaves the stored one in place.
SpaceInfo current_space(const BridgeShared& shared) {
    auto space = shared.space.get();
    if (space.total == 0) return space;
    const auto now = measure_space(shared.drop_dir);
    if (now.total != 0 && now.usable < space.usable) space.usable = now.usable;
    return space;
}

// Announced sizes can be anything up to UINT64_MAX when space is unmeasured. A wrapped sum would
// make the owed total look small and let too much in, so it stops at the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// What may still be sent beside the open uploads; the caller holds `uploads_mutex`.
std::uint64_t available_locked(const BridgeShared& shared, const SpaceInfo& space) {
    // With 1000 bytes usable, 100 owed by single uploads and a chunked one of 500 with 200
    // written, 400 are owed and 600 remain. The result is 0, not a wrapped number, when more is
    // owed than usable.
    std::uint64_t owed = shared.singles_owed;
    for (const auto& [id, u] : shared.uploads) owed = saturating_add(owed, u.written < u.size ? u.size - u.written : 0);
    return space.usable > owed ? space.usable - owed : 0;
}

std::string refusal(std::uint64_t available) {
    return fmt::format("not enough disk space on the computer — {} sendable", human_size(available));
}

}  // namespace

// Reserves nothing: nullopt only says the size fits at this moment, which is why `begin` checks
// again when it inserts its entry. The measuring is done before the lock is taken.
std::optional<std::string> check_space(BridgeShared& shared, std::uint64_t size) {
    const auto space = current_space(shared);
    if (space.total == 0) return std::nullopt;
    std::lock_guard lock(shared.uploads_mutex);
    const auto available = available_locked(shared, space);
    if (available >= size) return std::nullopt;
    return refusal(available);
}

std::expected<SpaceClaim, std::string> claim_space(BridgeShared& shared, std::uint64_t size) {
    const auto space = current_space(shared);
    if (space.total == 0) return SpaceClaim();  // unmeasured: nothing to count against
    std::lock_guard lock(shared.uploads_mutex);
    const auto available = available_locked(shared, space);
    if (available < size) return std::unexpected(refusal(available));
    // Still under the lock that covered the check. With 1000 bytes usable, a first claim of 600
    // raises the debt, and a second claim of 600 sees 400 and is refused.
    shared.singles_owed = saturating_add(shared.singles_owed, size);
    return SpaceClaim(shared, size);
}

// Emptying the source matters because its destructor still runs: without it the same bytes would
// be given back twice.
SpaceClaim::SpaceClaim(SpaceClaim&& other) noexcept
    : shared_(std::exchange(other.shared_, nullptr)), left_(std::exchange(other.left_, 0)) {}

// Gives back what was never stored: a claim of 1000 that ends after 600 stored bytes returns 400,
// and a completed one returns nothing.
SpaceClaim::~SpaceClaim() { stored(left_); }

void SpaceClaim::stored(std::uint64_t n) {
    // Must come before the lock: `claim_space` still holds that mutex when the temporary it moved
    // from is destroyed, and this return keeps the destructor from locking it again.
    if (!shared_ || n == 0) return;
    // Limits each release to what the claim still holds, so the destructor and the bursts together
    // never give back more than was claimed.
    n = std::min(n, left_);
    left_ -= n;
    std::lock_guard lock(shared_->uploads_mutex);
    shared_->singles_owed -= std::min(n, shared_->singles_owed);
}

// Ends what `chunk` began when it set `in_flight`. Without a count `written` stays as it was, so a
// failed chunk can be sent again at the same offset; an entry that is gone was aborted meanwhile.
void touch(BridgeShared& shared, const std::string& id, std::optional<std::uint64_t> written) {
    std::lock_guard lock(shared.uploads_mutex);
    auto it = shared.uploads.find(id);
    if (it == shared.uploads.end()) return;
    it->second.in_flight = false;
    it->second.last_activity = shared.clock->now();
    if (written) it->second.written = *written;
}

std::string new_id() {
    core::Uuid u;
    if (RAND_bytes(u.bytes.data(), static_cast<int>(u.bytes.size())) != 1) std::abort();  // no random source
    // The high half of byte 6 carries the version and the top two bits of byte 8 the variant: 0xFF
    // becomes 0x4F in the first and 0xBF in the second. The other bits stay random.
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
    return u.to_string();
}

asio::awaitable<IoResult> single(Connection& conn, const BridgeRequest& req, BridgeShared& shared) {
    const auto name = read_name(req);
    if (!name) co_return co_await respond::error(conn, 400, text::bad_name);
    const auto length = req.content_length();
    if (!length) co_return co_await respond::error(conn, 400, text::length_required);
    // Held in the coroutine's frame, so whatever way the request ends, bytes not yet stored go
    // back to the space others may use.
    auto claim = claim_space(shared, *length);
    if (!claim) co_return co_await respond::error(conn, 413, claim.error());

    shared.send(BridgeEvent{BridgeEvent::UploadStarted{*name, *length}});
    const auto id = new_id();
    const auto drop = shared.drop_dir;
    // Empty means that all has gone well so far. Each later step runs only while it is empty, and
    // one cleanup below serves every failure.
    std::string reason;
    std::string landed_name;
    {
        std::function<Staged()> create = [drop, id] { return create_staging(drop, id); };
        auto staged = co_await on_blocking(shared, std::move(create));
        if (staged.error) {
            reason = reason_of(staged.error);
        } else {
            const auto stored = co_await store_body(conn, req, shared, staged.file, 0, *length,
                                                    Progress(shared, *name, 0, *length), &*claim);
            // The file is closed before it is moved, so an error that only shows at close still
            // fails the upload and the file does not land.
            if (!stored.ok()) reason = failure_reason(stored, text::closed_mid_upload);
            else if (auto ec = co_await close_on_blocking(shared, std::move(staged.file))) reason = reason_of(ec);
        }
    }
    if (reason.empty()) {
        std::function<Landed()> move = [drop, id, n = *name, lock = shared.landing_lock] {
            return land(drop, id, n, lock);
        };
        auto landed = co_await on_blocking(shared, std::move(move));
        if (landed.error) reason = reason_of(landed.error);
        else landed_name = std::move(landed.name);
    }
    if (!reason.empty()) {
        std::function<bool()> remove = [drop, id] {
            remove_staging(drop, id);
            return true;
        };
        co_await on_blocking(shared, std::move(remove));
        shared.send(BridgeEvent{BridgeEvent::UploadFailed{*name, reason}});
        co_return co_await respond::error(conn, 400, text::upload_failed);
    }
    const auto path = (drop / landed_name).string();
    // Carries the name that was asked for together with the path where the file really is; the two
    // differ when the name was taken. The answer to the browser has the landed name.
    shared.send(BridgeEvent{BridgeEvent::FileReceived{*name, path, *length}});
    const auto body = landed_json(landed_name, *length);
    co_return co_await respond::json(conn, 200, body);
}

asio::awaitable<IoResult> begin(Connection& conn, const BridgeRequest& req, BridgeShared& shared) {
    const auto name = read_name(req);
    if (!name) co_return co_await respond::error(conn, 400, text::bad_name);
    const auto size_text = req.header("x-size");
    const auto size = size_text ? parse_u64(*size_text) : std::nullopt;
    if (!size) co_return co_await respond::error(conn, 400, text::bad_size);
    if (auto refused = check_space(shared, *size)) co_return co_await respond::error(conn, 413, *refused);

    const auto drop = shared.drop_dir;
    // The one place where idle uploads are swept, so they stay until someone begins another. Doing
    // it before the entry is added frees their places in the count against `max_open_uploads`.
    auto swept = sweep_idle(shared);
    for (const auto& u : swept) {
        std::function<bool()> remove = [drop, id = u.temp_path.filename().string()] {
            remove_staging(drop, id);
            return true;
        };
        co_await on_blocking(shared, std::move(remove));
        shared.send(BridgeEvent{BridgeEvent::UploadFailed{u.name, std::string(text::abandoned)}});
    }

    const auto id = new_id();
    std::function<Staged()> create = [drop, id] { return create_staging(drop, id); };
    auto staged = co_await on_blocking(shared, std::move(create));
    if (staged.error) {
        auto e = IoError::from(staged.error);
        e.text = "creating the staging file: " + reason_of(staged.error);
        // Returned as an error rather than answered: no response is written here, and the caller
        // gets the reason.
        co_return std::unexpected(NetError::io(std::move(e)));
    }
    // Nothing stays open between requests; each chunk opens the file again by its id.
    staged.file = Fd();

    bool full = false;
    std::optional<std::string> refused;
    // Measured before the lock, so that other uploads do not wait on a look at the volume.
    const auto space = current_space(shared);
    {
        std::lock_guard lock(shared.uploads_mutex);
        // Checked again with the entry's insertion: two begins at the same moment both
        // passed the first check, and only together they may not fit.
        const auto available = space.total == 0 ? UINT64_MAX : available_locked(shared, space);
        if (shared.uploads.size() >= max_open_uploads) {
            full = true;
        } else if (available < *size) {
            refused = refusal(available);
        } else {
            ChunkedUpload u;
            u.name = *name;
            u.temp_path = drop / std::string(staging_folder) / id;
            u.last_activity = shared.clock->now();
            u.size = *size;
            // From here the entry's unwritten bytes count as owed. The staging file was created
            // first, so an id found in the map already has its file.
            shared.uploads.emplace(id, std::move(u));
        }
    }
    // The refusal is carried out after the lock is released, and the staging file made for this id
    // is removed before the answer goes out.
    if (full || refused) {
        std::function<bool()> remove = [drop, id] {
            remove_staging(drop, id);
            return true;
        };
        co_await on_blocking(shared, std::move(remove));
        if (refused) co_return co_await respond::error(conn, 413, *refused);
        co_return co_await respond::error(conn, 503, text::too_many);
    }
    shared.send(BridgeEvent{BridgeEvent::UploadStarted{*name, *size}});
    const auto body = id_json(id);
    co_return co_await respond::json(conn, 200, body);
}

asio::awaitable<IoResult> chunk(Connection& conn, const BridgeRequest& req, BridgeShared& shared) {
    const auto id_header = req.header("x-id");
    if (!id_header) co_return co_await respond::error(conn, 400, text::missing_id);
    const std::string id(*id_header);
    const auto offset_text = req.header("x-offset");
    const auto offset = offset_text ? parse_u64(*offset_text) : std::nullopt;
    if (!offset) co_return co_await respond::error(conn, 400, text::bad_offset);
    const auto length = req.content_length();
    if (!length) co_return co_await respond::error(conn, 400, text::length_required);
    if (*length > max_chunk) co_return co_await respond::error(conn, 413, text::chunk_too_large);

    // The verdict is settled under the lock and answered after it, because sending a reply
    // suspends the coroutine and must not do so with the mutex held.
    enum class Verdict : std::uint8_t { Go, Unknown, Busy, Mismatch, PastSize } verdict = Verdict::Go;
    ChunkedUpload entry;
    {
        std::lock_guard lock(shared.uploads_mutex);
        auto it = shared.uploads.find(id);
        if (it == shared.uploads.end()) verdict = Verdict::Unknown;
        else if (it->second.in_flight) verdict = Verdict::Busy;
        else if (*offset != it->second.written) verdict = Verdict::Mismatch;
        else if (*length > it->second.size || *offset > it->second.size - *length) verdict = Verdict::PastSize;
        if (verdict == Verdict::Go) {
            // Stands in for the lock while the body is stored: another chunk or a `finish` is
            // answered as busy, and the idle sweep leaves the entry alone. `abort` does not look
            // at it.
            it->second.in_flight = true;
            it->second.last_activity = shared.clock->now();
        }
        // Copied so that the name and size stay usable after the lock is released, when an `abort`
        // may erase the entry.
        if (it != shared.uploads.end()) entry = it->second;
    }
    switch (verdict) {
        case Verdict::Unknown: co_return co_await respond::error(conn, 404, text::unknown);
        case Verdict::Busy: co_return co_await respond::error(conn, 409, text::chunk_busy);
        case Verdict::Mismatch: {
            const auto body = mismatch_json(text::offset_mismatch, entry.written);
            co_return co_await respond::json(conn, 409, body);
        }
        case Verdict::PastSize: co_return co_await respond::error(conn, 400, text::past_size);
        case Verdict::Go: break;
    }

    // The id from the header becomes part of a path only after it matched a key in the map, and
    // `begin` makes those keys with `new_id`.
    const auto drop = shared.drop_dir;
    std::function<Staged()> open = [drop, id] { return open_staged(drop, id); };
    auto staged = co_await on_blocking(shared, std::move(open));
    std::string reason;
    if (staged.error) {
        reason = reason_of(staged.error);
    } else {
        const auto stored = co_await store_body(conn, req, shared, staged.file, *offset, *length,
                                                Progress(shared, entry.name, *offset, entry.size));
        if (!stored.ok()) reason = failure_reason(stored, text::closed_mid_chunk);
    }
    if (!reason.empty()) {
        // Cuts the file back to where the chunk began, so its length agrees with the unchanged
        // `written`. A chunk at offset 8 MiB that broke off after 3 MiB leaves 8 MiB. There is
        // nothing to cut when opening the file failed.
        if (staged.file) (void)co_await close_on_blocking(shared, std::move(staged.file), *offset);
        touch(shared, id, std::nullopt);
        log()->debug("chunk failed: {} id={}", reason, id);
        co_return co_await respond::error(conn, 400, text::chunk_failed);
    }
    (void)co_await close_on_blocking(shared, std::move(staged.file));
    // Cannot overflow: the verdict above required offset plus length to stay within the declared
    // size.
    const auto written = *offset + *length;
    // Comes after the close, so `finish` cannot move the file while this request still has it open
    // for writing.
    touch(shared, id, written);
    const auto body = written_json(written);
    co_return co_await respond::json(conn, 200, body);
}

asio::awaitable<IoResult> finish(Connection& conn, const BridgeRequest& req, BridgeShared& shared) {
    const auto id_header = req.header("x-id");
    if (!id_header) co_return co_await respond::error(conn, 400, text::missing_id);
    const std::string id(*id_header);
    // Looked up first so that a browser which lost the answer can ask again: its entry has left
    // the map, yet it gets the same name and size.
    if (auto done = find_finished(shared, id)) {
        const auto body = landed_json(done->name, done->size);
        co_return co_await respond::json(conn, 200, body);
    }

    enum class Verdict : std::uint8_t { Go, Unknown, Busy, Incomplete } verdict = Verdict::Go;
    ChunkedUpload entry;
    {
        std::lock_guard lock(shared.uploads_mutex);
        auto it = shared.uploads.find(id);
        if (it == shared.uploads.end()) verdict = Verdict::Unknown;
        else if (it->second.in_flight) verdict = Verdict::Busy;
        else if (it->second.written != it->second.size) verdict = Verdict::Incomplete;
        if (it != shared.uploads.end()) entry = it->second;
        // Erasing it in the same locked step as the check means only one request can go on to move
        // the file, and no chunk can start on it.
        if (verdict == Verdict::Go) shared.uploads.erase(it);
    }
    switch (verdict) {
        case Verdict::Unknown: co_return co_await respond::error(conn, 404, text::unknown);
        case Verdict::Busy: co_return co_await respond::error(conn, 409, text::finish_busy);
        case Verdict::Incomplete: {
            const auto body = mismatch_json(text::incomplete, entry.written);
            co_return co_await respond::json(conn, 409, body);
        }
        case Verdict::Go: break;
    }

    const auto drop = shared.drop_dir;
    std::function<Landed()> move = [drop, id, n = entry.name, lock = shared.landing_lock] {
        return land(drop, id, n, lock);
    };
    auto landed = co_await on_blocking(shared, std::move(move));
    // The entry is already gone, so a failed move is final: the bytes are deleted and the upload
    // cannot be finished again.
    if (landed.error) {
        std::function<bool()> remove = [drop, id] {
            remove_staging(drop, id);
            return true;
        };
        co_await on_blocking(shared, std::move(remove));
        shared.send(BridgeEvent{BridgeEvent::UploadFailed{entry.name, reason_of(landed.error)}});
        co_return co_await respond::error(conn, 500, text::not_landed);
    }
    // Recorded before the answer is sent, so a retry after a lost connection finds it.
    remember_finished(shared, FinishedUpload{id, landed.name, entry.size});
    const auto path = (drop / landed.name).string();
    shared.send(BridgeEvent{BridgeEvent::FileReceived{entry.name, path, entry.size}});
    const auto body = landed_json(landed.name, entry.size);
    co_return co_await respond::json(conn, 200, body);
}

// Answers 200 with an empty object whether or not the id was known, so repeating it does no harm;
// the event goes out only when an entry was really removed.
asio::awaitable<IoResult> abort(Connection& conn, const BridgeRequest& req, BridgeShared& shared) {
    const auto id_header = req.header("x-id");
    if (!id_header) co_return co_await respond::error(conn, 400, text::missing_id);
    const std::string id(*id_header);
    std::optional<ChunkedUpload> taken;
    {
        std::lock_guard lock(shared.uploads_mutex);
        if (auto it = shared.uploads.find(id); it != shared.uploads.end()) {
            // Taken out even while a chunk is running. That chunk keeps writing through its open
            // handle, and its `touch` then finds no entry and does nothing.
            taken = std::move(it->second);
            shared.uploads.erase(it);
        }
    }
    if (taken) {
        const auto drop = shared.drop_dir;
        std::function<bool()> remove = [drop, id] {
            remove_staging(drop, id);
            return true;
        };
        co_await on_blocking(shared, std::move(remove));
        shared.send(BridgeEvent{BridgeEvent::UploadFailed{taken->name, std::string(text::cancelled)}});
    }
    const auto body = nlohmann::json::object();
    co_return co_await respond::json(conn, 200, body);
}

}  // namespace quillomare::net::web_bridge::upload

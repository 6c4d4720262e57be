#include "app/transfer/send.h"

#include "app/transfer/fs.h"
#include "app/transfer/sha256.h"
#include "app/transfer/walk.h"
#include "core/chunk_buffers.h"
#include "core/log.h"
#include "net/blocking.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace quillomare::app::transfer::send {

namespace p = qc::packet;

namespace {

auto log() { return qc::log::get("quillomare_app::transfer::send"); }

constexpr std::string_view changed_since_copied = "a file changed since it was copied — copy it again";
constexpr std::string_view changed_while_sent = "a file changed while it was being sent";

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

std::string Outcome::debug_text() const {
    switch (kind) {
        case Done: return "Done";
        case Rejected: return fmt::format("Rejected(\"{}\")", text);
        case Cancelled: return "Cancelled";
        case Failed: return fmt::format("Failed(\"{}\")", text);
    }
    return "Failed";
}

bool Window::on_ack(std::uint32_t n) {
    const std::uint32_t upto = n == UINT32_MAX ? n : n + 1;
    const std::uint32_t now = std::min(sent_, std::max(acked_, upto));
    if (now == acked_) return false;
    for (std::uint32_t i = acked_; i < now; ++i) {
        bytes_acked_ += lengths_.front();
        lengths_.pop_front();
    }
    acked_ = now;
    return true;
}

// ------------------------------------------------------------------ chunk source

struct ChunkSource::Files {
    std::vector<std::pair<std::filesystem::path, std::uint64_t>> list;
    std::size_t index = 0;
    fs::Fd fd;
    std::uint64_t remaining = 0;
};

ChunkSource::ChunkSource(std::shared_ptr<const std::vector<std::uint8_t>> bytes) : bytes_(std::move(bytes)) {}
ChunkSource::ChunkSource(std::vector<std::pair<std::filesystem::path, std::uint64_t>> files)
    : files_(std::make_unique<Files>()) {
    files_->list = std::move(files);
}
ChunkSource::ChunkSource(ChunkSource&&) noexcept = default;
ChunkSource& ChunkSource::operator=(ChunkSource&&) noexcept = default;
ChunkSource::~ChunkSource() = default;

std::expected<std::optional<std::vector<std::uint8_t>>, std::string> ChunkSource::next() {
    using Chunk = std::optional<std::vector<std::uint8_t>>;
    if (!files_) {
        if (!bytes_ || offset_ >= bytes_->size()) return Chunk{};
        const std::size_t n = std::min(chunk_size, bytes_->size() - offset_);
        auto out = qc::chunk_buffers::take();
        out.assign(bytes_->begin() + static_cast<std::ptrdiff_t>(offset_),
                   bytes_->begin() + static_cast<std::ptrdiff_t>(offset_ + n));
        offset_ += n;
        return Chunk(std::move(out));
    }
    auto& f = *files_;
    for (;;) {
        if (!f.fd) {
            if (f.index >= f.list.size()) return Chunk{};
            const auto& [path, size] = f.list[f.index];
            // Never through a link, and never a FIFO or device: the path may have been
            // swapped since the list was made.
            int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return std::unexpected(fmt::format("cannot open {}: {}", path.string(), errno_text(errno)));
            fs::Fd held(fd);
            struct stat st {};
            if (::fstat(fd, &st) != 0) return std::unexpected(errno_text(errno));
            if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("cannot open {}: not a regular file", path.string()));
            if (static_cast<std::uint64_t>(st.st_size) != size) return std::unexpected(std::string(changed_since_copied));
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            f.fd = std::move(held);
            f.remaining = size;
        }
        if (f.remaining > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, f.remaining));
            // A kept buffer already has the chunk's size: read over its stale bytes, nothing
            // cleared first.
            auto out = qc::chunk_buffers::take();
            out.resize(want);
            std::size_t got = 0;
            while (got < want) {
                ssize_t r = ::read(f.fd.get(), out.data() + got, want - got);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) return std::unexpected(std::string(changed_while_sent));
                got += static_cast<std::size_t>(r);
            }
            f.remaining -= want;
            return Chunk(std::move(out));
        }
        // The listed size is used up: the file must end here.
        std::uint8_t extra = 0;
        ssize_t r;
        do r = ::read(f.fd.get(), &extra, 1);
        while (r < 0 && errno == EINTR);
        if (r < 0) return std::unexpected(errno_text(errno));
        if (r > 0) return std::unexpected(std::string(changed_since_copied));
        f.fd = fs::Fd();
        ++f.index;
    }
}

// ------------------------------------------------------------------ the task

namespace {

struct Prepared {
    p::TransferOffer offer;
    ChunkSource source;
};

asio::awaitable<std::expected<Prepared, std::string>> prepare(Job& job, const Params& params) {
    if (auto* b = std::get_if<BytesJob>(&job)) {
        const std::uint64_t total = b->data ? b->data->size() : 0;
        co_return Prepared{p::TransferOffer{params.id, b->kind, total, b->hash, b->age_ms}, ChunkSource(b->data)};
    }
    if (auto* f = std::get_if<FilesJob>(&job)) {
        qc::transfer_kind::PulledFiles kind{f->clip_seq, {}, {}, {}};
        co_return Prepared{p::TransferOffer{params.id, kind, f->total_bytes, 0, std::nullopt},
                           ChunkSource(std::move(f->files))};
    }
    auto& paths = std::get<PathsJob>(job).paths;
    std::expected<walk::WalkedSelection, std::string> walked;
    try {
        auto walk_paths = [&paths] { return walk::walk_selection(paths, walk::transfer_limits); };
        walked = co_await net::blocking::run(params.blocking, walk_paths);
    } catch (const std::exception& e) {
        co_return std::unexpected(fmt::format("selection walk failed: {}", e.what()));
    }
    if (!walked) co_return std::unexpected(walked.error());
    qc::transfer_kind::DragFiles kind{walked->names, walked->sizes, walked->dirs};
    co_return Prepared{p::TransferOffer{params.id, std::move(kind), walked->total_bytes, 0, std::nullopt},
                       ChunkSource(std::move(walked->files))};
}

Outcome failed(std::string text) { return Outcome{Outcome::Failed, std::move(text)}; }

// Chunks are read and hashed on the pool up to this many ahead of the sends.
constexpr std::size_t read_ahead = 2 * window_chunks;

// The read-ahead, shared between the task and its read job on the pool, so that a read still
// running when the task ends has what it needs. Each chunk is handed over as soon as it is
// read: an ack finds the next chunk waiting, and the task itself only queues packets and
// counts acks.
struct Reader {
    explicit Reader(ChunkSource s) : source(std::move(s)) {}
    ChunkSource source;  // the read job's
    Sha256 sha;          // the read job's; read by the task once the data has ended
    std::mutex mutex;    // guards what follows
    std::deque<std::vector<std::uint8_t>> chunks;
    bool running = false;  // a read job is on the pool
    bool end = false;
    std::optional<std::string> error;
    bool wanted = false;  // the task waits for a chunk: the job tells it when one comes
    bool stop = false;    // the task has ended
};

// The read job: reads until `read_ahead` chunks wait, the data ends or a read fails. It
// tells the task through `wake`, a sender of the task's control queue that it drops when
// it returns.
void read_chunks(const std::shared_ptr<Reader>& r, net::queue::Sender<Control>& wake) {
    for (;;) {
        {
            std::lock_guard lock(r->mutex);
            if (r->stop || r->chunks.size() >= read_ahead) {
                r->running = false;
                return;
            }
        }
        std::expected<std::optional<std::vector<std::uint8_t>>, std::string> chunk;
        try {
            chunk = r->source.next();
            if (chunk && *chunk) r->sha.update(**chunk);
        } catch (const std::exception&) {
            chunk = std::unexpected(std::string("background task failed"));
        }
        const bool last = !chunk || !*chunk;
        bool tell = false;
        {
            std::lock_guard lock(r->mutex);
            if (!chunk)
                r->error = std::move(chunk.error());
            else if (!*chunk)
                r->end = true;
            else
                r->chunks.push_back(std::move(**chunk));
            if (last) r->running = false;
            tell = std::exchange(r->wanted, false);
        }
        if (tell) wake.try_send(Control{Control::Read});
        if (last) return;
    }
}

Outcome session_closed() { return failed("session closed"); }

asio::awaitable<Outcome> stream(Job& job, net::session::PacketSender& queue,
                                net::queue::Receiver<Control>& control, const Params& params,
                                const Reporter& reporter) {
    auto prepared = co_await prepare(job, params);
    if (!prepared) co_return failed(prepared.error());
    const std::uint64_t total = prepared->offer.total_bytes;
    qc::Packet offer = std::move(prepared->offer);
    if (!co_await queue.send(std::move(offer))) co_return session_closed();

    // The answer to the offer; an early acknowledgement only restarts the wait.
    for (;;) {
        std::optional<Control> taken;
        const auto deadline = std::chrono::steady_clock::now() + params.timing.offer_wait;
        const auto got = co_await control.receive_until(deadline, taken);
        if (got == net::queue::ReceiveResult::Empty) co_return failed("offer timed out");
        if (got == net::queue::ReceiveResult::Closed) co_return Outcome{Outcome::Cancelled, {}};
        auto& c = *taken;
        if (c.kind == Control::Accept) break;
        if (c.kind == Control::Reject) co_return Outcome{Outcome::Rejected, std::move(c.reason)};
        if (c.kind == Control::Cancel) co_return Outcome{Outcome::Cancelled, {}};
    }

    Window window;
    auto reader = std::make_shared<Reader>(std::move(prepared->source));
    struct StopReading {
        Reader& r;
        ~StopReading() {
            std::lock_guard lock(r.mutex);
            r.stop = true;
        }
    } stop_reading{*reader};
    auto last_progress = params.clock->now();
    for (;;) {
        std::optional<std::vector<std::uint8_t>> data;
        std::optional<std::string> error;
        bool end = false, start_reading = false;
        {
            std::lock_guard lock(reader->mutex);
            if (reader->error) error = reader->error;
            if (window.can_send() && !reader->chunks.empty()) {
                data = std::move(reader->chunks.front());
                reader->chunks.pop_front();
            }
            end = reader->end && reader->chunks.empty();
            if (!data && !end && window.can_send()) reader->wanted = true;
            // Refilled once a window has gone out, so each job reads a window or more.
            if (!reader->running && !reader->end && !reader->error && reader->chunks.size() <= read_ahead - window_chunks)
                start_reading = reader->running = true;
        }
        if (error) co_return failed(std::move(*error));
        if (start_reading)
            net::blocking::detach(params.blocking,
                                  [reader, wake = control.make_sender()]() mutable { read_chunks(reader, wake); });
        if (data) {
            window.on_sent(static_cast<std::uint32_t>(data->size()));
            const std::uint32_t seq = window.sent() - 1;
            qc::Packet packet = p::TransferChunk{params.id, seq, std::move(*data)};
            if (!co_await queue.send(std::move(packet))) co_return session_closed();
            continue;
        }
        if (end && window.all_acked()) break;
        std::optional<Control> taken;
        const auto deadline = std::chrono::steady_clock::now() + params.timing.ack_wait;
        const auto got = co_await control.receive_until(deadline, taken);
        if (got == net::queue::ReceiveResult::Empty) co_return failed("peer stopped acking");
        if (got == net::queue::ReceiveResult::Closed) co_return Outcome{Outcome::Cancelled, {}};
        auto& c = *taken;
        switch (c.kind) {
            case Control::Accept: break;
            case Control::Read: break;  // a chunk is waiting, or the data ended
            case Control::Reject: co_return Outcome{Outcome::Rejected, std::move(c.reason)};
            case Control::Cancel: co_return Outcome{Outcome::Cancelled, {}};
            case Control::Ack: {
                window.on_ack(c.seq);
                const auto now = params.clock->now();
                if (now - last_progress >= params.timing.progress_every) {
                    last_progress = now;
                    if (reporter.progress) reporter.progress(window.bytes_acked(), total);
                }
                break;
            }
        }
    }
    const auto digest = reader->sha.digest();
    qc::Packet done = p::TransferDone{params.id, std::vector<std::uint8_t>(digest.begin(), digest.end())};
    if (!co_await queue.send(std::move(done))) co_return session_closed();
    co_return Outcome{Outcome::Done, {}};
}

}  // namespace

asio::awaitable<Outcome> run_outgoing(Job job, net::session::PacketSender queue, net::queue::Receiver<Control> control,
                                      Params params, Reporter reporter) {
    Outcome outcome = co_await stream(job, queue, control, params, reporter);
    control.close();  // the core's later messages fail: the task is done
    if (outcome.kind == Outcome::Cancelled || outcome.kind == Outcome::Failed) {
        const std::string reason = outcome.kind == Outcome::Cancelled ? "cancelled by the sender" : outcome.text;
        qc::Packet cancel = p::TransferCancel{params.id, reason, params.cancel1 ? std::optional(true) : std::nullopt};
        queue.try_send(cancel);
    }
    log()->info("outgoing transfer finished peer={} id={} result={}", params.peer.to_string(), params.id,
                outcome.debug_text());
    if (reporter.finished) co_await reporter.finished(outcome);
    co_return outcome;
}

}  // namespace quillomare::app::transfer::send

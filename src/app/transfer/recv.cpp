#include "app/transfer/recv.h"

#include "app/transfer/sha256.h"
#include "core/chunk_buffers.h"
#include "core/log.h"
#include "core/protocol/packet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

namespace quillomare::app::transfer::recv {

namespace p = qc::packet;

namespace {
auto log() { return qc::log::get("quillomare_app::transfer::recv"); }

std::string disk_error(std::string_view what, const std::error_code& ec) {
    return fmt::format("{}: {}", what, fs::error_text(ec));
}
std::string disk_error(std::string_view what, int e) { return fmt::format("{}: {}", what, std::strerror(e)); }

// memcmp of the run against itself shifted by one byte: libc's vector code, also in Debug
// builds, where a byte loop takes seconds per GiB.
bool only_zeros(std::span<const std::uint8_t> bytes) {
    return bytes.empty() || (bytes[0] == 0 && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}
}  // namespace

std::string spool_name(const qc::Uuid& sender, std::uint64_t id, std::uint64_t counter) {
    return fmt::format("{}-{}-{}", sender.to_string().substr(0, 8), id, counter);
}

std::expected<SpoolWriter, std::string> SpoolWriter::create(const std::filesystem::path& drop_folder,
                                                            const std::string& name, std::vector<std::uint64_t> sizes) {
    auto drop = fs::open_dir(drop_folder);
    if (!drop) return std::unexpected(disk_error("cannot create the receive folder", drop.error()));
    const std::vector<std::string> partial_part{".partial"};
    auto partial = fs::make_dirs_beneath(drop->get(), partial_part, 0700);
    if (!partial) return std::unexpected(disk_error("cannot create the receive folder", partial.error()));
    // A folder of this name can only be a leftover of an earlier run: it goes first, so the
    // transfer starts from an empty folder of its own.
    if (::mkdirat(partial->get(), name.c_str(), 0700) != 0) {
        if (errno != EEXIST) return std::unexpected(disk_error("cannot create the receive folder", errno));
        fs::remove_tree(partial->get(), name);
        if (::mkdirat(partial->get(), name.c_str(), 0700) != 0)
            return std::unexpected(disk_error("cannot create the receive folder", errno));
    }
    const std::vector<std::string> parts{name};
    auto dir = fs::make_dirs_beneath(partial->get(), parts, 0700);
    if (!dir) return std::unexpected(disk_error("cannot create the receive folder", dir.error()));
    SpoolWriter w;
    w.path_ = drop_folder / ".partial" / name;
    w.dir_ = std::move(*dir);
    w.sizes_ = std::move(sizes);
    return w;
}

std::expected<void, std::string> SpoolWriter::open_next() {
    auto file = fs::create_excl(dir_.get(), std::to_string(next_));
    if (!file) return std::unexpected(disk_error("cannot create a received file", file.error()));
    created_.push_back(path_ / std::to_string(next_));
    file_left_ = sizes_[next_];
    ++next_;
    file_ = std::move(*file);
    return {};
}

std::expected<void, std::string> SpoolWriter::write(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        if (!file_) {
            if (next_ >= sizes_.size()) return std::unexpected(std::string("more bytes than offered"));
            if (auto r = open_next(); !r) return r;
            if (file_left_ == 0) {
                file_ = fs::Fd();
                continue;
            }
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(file_left_, data.size()));
        const auto piece = data.first(n);
        if (only_zeros(piece)) {
            // A run of zeros is skipped over: a sparse file lands sparse.
            if (::lseek(file_.get(), static_cast<off_t>(n), SEEK_CUR) < 0)
                return std::unexpected(disk_error("cannot write a received file", errno));
            hole_at_end_ = true;
        } else {
            std::size_t done = 0;
            while (done < n) {
                ssize_t w = ::write(file_.get(), piece.data() + done, n - done);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return std::unexpected(disk_error("cannot write a received file", errno));
                done += static_cast<std::size_t>(w);
            }
            hole_at_end_ = false;
        }
        data = data.subspan(n);
        file_left_ -= n;
        if (file_left_ == 0) {
            if (hole_at_end_) {
                const off_t end = ::lseek(file_.get(), 0, SEEK_CUR);
                if (end < 0 || ::ftruncate(file_.get(), end) != 0)
                    return std::unexpected(disk_error("cannot flush a received file", errno));
            }
            hole_at_end_ = false;
            file_ = fs::Fd();  // complete: written through to the file system
        }
    }
    return {};
}

std::expected<void, std::string> SpoolWriter::finish(std::span<const std::uint8_t> sha256,
                                                    const std::array<std::uint8_t, 32>& digest) {
    if (file_) return std::unexpected(std::string("stream ended mid-file"));
    if (sha256.size() != digest.size() || !std::equal(digest.begin(), digest.end(), sha256.begin()))
        return std::unexpected(std::string("the received bytes fail the integrity check (SHA-256 mismatch)"));
    while (next_ < sizes_.size()) {
        if (sizes_[next_] != 0) return std::unexpected(std::string("stream ended early"));
        if (auto r = open_next(); !r) return r;
        file_ = fs::Fd();
    }
    return {};
}

std::expected<std::vector<LandedItem>, std::string> SpoolWriter::build_tree(const std::vector<std::string>& names,
                                                                            const std::vector<std::string>& dirs) {
    return walk::build_received_tree(path_, names, created_, dirs);
}

// ------------------------------------------------------------------ the task

namespace {

// Written chunks are acknowledged in groups of at most this many, and whenever no further
// chunk is waiting.
constexpr std::uint32_t ack_every = 4;
// How long a task that has caught up waits for the rest of a group before it writes what
// came and acknowledges fewer than `ack_every`. On a link slower than the disk every chunk
// finds the task caught up: an ack and a wake-up of the pool per chunk would cost both
// computers a packet and a few thread switches per 48 KiB. Four chunks come in 1.6 ms at
// 1 Gbit/s; the sender's window of 16 stays open meanwhile.
constexpr std::chrono::milliseconds ack_gather{2};
// Hashing runs beside the writes. A chunk is acknowledged only while the hashing is at most
// this many chunks behind it, so chunks waiting to be hashed never pile up in memory.
constexpr std::uint32_t hash_lag = 16;

// The running SHA-256 of the stream, fed on a strand of its own: hashing a chunk never
// stands between writing it and acknowledging it.
struct Hashing {
    explicit Hashing(const asio::any_io_executor& pool) : strand(asio::make_strand(pool)) {}
    asio::strand<asio::any_io_executor> strand;
    Sha256 sha;                            // on the strand, or by the task once the strand is idle
    std::atomic<std::uint32_t> hashed{0};  // chunks fed so far
    std::atomic<bool> stop{false};         // the task is ending: hash nothing more
};

void hash_later(const std::shared_ptr<Hashing>& h, std::shared_ptr<const std::vector<std::uint8_t>> data) {
    asio::post(h->strand, [h, data = std::move(data)] {
        if (!h->stop.load(std::memory_order_relaxed)) h->sha.update(*data);
        h->hashed.fetch_add(1, std::memory_order_release);
    });
}

// Resumes once every chunk handed to the hashing so far has been hashed.
asio::awaitable<void> hashing_caught_up(Hashing& h) { co_await asio::post(h.strand, asio::use_awaitable); }

// Acknowledges every chunk written so far (when any is not yet), waiting for room; false
// once the session's queue is closed.
asio::awaitable<bool> acknowledge(net::session::PacketSender& queue, Hashing& h, std::uint64_t id, std::uint32_t written,
                                  std::uint32_t& acked) {
    if (written == acked) co_return true;
    if (written - h.hashed.load(std::memory_order_acquire) > hash_lag) co_await hashing_caught_up(h);
    qc::Packet packet = p::TransferAck{id, written - 1};
    if (!co_await queue.send(std::move(packet))) co_return false;
    acked = written;
    co_return true;
}

struct Cancelled {};
using Step = std::variant<std::vector<LandedItem>, std::string, Cancelled>;

// Said, not silent: the core may still count the transfer as running.
Step lost() { return Step(std::string(connection_lost)); }

// Runs on a strand of the blocking pool, where it writes: a chunk that the core passes
// reaches the file without a trip back to the core's thread, and its ack goes straight to
// the session.
asio::awaitable<Step> receive(net::queue::Receiver<StreamMessage>& rx, net::session::PacketSender& queue,
                              std::atomic<std::uint64_t>& queued, IncomingParams& params,
                              std::optional<SpoolWriter>& writer, const std::shared_ptr<Hashing>& hashing) {
    try {
        auto made = SpoolWriter::create(params.drop_folder, params.spool_name, params.sizes);
        if (!made) co_return Step(made.error());
        writer.emplace(std::move(*made));
    } catch (const std::exception& e) {
        co_return Step(fmt::format("cannot create the receive folder: {}", e.what()));
    }

    std::uint32_t written = 0, acked = 0;
    // Written chunks not yet handed to the hashing: they go once acknowledged, so the ack
    // never waits for their hash.
    std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> unhashed;
    auto hand_to_hashing = [&] {
        if (unhashed.empty()) return;
        const auto first = static_cast<std::uint32_t>(written - unhashed.size());
        // Hashed here when the strand has hashed every earlier chunk and no backlog waits, so
        // a slow link costs no wake-up of another thread per chunk; otherwise beside the
        // writes. The strand's handlers are done with `sha` once they have counted themselves
        // (release), which this load sees (acquire).
        const bool here = hashing->hashed.load(std::memory_order_acquire) == first && rx.size() < ack_every;
        for (auto& data : unhashed) {
            if (here) {
                hashing->sha.update(*data);
                hashing->hashed.fetch_add(1, std::memory_order_release);
            } else {
                hash_later(hashing, std::move(data));
            }
        }
        unhashed.clear();
    };
    auto ack_and_hash = [&]() -> asio::awaitable<bool> {
        const bool sent = co_await acknowledge(queue, *hashing, params.id, written, acked);
        hand_to_hashing();
        co_return sent;
    };
    for (;;) {
        std::optional<StreamMessage> next = rx.try_receive();
        // Caught up. The waits below end once a whole group of `ack_every` chunks is queued
        // (or at `ack_gather`): on a link slower than the disk the core's hand-off of each
        // chunk then wakes nobody, and the pool runs once per group.
        if (!next && written != acked && written - acked < ack_every) {
            const auto got = co_await rx.receive_batch_until(ack_every - (written - acked),
                                                             std::chrono::steady_clock::now() + ack_gather, next);
            if (got == net::queue::ReceiveResult::Closed) co_return Step(Cancelled{});
        }
        if (!next) {
            // What is written is acknowledged before waiting for more.
            if (written != acked) {
                if (!co_await ack_and_hash()) co_return lost();
                continue;
            }
            const auto got =
                co_await rx.receive_batch_until(ack_every, std::chrono::steady_clock::now() + ack_gather, next);
            if (got == net::queue::ReceiveResult::Closed) co_return Step(Cancelled{});
            // No time limit here: the core's housekeeping ends a transfer that stalls.
            if (!next) next = co_await rx.receive();
            if (!next) co_return Step(Cancelled{});
        }
        if (auto* chunk = std::get_if<StreamMessage::Chunk>(&next->message)) {
            // Back to the kept buffers once both the hash and the file are done with it.
            std::shared_ptr<const std::vector<std::uint8_t>> data = std::shared_ptr<std::vector<std::uint8_t>>(
                new std::vector<std::uint8_t>(std::move(chunk->data)), [](std::vector<std::uint8_t>* bytes) {
                    qc::chunk_buffers::give(std::move(*bytes));
                    delete bytes;
                });
            std::expected<void, std::string> wrote;
            try {
                wrote = writer->write(*data);
            } catch (const std::exception& e) {
                wrote = std::unexpected(fmt::format("cannot write a received file: {}", e.what()));
            }
            if (!wrote) co_return Step(wrote.error());
            queued.fetch_sub(data->size());
            ++written;
            unhashed.push_back(std::move(data));
            if (written - acked >= ack_every && !co_await ack_and_hash()) co_return lost();
            continue;
        }
        auto& end = std::get<StreamMessage::End>(next->message);
        if (!co_await ack_and_hash()) co_return lost();
        co_await hashing_caught_up(*hashing);
        try {
            if (auto r = writer->finish(end.sha256, hashing->sha.digest()); !r) co_return Step(r.error());
            auto built = writer->build_tree(params.names, params.dirs);
            if (!built) co_return Step(built.error());
            co_return Step(std::move(*built));
        } catch (const std::exception& e) {
            co_return Step(fmt::format("materialize task failed: {}", e.what()));
        }
    }
}

// The whole of a transfer on the pool: receiving, then on failure or cancel the removal of
// the spool folder, after the open file is closed.
asio::awaitable<Step> receive_and_clean_up(net::queue::Receiver<StreamMessage> rx, net::session::PacketSender queue,
                                           std::shared_ptr<std::atomic<std::uint64_t>> queued, IncomingParams& params) {
    auto hashing = std::make_shared<Hashing>(params.blocking);
    std::optional<SpoolWriter> writer;
    Step step = co_await receive(rx, queue, *queued, params, writer, hashing);
    rx.close();
    hashing->stop = true;
    if (std::holds_alternative<std::vector<LandedItem>>(step)) co_return step;
    writer.reset();
    const auto spool = params.drop_folder / ".partial" / params.spool_name;
    try {
        fs::remove_tree(spool);
    } catch (const std::exception& e) {
        log()->warn("spool folder could not be removed folder={} err={}", spool.string(), e.what());
    }
    co_return step;
}

}  // namespace

asio::awaitable<void> run_incoming(net::queue::Receiver<StreamMessage> rx, net::session::PacketSender queue,
                                   std::shared_ptr<std::atomic<std::uint64_t>> queued, IncomingParams params,
                                   IncomingReporter reporter) {
    Step step = co_await asio::co_spawn(asio::make_strand(params.blocking),
                                        receive_and_clean_up(std::move(rx), std::move(queue), std::move(queued), params),
                                        asio::use_awaitable);
    const auto spool = params.drop_folder / ".partial" / params.spool_name;
    if (auto* items = std::get_if<std::vector<LandedItem>>(&step)) {
        if (reporter.finished) co_await reporter.finished(IncomingResult(std::move(*items)), spool);
        co_return;
    }
    if (auto* text = std::get_if<std::string>(&step)) {
        log()->info("incoming transfer failed peer={} id={} reason={}", params.peer.to_string(), params.id, *text);
        if (reporter.finished) co_await reporter.finished(IncomingResult(std::move(*text)), spool);
    }
}

}  // namespace quillomare::app::transfer::recv

#include "app/transfer/recv.h"

#include "core/log.h"
#include "core/protocol/packet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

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
    sha_.update(data);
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

std::expected<void, std::string> SpoolWriter::finish(std::span<const std::uint8_t> sha256) {
    if (file_) return std::unexpected(std::string("stream ended mid-file"));
    const auto digest = sha_.digest();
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

// At most this many waiting chunks are written per trip to the pool.
constexpr std::size_t write_batch = 16;

struct Cancelled {};
using Step = std::variant<std::vector<LandedItem>, std::string, Cancelled>;

asio::awaitable<Step> receive(Mailbox<StreamMessage>& rx, net::session::PacketSender& queue,
                              std::atomic<std::uint64_t>& queued, IncomingParams& params,
                              std::optional<SpoolWriter>& writer) {
    std::expected<SpoolWriter, std::string> made;
    try {
        made = co_await on_pool(params.blocking, [&params] {
            return SpoolWriter::create(params.drop_folder, params.spool_name, params.sizes);
        });
    } catch (const std::exception& e) {
        co_return Step(fmt::format("cannot create the receive folder: {}", e.what()));
    }
    if (!made) co_return Step(made.error());
    writer.emplace(std::move(*made));

    std::uint32_t ack = 0;
    std::optional<StreamMessage> next;
    for (;;) {
        if (!next) {
            // No time limit here: the core's housekeeping ends a transfer that stalls.
            auto taken = co_await rx.take(std::chrono::hours(24));
            if (!std::holds_alternative<StreamMessage>(taken)) co_return Step(Cancelled{});
            next = std::move(std::get<StreamMessage>(taken));
        }
        if (std::holds_alternative<StreamMessage::Chunk>(next->message)) {
            // The chunks that are waiting go to disk in one trip to the pool and are
            // acknowledged by one ack for the last of them (acks are cumulative).
            std::vector<StreamMessage::Chunk> batch;
            batch.push_back(std::move(std::get<StreamMessage::Chunk>(next->message)));
            next.reset();
            while (batch.size() < write_batch) {
                auto more = rx.try_take();
                if (!more) break;
                if (!std::holds_alternative<StreamMessage::Chunk>(more->message)) {
                    next = std::move(more);
                    break;
                }
                batch.push_back(std::move(std::get<StreamMessage::Chunk>(more->message)));
            }
            std::expected<void, std::string> wrote;
            try {
                wrote = co_await on_pool(params.blocking, [&writer, &batch]() -> std::expected<void, std::string> {
                    for (const auto& chunk : batch)
                        if (auto r = writer->write(chunk.data); !r) return r;
                    return {};
                });
            } catch (const std::exception& e) {
                co_return Step(fmt::format("cannot write a received file: {}", e.what()));
            }
            if (!wrote) co_return Step(wrote.error());
            std::uint64_t bytes = 0;
            for (const auto& chunk : batch) bytes += chunk.data.size();
            queued.fetch_sub(bytes);
            ack += static_cast<std::uint32_t>(batch.size());
            qc::Packet packet = p::TransferAck{params.id, ack - 1};
            if (!co_await queue.send(std::move(packet))) co_return Step(Cancelled{});
            continue;
        }
        auto& msg = next->message;
        auto& end = std::get<StreamMessage::End>(msg);
        std::expected<std::vector<LandedItem>, std::string> built;
        try {
            built = co_await on_pool(params.blocking, [&writer, &end, &params]()
                                                          -> std::expected<std::vector<LandedItem>, std::string> {
                if (auto r = writer->finish(end.sha256); !r) return std::unexpected(r.error());
                return writer->build_tree(params.names, params.dirs);
            });
        } catch (const std::exception& e) {
            co_return Step(fmt::format("materialize task failed: {}", e.what()));
        }
        if (!built) co_return Step(built.error());
        co_return Step(std::move(*built));
    }
}

}  // namespace

asio::awaitable<void> run_incoming(std::shared_ptr<Mailbox<StreamMessage>> rx, net::session::PacketSender queue,
                                   std::shared_ptr<std::atomic<std::uint64_t>> queued, IncomingParams params,
                                   IncomingReporter reporter) {
    std::optional<SpoolWriter> writer;
    Step step = co_await receive(*rx, queue, *queued, params, writer);
    rx->reader_gone();
    const auto spool = params.drop_folder / ".partial" / params.spool_name;
    if (auto* items = std::get_if<std::vector<LandedItem>>(&step)) {
        if (reporter.finished) co_await reporter.finished(IncomingResult(std::move(*items)), spool);
        co_return;
    }
    writer.reset();  // closes the open file before the folder goes
    try {
        co_await on_pool(params.blocking, [&spool] { return fs::remove_tree(spool); });
    } catch (const std::exception& e) {
        log()->warn("spool folder could not be removed folder={} err={}", spool.string(), e.what());
    }
    if (auto* text = std::get_if<std::string>(&step)) {
        log()->info("incoming transfer failed peer={} id={} reason={}", params.peer.to_string(), params.id, *text);
        if (reporter.finished) co_await reporter.finished(IncomingResult(std::move(*text)), spool);
    }
}

}  // namespace quillomare::app::transfer::recv

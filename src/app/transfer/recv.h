#pragma once
// The receiving side of a file transfer: one task per accepted offer writes the chunks the
// core passes it into a spool folder under the drop folder's ".partial", acknowledging
// each chunk once it is written, checks the SHA-256 at the end and builds the manifest's
// folder tree there. It never writes into the drop folder itself; a failed or cancelled
// transfer leaves nothing behind.

#include "app/transfer/fs.h"
#include "app/transfer/walk.h"
#include "core/uuid.h"
#include "net/queue.h"
#include "net/session.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillomare::app::transfer::recv {

namespace qc = quillomare::core;

// What the core passes a receiving task.
struct StreamMessage {
    struct Chunk {
        std::vector<std::uint8_t> data;
    };
    struct End {
        std::vector<std::uint8_t> sha256;
    };
    std::variant<Chunk, End> message;
};

// The spool folder's name: the first 8 characters of the sender's UUID, the transfer id
// and a process-wide counter.
std::string spool_name(const qc::Uuid& sender, std::uint64_t id, std::uint64_t counter);

// Writes one transfer's byte stream across the manifest's files, in a spool folder of its
// own. Blocking; every file is created beneath the folder's descriptor, exclusively and
// without following links.
class SpoolWriter {
public:
    static std::expected<SpoolWriter, std::string> create(const std::filesystem::path& drop_folder,
                                                          const std::string& name, std::vector<std::uint64_t> sizes);
    SpoolWriter() = default;  // empty; only `create` makes a usable one
    SpoolWriter(SpoolWriter&&) noexcept = default;
    SpoolWriter& operator=(SpoolWriter&&) noexcept = default;

    // Writes the next bytes of the stream.
    std::expected<void, std::string> write(std::span<const std::uint8_t> data);
    // The end of the stream: every file complete, the sender's `sha256` matching `digest`
    // (of the bytes written), and the empty files that no byte opened created.
    std::expected<void, std::string> finish(std::span<const std::uint8_t> sha256, const std::array<std::uint8_t, 32>& digest);
    // Moves the files into the manifest's tree (after `finish`).
    std::expected<std::vector<LandedItem>, std::string> build_tree(const std::vector<std::string>& names,
                                                                   const std::vector<std::string>& dirs);

    const std::filesystem::path& path() const { return path_; }

private:
    std::expected<void, std::string> open_next();

    std::filesystem::path path_;
    fs::Fd dir_;
    std::vector<std::uint64_t> sizes_;
    std::vector<std::filesystem::path> created_;
    std::size_t next_ = 0;  // index of the next file to create
    fs::Fd file_;
    std::uint64_t file_left_ = 0;
    bool hole_at_end_ = false;  // the open file ends in a skipped run of zeros
};

struct IncomingParams {
    qc::Uuid peer{};
    std::uint64_t id = 0;
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> dirs;
    std::filesystem::path drop_folder;
    std::string spool_name;
    asio::any_io_executor blocking;
};

// Success: the top-level items of the received tree; failure: the text.
using IncomingResult = std::variant<std::vector<LandedItem>, std::string>;

// Why a transfer ends when the session can no longer take its acknowledgements: the
// connection is going, and the core may not have heard of it yet.
inline constexpr std::string_view connection_lost = "the other computer disconnected";

struct IncomingReporter {
    // Awaited; not called for a transfer the core cancelled (it closed the stream's queue). The
    // spool path is where the tree is.
    std::function<asio::awaitable<void>(IncomingResult, std::filesystem::path spool)> finished;
};

// The receiving task. `queued` is the core's count of bytes passed but not yet written.
asio::awaitable<void> run_incoming(net::queue::Receiver<StreamMessage> rx, net::session::PacketSender queue,
                                   std::shared_ptr<std::atomic<std::uint64_t>> queued, IncomingParams params,
                                   IncomingReporter reporter);

}  // namespace quillomare::app::transfer::recv

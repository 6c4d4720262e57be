#include "net/web_bridge/files.h"

#include "core/ascii.h"

#include <dirent.h>
#include <malloc.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <memory>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/utf8.h"
#include "net/web_bridge/page.h"
#include "net/web_bridge/stream.h"

namespace quillomare::net::web_bridge::files {
namespace {

using core::fs::Fd;

nlohmann::json space_json(const SpaceInfo& s) {
    return nlohmann::json{{"free", s.free}, {"total", s.total}, {"usable", s.usable}};
}

std::optional<ListedFile> find_row(BridgeShared& shared, std::uint64_t g, std::uint64_t position) {
    std::lock_guard lock(shared.listings_mutex);
    return shared.listings.find(g, position, shared.drop_dir);
}

// Listings whose rows hold this much hand the memory their reply used back to the system.
constexpr std::size_t trim_after = 256 * 1024;

// The list reply written piece by piece from the listing: what it costs beyond the listing
// is one piece, not the whole reply.
asio::awaitable<IoResult> send_listing(Connection& conn, const FileListing& listing) {
    ListingJson body(listing, 64 * 1024);
    const auto head = respond::head(200, "application/json", body.length());
    if (auto r = co_await respond::write_all(conn, head, conn.limits.write_deadline); !r) co_return r;
    std::string piece;
    while (body.next(piece))
        if (auto r = co_await respond::write_all(conn, piece, conn.limits.write_deadline); !r) co_return r;
    co_await respond::finish(conn);
    co_return IoResult{};
}

// The listed file opened for reading as it is now: still a regular file directly in the
// drop folder, reached without following a link, its length taken from the open file.
struct Opened {
    enum class Kind : std::uint8_t { Ok, Vanished, Failed } kind = Kind::Failed;
    Fd file;
    std::uint64_t size = 0;
    int error = 0;  // Failed: the system's error number
};

Opened open_listed(const std::filesystem::path& drop_dir, const std::filesystem::path& path) {
    Opened out;
    if (path.parent_path() != drop_dir || !path.has_filename()) {
        out.kind = Opened::Kind::Vanished;
        return out;
    }
    auto dir = core::fs::open_dir(drop_dir);
    if (!dir) {
        out.kind = Opened::Kind::Vanished;
        return out;
    }
    const std::string name = path.filename().string();
    // Non-blocking: a FIFO put in the file's place must not hang the open.
    const int fd = ::openat(dir->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        out.error = errno;
        out.kind = errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? Opened::Kind::Vanished : Opened::Kind::Failed;
        return out;
    }
    Fd file(fd);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        out.error = errno;
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.kind = Opened::Kind::Vanished;
        return out;
    }
    out.kind = Opened::Kind::Ok;
    out.file = std::move(file);
    out.size = static_cast<std::uint64_t>(st.st_size);
    return out;
}

std::string download_head(std::string_view name, std::uint64_t size) {
    return fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\nContent-Disposition: {}\r\n"
        "Connection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n{}\r\n",
        mime_for(name), size, content_disposition(name), respond::framing_headers());
}

NetError io_error(int err, std::string_view what) {
    const std::error_code ec(err, std::generic_category());
    auto e = IoError::from(ec);
    e.text = fmt::format("{}: {}", what, core::fs::error_text(ec));
    return NetError::io(std::move(e));
}

// One burst of a download, sent on the blocking pool: a read that waits on the disk then
// never holds up the network thread.
struct Burst {
    std::uint64_t at = 0;      // how far the file has been sent
    bool socket_full = false;  // the socket takes no more for now
    bool no_sendfile = false;  // the file cannot be sent that way
    bool shorter = false;      // the file ended before `size`
    int error = 0;
};

// Pieces of at most 64 KiB from `at` on, for as long as the socket takes them, 4 MiB at most.
Burst send_burst(int socket, int fd, std::uint64_t at, std::uint64_t size) {
    Burst out;
    out.at = at;
    for (unsigned pieces = 0; pieces < 64 && out.at < size;) {
        auto off = static_cast<off_t>(out.at);
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(body_piece, size - out.at));
        const auto n = ::sendfile(socket, fd, &off, want);
        if (n > 0) {
            out.at = static_cast<std::uint64_t>(off);
            ++pieces;
            continue;
        }
        if (n == 0) out.shorter = true;
        else if (errno == EINTR) continue;
        else if (errno == EAGAIN) out.socket_full = true;
        else if (errno == EINVAL || errno == ENOSYS) out.no_sendfile = true;
        else out.error = errno;
        return out;
    }
    return out;
}

// Sends `size` bytes of `fd`, letting the kernel copy them from the page cache into the socket
// (sendfile) in bursts on the blocking pool, while this thread only waits until the socket
// takes more; where the file cannot be sent that way, it is read on the pool and written
// here in pieces. The socket must take more within the write deadline each time.
asio::awaitable<IoResult> send_file(Connection& conn, const BridgeShared& shared, int fd, std::uint64_t size) {
    using namespace asio::experimental::awaitable_operators;
    using asio::experimental::as_tuple;
    std::error_code ec;
    conn.socket.non_blocking(true, ec);
    const int socket = conn.socket.native_handle();
    std::uint64_t at = 0;
    while (at < size) {
        std::function<Burst()> send = [socket, fd, at, size] { return send_burst(socket, fd, at, size); };
        const auto burst = co_await on_blocking(shared, std::move(send));
        at = burst.at;
        if (burst.shorter) co_return std::unexpected(io_error(EIO, "the file got shorter"));
        if (burst.error) co_return std::unexpected(io_error(burst.error, "sending the file"));
        if (burst.no_sendfile) break;  // pieces below
        if (!burst.socket_full) continue;
        asio::steady_timer timer(co_await asio::this_coro::executor, conn.limits.write_deadline);
        auto outcome = co_await (conn.socket.async_wait(asio::socket_base::wait_write, as_tuple(asio::use_awaitable)) ||
                                 timer.async_wait(as_tuple(asio::use_awaitable)));
        if (outcome.index() == 1) co_return std::unexpected(NetError::io(IoError{IoKind::TimedOut, "timed out"}));
        if (auto [wait_ec] = std::get<0>(outcome); wait_ec) co_return std::unexpected(NetError::io(wait_ec));
    }
    auto buffer = std::make_shared<std::array<char, body_piece>>();
    while (at < size) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer->size(), size - at));
        std::function<ssize_t()> read = [buffer, fd, want, at] {
            ssize_t n;
            do n = ::pread(fd, buffer->data(), want, static_cast<off_t>(at));
            while (n < 0 && errno == EINTR);
            return n < 0 ? -errno : n;
        };
        const auto n = co_await on_blocking(shared, std::move(read));
        if (n < 0) co_return std::unexpected(io_error(static_cast<int>(-n), "reading the file"));
        if (n == 0) co_return std::unexpected(io_error(EIO, "the file got shorter"));
        const std::string_view piece(buffer->data(), static_cast<std::size_t>(n));
        if (auto r = co_await respond::write_all(conn, piece, conn.limits.write_deadline); !r) co_return r;
        at += static_cast<std::uint64_t>(n);
    }
    co_return IoResult{};
}

}  // namespace

std::string_view mime_for(std::string_view name) {
    const auto dot = name.rfind('.');
    const auto ext = core::ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    if (ext == "bmp") return "image/bmp";
    if (ext == "avif") return "image/avif";
    if (ext == "ico") return "image/x-icon";
    return "application/octet-stream";
}

std::string content_disposition(std::string_view name) {
    std::string ascii;
    for (const char32_t c : core::code_points_lossy(name)) {
        const bool printable = c >= 0x20 && c <= 0x7E;
        ascii += !printable || c == '"' || c == '\\' ? '_' : static_cast<char>(c);
    }
    std::string encoded;
    for (const char ch : name) {
        const auto b = static_cast<unsigned char>(ch);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~';
        if (plain) encoded += ch;
        else encoded += fmt::format("%{:02X}", b);
    }
    return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", ascii, encoded);
}

asio::awaitable<IoResult> page(Connection& conn, const BridgeRequest&, BridgeShared&) {
    BridgeReply reply{200, "text/html; charset=utf-8", {std::string(respond::policy_header) + std::string(page_policy())},
                      std::string(page_html())};
    co_return co_await respond::send(conn, reply);
}

asio::awaitable<IoResult> list(Connection& conn, const BridgeRequest&, BridgeShared& shared) {
    std::function<FileListing()> walk = [dir = shared.drop_dir] { return list_folder(dir); };
    auto rows = co_await on_blocking(shared, std::move(walk));
    std::shared_ptr<const FileListing> listing;
    {
        std::lock_guard lock(shared.listings_mutex);
        listing = shared.listings.remember(std::move(rows));
    }
    auto written = co_await send_listing(conn, *listing);
    const bool big = listing->bytes() >= trim_after;
    listing.reset();
    if (big) {
        // The walk's growth and the reply's pieces were spread over several threads' heaps;
        // after a big listing they go back to the system instead of leaving each heap at
        // its peak.
        std::function<bool()> trim = [] { return ::malloc_trim(0) != 0; };
        (void)co_await on_blocking(shared, std::move(trim));
    }
    co_return written;
}

asio::awaitable<IoResult> space(Connection& conn, const BridgeRequest&, BridgeShared& shared) {
    const auto body = space_json(shared.space.get());
    co_return co_await respond::json(conn, 200, body);
}

asio::awaitable<IoResult> download(Connection& conn, const BridgeRequest& req, BridgeShared& shared) {
    constexpr std::string_view prefix = "/api/file/";
    const auto position = parse_u64(std::string_view(req.path).substr(prefix.size()));
    const auto g_text = req.query_param("g");
    const auto g = g_text ? parse_u64(*g_text) : std::nullopt;
    std::optional<ListedFile> row;
    if (position && g) row = find_row(shared, *g, *position);
    if (!row) co_return co_await respond::error(conn, 404, text::no_such_file);

    std::function<Opened()> open = [dir = shared.drop_dir, path = row->path] { return open_listed(dir, path); };
    auto opened = co_await on_blocking(shared, std::move(open));
    if (opened.kind == Opened::Kind::Vanished) co_return co_await respond::error(conn, 404, text::vanished);
    if (opened.kind == Opened::Kind::Failed) co_return std::unexpected(io_error(opened.error, "opening the file"));

    const auto head = download_head(row->name, opened.size);
    if (auto r = co_await respond::write_all(conn, head, conn.limits.write_deadline); !r) co_return r;

    // Exactly the length announced: a file that grows meanwhile is cut there, one that
    // shrinks ends the reply short.
    if (auto r = co_await send_file(conn, shared, opened.file.get(), opened.size); !r) co_return r;
    std::error_code ignored;
    conn.socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    conn.socket.close(ignored);
    co_return IoResult{};
}

asio::awaitable<IoResult> latest_text(Connection& conn, const BridgeRequest&, BridgeShared& shared) {
    BridgeReply reply{200, "text/plain; charset=utf-8", {}, shared.latest_text.get()};
    co_return co_await respond::send(conn, reply);
}

asio::awaitable<IoResult> receive_text(Connection& conn, const BridgeRequest& req, BridgeShared& shared) {
    const auto length = req.content_length();
    if (!length) co_return co_await respond::error(conn, 400, text::length_required);
    if (*length > max_text_bytes) co_return co_await respond::error(conn, 413, text::text_too_large);

    const auto size = static_cast<std::size_t>(*length);
    std::string body = req.body_start.substr(0, size);
    std::array<char, 8 * 1024> scratch;
    while (body.size() < size) {
        const auto room = std::min(scratch.size(), size - body.size());
        auto n = co_await read_some(conn, scratch.data(), room, conn.limits.body_read);
        if (!n) co_return std::unexpected(std::move(n.error()));
        if (*n == 0) co_return co_await respond::error(conn, 400, text::closed_mid_body);
        body.append(scratch.data(), *n);
    }
    if (!core::is_valid_utf8(body)) co_return co_await respond::error(conn, 400, text::not_utf8);
    shared.send(BridgeEvent{BridgeEvent::TextReceived{std::move(body)}});
    const auto done = nlohmann::json::object();
    co_return co_await respond::json(conn, 200, done);
}

}  // namespace quillomare::net::web_bridge::files

// The web bridge moving 1 GiB over loopback: a download of a file in the drop folder and a
// single POST upload into it, each against a plain TCP stream of the same size measured in
// the same run, with the growth of the process's peak resident memory while it ran and how
// long small requests waited meanwhile.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "net/web_bridge/web_bridge.h"

namespace {

using namespace quillomare::net::web_bridge;
namespace fs = std::filesystem;

// A whole number of pieces, 16384 of them, so the loops that step by `piece` move exactly this
// many bytes.
constexpr std::uint64_t total_bytes = 1ull << 30;
constexpr std::size_t piece = 64 * 1024;

// The key must include its colon and start the line. For "VmRSS:     5120 kB", strtoull skips the
// blanks after the key, stops at the unit and gives 5120. A key that is not found gives 0.
std::uint64_t status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
    return 0;
}

// Starts counting the peak anew from the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Takes the port in host byte order. The caller owns the returned socket; drain and read_reply
// close the one they are given.
int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // Helpers abort on socket errors, since a figure from a broken transfer would mean nothing.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) std::abort();
    return fd;
}

void send_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a connection closed by the other side into an error return instead of
        // a SIGPIPE that ends the process. A send may take only part of the data, so the loop goes
        // on from where it stopped.
        const auto w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) std::abort();
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Reads to the end; returns the bytes after the head (and the head itself in `head`).
std::uint64_t drain(int fd, std::string* head) {
    std::vector<char> buf(piece);
    std::string start;
    std::uint64_t body = 0;
    bool in_body = false;
    for (;;) {
        const auto n = ::recv(fd, buf.data(), buf.size(), 0);
        // The end of the stream and an error both end the loop, so callers have to check the byte
        // count or the head to know that the transfer was complete.
        if (n <= 0) break;
        if (in_body) {
            body += static_cast<std::uint64_t>(n);
            continue;
        }
        start.append(buf.data(), static_cast<std::size_t>(n));
        // The search runs over everything received so far, because the blank line can be split
        // between two reads. Once it is found, later reads are only counted and not kept, so a 1
        // GiB body takes no memory here.
        if (const auto end = start.find("\r\n\r\n"); end != std::string::npos) {
            in_body = true;
            // Body bytes that arrived with the head count too: with 5000 bytes read and the blank
            // line at 196, 5000 - 196 - 4 = 4800 belong to the body.
            body = start.size() - end - 4;
            if (head) *head = start;
        }
    }
    ::close(fd);
    return body;
}

// A small reply, whole.
std::string read_reply(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        // Relies on the server closing the connection after its reply; no Content-Length is looked
        // at.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// The same amount through a plain loopback TCP connection with the same piece size.
double raw_tcp_mbps() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    // The port was left at zero, so bind picks a free one and getsockname below writes it back
    // into `at` for the connecting side.
    socklen_t len = sizeof at;
    ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
    const auto start = std::chrono::steady_clock::now();
    // The writer needs its own thread because both ends live in this process: one thread that sent
    // everything first would block once the socket buffers were full. The connect below may come
    // before accept, as the listening socket already queues it.
    std::thread writer([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::vector<char> buf(piece, 'r');
        for (std::uint64_t sent = 0; sent < total_bytes; sent += piece) send_all(fd, buf.data(), buf.size());
        ::close(fd);
    });
    const int fd = connect_to(ntohs(at.sin_port));
    std::vector<char> buf(piece);
    // The writer's close ends this loop, so the time runs until the last byte has been read.
    while (::recv(fd, buf.data(), buf.size(), 0) > 0) {
    }
    ::close(fd);
    writer.join();
    ::close(listener);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Megabytes are decimal here: 1 GiB in 2 seconds gives about 537.
    return static_cast<double>(total_bytes) / secs / 1e6;
}

// Writing the same amount into the drop folder's volume in the same pieces, without a network.
double disk_write_mbps(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> buf(piece, 'w');
    const auto start = std::chrono::steady_clock::now();
    // Each piece is written at its own offset, and a short write aborts. The time covers the
    // writes and the close, without an fsync.
    for (std::uint64_t at = 0; at < total_bytes; at += piece)
        if (::pwrite(fd, buf.data(), buf.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(buf.size())) std::abort();
    ::close(fd);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove(file);
    return static_cast<double>(total_bytes) / secs / 1e6;
}

// The bridge as the program runs it: on the network thread, with a blocking pool beside it.
struct Server {
    // The work guard comes before the thread, because io.run() would return at once on a context
    // with nothing to do.
    explicit Server(const fs::path& dir) : work(asio::make_work_guard(io)) {
        threads.emplace_back([this] { io.run(); });
        BridgeConfig config;
        config.pin = "123456";
        config.drop_dir = dir;
        config.space.set(SpaceInfo{});
        // Port 0 asks for any free port, which is why clients take the real one from
        // bridge->port().
        config.port = 0;
        config.ip = asio::ip::make_address("127.0.0.1");
        config.executor = io.get_executor();
        config.blocking = pool.get_executor();
        // Blocks until the bridge has started. This works only because another thread already runs
        // `io`; without it the future would never be ready.
        auto started = asio::co_spawn(io, WebBridge::start(std::move(config)), asio::use_future).get();
        if (!started) std::abort();
        bridge.emplace(std::move(*started));
    }
    ~Server() {
        // The order matters: stop() runs as a coroutine on `io` and needs its thread alive, so the
        // bridge is stopped and destroyed first. Only then is the guard released, which lets
        // io.run() return and the thread be joined.
        asio::co_spawn(io, [this]() -> asio::awaitable<std::size_t> { co_return co_await bridge->stop(); },
                       asio::use_future)
            .get();
        bridge.reset();
        work.reset();
        for (auto& t : threads) t.join();
        pool.join();
    }
    // Leaves the header block open, so callers can add headers of their own and must finish with
    // an empty line.
    std::string head(std::string_view method, std::string_view target) const {
        return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
               std::to_string(bridge->port()) + "\r\nX-Pin: 123456\r\n";
    }

    asio::io_context io{1};
    asio::thread_pool pool{2};
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::vector<std::thread> threads;
    // Optional because the bridge exists only after the asynchronous start has finished, well
    // after the other members are built.
    std::optional<WebBridge> bridge;
};

// Small requests sent one after another while a transfer runs: how long the bridge's one
// network thread keeps other clients waiting. Reports the round trips' median and worst.
class Probe {
public:
    // Made before the peak is reset: its own thread and records are not the bridge's growth.
    explicit Probe(const Server& server) : request_(server.head("GET", "/api/space") + "\r\n"), trips_(1 << 16) {
        const auto port = server.bridge->port();
        thread_ = std::thread([this, port] {
            // Stops at the flag or when the slots are used up, so a long transfer cannot write
            // past the end.
            while (!stop_ && n_ < trips_.size()) {
                const auto start = std::chrono::steady_clock::now();
                const int fd = connect_to(port);
                send_all(fd, request_.data(), request_.size());
                const auto reply = read_reply(fd);
                if (reply.rfind("HTTP/1.1 200", 0) != 0) std::abort();
                // One trip covers connecting, sending and reading until the server closes.
                trips_[n_++] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // Must be called before the probe is destroyed, since destroying a thread that is still
    // joinable ends the program.
    void finish(benchmark::State& state) {
        stop_ = true;
        // After the join this thread may read n_ and trips_ without a lock, as the probe thread
        // was their only writer.
        thread_.join();
        if (n_ == 0) return;
        // Only the filled part is sorted; the unused zeros behind it would otherwise pull the
        // median down.
        std::sort(trips_.begin(), trips_.begin() + static_cast<std::ptrdiff_t>(n_));
        state.counters["probe_n"] = static_cast<double>(n_);
        // With an even count this is the upper of the two middle values: of 4 trips, index 2.
        state.counters["probe_p50_ms"] = trips_[n_ / 2];
        state.counters["probe_max_ms"] = trips_[n_ - 1];
    }

private:
    std::string request_;
    std::atomic<bool> stop_{false};
    std::vector<double> trips_;
    std::size_t n_ = 0;
    std::thread thread_;
};

struct Folder {
    // The process id keeps runs at the same time apart, and anything left under that name is
    // removed first.
    Folder() : path(fs::temp_directory_path() / ("qm-bench-bridge-" + std::to_string(::getpid()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

// `base_kib` is the resident size taken just after the peak was reset. A base of 50000 and a peak
// of 53000 report 3000 KiB; the comparison keeps the unsigned subtraction from wrapping when the
// peak is not above the base.
void report(benchmark::State& state, double secs, double raw, std::uint64_t base_kib) {
    const double mbps = static_cast<double>(total_bytes) / secs / 1e6;
    state.counters["bridge_MBps"] = mbps;
    state.counters["raw_tcp_MBps"] = raw;
    state.counters["ratio"] = mbps / raw;
    const auto peak = status_kib("VmHWM:");
    state.counters["peak_rss_growth_KiB"] = peak > base_kib ? static_cast<double>(peak - base_kib) : 0.0;
}

void BM_Download1GiB(benchmark::State& state) {
    // Declared before the server, so the folder is deleted only after the bridge has stopped.
    Folder folder;
    {
        std::ofstream out(folder.path / "big.bin", std::ios::binary);
        std::vector<char> buf(1 << 20, 'd');
        for (std::uint64_t n = 0; n < total_bytes; n += buf.size()) out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    }
    Server server(folder.path);
    for (auto _ : state) {
        const double raw = raw_tcp_mbps();
        const int list = connect_to(server.bridge->port());
        const auto req = server.head("GET", "/api/list") + "\r\n";
        send_all(list, req.data(), req.size());
        const auto listed = read_reply(list);
        // The listing's `g` goes back in the file request below, so the list has to be fetched
        // first. The 4 skips the blank line before the JSON body.
        const auto g = nlohmann::json::parse(listed.substr(listed.find("\r\n\r\n") + 4))["g"].get<std::uint64_t>();

        Probe probe(server);
        reset_peak();
        const auto base = status_kib("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        const int fd = connect_to(server.bridge->port());
        const auto get = server.head("GET", "/api/file/0?g=" + std::to_string(g)) + "\r\n";
        send_all(fd, get.data(), get.size());
        const auto got = drain(fd, nullptr);
        // Taken before probe.finish(), so that waiting for the probe's last round trip does not
        // count as transfer time.
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        probe.finish(state);
        if (got != total_bytes) state.SkipWithError("short download");
        report(state, secs, raw, base);
    }
}

void BM_UploadSinglePost1GiB(benchmark::State& state) {
    Folder folder;
    Server server(folder.path);
    // `size` must be a multiple of `piece`; otherwise the last send would go past the announced
    // Content-Length.
    auto upload = [&](std::uint64_t size, std::string& head) {
        std::vector<char> buf(piece, 'u');
        const int fd = connect_to(server.bridge->port());
        const auto post = server.head("POST", "/api/upload") + "X-Name: big.bin\r\nContent-Length: " +
                          std::to_string(size) + "\r\n\r\n";
        send_all(fd, post.data(), post.size());
        for (std::uint64_t sent = 0; sent < size; sent += piece) send_all(fd, buf.data(), buf.size());
        drain(fd, &head);
    };
    for (auto _ : state) {
        const double raw = raw_tcp_mbps();
        const double disk = disk_write_mbps(folder.path / "disk.bin");
        // A first small upload, so that what one-time set-up costs is not counted as growth.
        std::string head;
        upload(piece * 16, head);
        // Frees the name, so that the size check after the timed upload looks at the file that
        // upload made.
        fs::remove(folder.path / "big.bin");
        Probe probe(server);
        reset_peak();
        const auto base = status_kib("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        upload(total_bytes, head);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        probe.finish(state);
        // The status is tested first because file_size throws for a missing file, and a refused
        // upload may leave none.
        if (head.rfind("HTTP/1.1 200", 0) != 0 || fs::file_size(folder.path / "big.bin") != total_bytes)
            state.SkipWithError("the upload did not land");
        report(state, secs, raw, base);
        state.counters["disk_write_MBps"] = disk;
        fs::remove(folder.path / "big.bin");
    }
}

// One iteration already moves the full gigabyte. Real time is used because much of the work is
// done on the bridge's threads, which this thread's CPU time would miss.
BENCHMARK(BM_Download1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadSinglePost1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// A file transfer between two application cores over loopback, against the raw bulk rate
// of a session measured in the same run:
// - one 1 GiB file (random bytes, on tmpfs) dragged from core A into core B's drop folder
//   (also on tmpfs): throughput from the first packet to the landed file;
// - the same bytes as the largest packets a session carries, queued as fast as the session
//   takes them;
// - the growth of the process's peak resident memory over the transfer (both cores live
//   in this process; the peak is reset first), also for a 4 GiB sparse file, and the
//   longest run of any core handler while it went on;
// each core runs on a runtime of its own laid out as the program's (a core thread with its
// sessions, a network thread, a blocking pool), as on two computers;
// - over a link between two network namespaces shaped to 1 Gbit/s with 0.2 ms delay each
//   way (made and removed here; root, iproute2 and tc needed, else skipped): a plain TCP
//   stream against a transfer of the same size, in the same run;
// - the CPU time of the process (both cores) per GiB moved, on loopback and over the link.
// QUILLOMARE_BENCH_TRANSFER_MB sets the loopback file size (1024), QUILLOMARE_BENCH_LINK_MB
// the shaped one's (256); QUILLOMARE_BENCH_LAYOUT=shared the earlier layout (see below).

#include <benchmark/benchmark.h>

#include "app/core/transfers/dragdrop.h"
#include "app/core/transfers/transfers_handling.h"
#include "app/harness/link.h"
#include "app/harness/on_core.h"
#include "app/transfer/send.h"
#include "app/transfer/sha256.h"
#include "core/protocol/encode.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <malloc.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <pthread.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <tuple>

namespace {

using namespace quillomare;
using namespace quillomare::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace cmd = core_ns::command::cmd;
namespace ui = core_ns::lifecycle::ui;
namespace stdfs = std::filesystem;

std::uint64_t env_mb(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? static_cast<std::uint64_t>(std::atoi(v)) : fallback;
}
std::uint64_t file_mb() { return env_mb("QUILLOMARE_BENCH_TRANSFER_MB", 1024); }

// Each core as on a computer of its own, unless QUILLOMARE_BENCH_LAYOUT=shared puts both
// on the harness's one two-thread runtime with no blocking pool (as the program ran before
// the core had a thread of its own).
bool shared_layout() {
    const char* v = std::getenv("QUILLOMARE_BENCH_LAYOUT");
    return v != nullptr && std::string_view(v) == "shared";
}
std::uint64_t link_mb() { return env_mb("QUILLOMARE_BENCH_LINK_MB", 256); }

// Starts a new peak for VmHWM (the kernel's "clear_refs" 5), after handing freed heap back
// to the system so that memory freed by an earlier run does not hide new growth.
void reset_peak_rss() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Peak resident memory of this process, in KiB.
std::uint64_t peak_rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

// A folder on tmpfs, so the disk does not set the pace.
struct ShmDir {
    stdfs::path path;
    explicit ShmDir(const std::string& name) {
        path = stdfs::path("/dev/shm") / (name + "-" + std::to_string(::getpid()));
        stdfs::remove_all(path);
        stdfs::create_directories(path);
    }
    ~ShmDir() {
        std::error_code ec;
        stdfs::remove_all(path, ec);
    }
};


double g_session_bps = 0, g_transfer_bps = 0, g_sha_bps = 0;
double g_transfer_cpu_per_gib = 0, g_link_cpu_per_gib = 0;

// CPU seconds (user and system) this process has used so far.
double process_cpu_s() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}
double per_gib(double cpu_s, std::uint64_t bytes) { return cpu_s * double(1ull << 30) / double(bytes); }
std::uint64_t g_rss_growth_kib = 0, g_longest_handler_us = 0;
std::string g_longest_handler_where;

// The core loop's sources, in their order, for naming the one whose handler ran longest.
constexpr std::array<const char*, core_ns::source_count> source_names{
    "commands", "discovery", "probes",         "events",      "capture",    "clipboard changes",
    "paste pulls", "bridge", "video deadline", "motion flush", "input tick", "housekeeping"};

// The raw session: the file's size in the largest packets, through one session whose ends
// run on two runtimes laid out as the cores' below, with the producer and the consumer on
// their core threads.
void BM_SessionBulk(benchmark::State& state) {
    Harness h;
    SideRuntime near, far;
    const auto a = fake_party("a"), b = fake_party("b");
    auto& producer = shared_layout() ? h.io() : near.core();
    auto& consumer = shared_layout() ? h.io() : far.core();
    auto ends = shared_layout() ? open_session(h.io(), a, b)
                                : open_session(h.io(), a, b, {near.core().get_executor(), far.core().get_executor()});
    core::Bytes data(65'000, 0x5a);
    const core::Packet big = core::packet::TransferChunk{1, 0, data};
    const std::uint64_t packets = file_mb() * 1'048'576 / data.size();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto sent = asio::co_spawn(producer, [&]() -> asio::awaitable<void> {
            for (std::uint64_t i = 0; i < packets; ++i) co_await ends.dialler->queue_b.send(big);
        }, asio::use_future);
        auto got = asio::co_spawn(consumer, [&]() -> asio::awaitable<std::uint64_t> {
            std::uint64_t n = 0;
            while (n < packets) {
                auto p = co_await ends.acceptor->inbound.receive();
                if (!p) break;
                ++n;
            }
            co_return n;
        }, asio::use_future);
        sent.get();
        if (got.get() != packets) state.SkipWithError("packets lost");
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        g_session_bps = double(packets) * double(data.size()) / secs;
    }
    state.counters["MB_per_s"] = g_session_bps / 1e6;
    ends = {};
    near.shutdown();
    far.shutdown();
}

CoreOptions options(OnCore& r, const stdfs::path& drop, std::string name) {
    CoreOptions o;
    o.manual_clock = false;
    o.first_port = 0;
    o.port_end = 0;
    o.settings.device_name = std::move(name);
    o.env["QUILLOMARE_DROP_DIR"] = drop.string();
    o.handlers = r.handlers();
    o.own_runtime = !shared_layout();
    o.clipboard_thread = true;  // drops land through it
    return o;
}

void random_file(const stdfs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t written = 0; written < size; written += block.size() * 8) {
        for (auto& v : block) v = rng();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
}

void sparse_file(const stdfs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(size - 4));
    out << "tail";
}

// Two paired cores, b controlled by a (so a's drag may cross to b), over `ends` (a fresh
// loopback session when none).
struct Pair {
    Harness h;
    OnCore ra, rb;
    TestCore& a;
    TestCore& b;
    Party pa, pb;

    Pair(const stdfs::path& drop_a, const stdfs::path& drop_b)
        : a(h.add("a", options(ra, drop_a, "alpha"))), b(h.add("b", options(rb, drop_b, "bravo"))) {
        // No native drag at b: the drop lands in its drop folder.
        b.record().capture_answers.native_drag_fails = true;
        a.start();
        b.start();
        a.wait_started();
        b.wait_started();
        eventually([&] { return a.record().in_order({"start_notices_fetch"}) && b.record().in_order({"start_notices_fetch"}); });
        pa = party_of(a, "alpha");
        pb = party_of(b, "bravo");
    }
    bool link(std::optional<SessionEnds> ends = std::nullopt) {
        if (ends)
            link_cores_over(std::move(*ends), a, pa, b, pb, core::DialIntent::Manual, "10.233.0.1", "10.233.0.2");
        else
            link_cores(h.io(), a, pa, b, pb);
        if (!trust_each_other(a, pa, b, pb)) return false;
        rb.try_run(b, [uuid = pa.uuid](core_ns::CoreState& s) {
            s.input.control.entry_edge = core::Edge::Left;
            s.input.control.controller = uuid;
            s.transfers.free_space = [](const stdfs::path&) { return std::optional<std::uint64_t>(1ull << 50); };
        });
        return true;
    }
    // Drags `file` from a to b; the seconds until it landed, or none.
    std::optional<double> send(const stdfs::path& file, const stdfs::path& landed, std::uint64_t size) {
        const auto results = ui_of<ui::DropResult>(b).size();
        const auto t0 = Clock::now();
        std::uint64_t id = 0;
        ra.try_run(a, [&, file](core_ns::CoreState& s) {
            id = core_ns::transfers::start_drag_crossing(s, pb.uuid, std::vector<stdfs::path>{file}).value_or(0);
        });
        // A drop waits for the button's release at b: release as soon as b holds it.
        bool held = false;
        for (int i = 0; i < 500 && !held; ++i) {
            rb.try_run(b, [&](core_ns::CoreState& s) {
                held = core_ns::dragdrop::pending_for(s, pa.uuid, id) != nullptr;
                if (held) core_ns::dragdrop::drop_released(s, pa.uuid);
            });
            if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Both cores' UI queues are read: a core waits for room in its queue, so one left
        // full would stop that core.
        const bool done = eventually(
            [&] {
                a.ui().drain();
                return ui_of<ui::DropResult>(b).size() > results;
            },
            std::chrono::minutes(10));
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        std::error_code ec;
        if (!done || !ui_of<ui::DropResult>(b).back().success || stdfs::file_size(landed, ec) != size) return std::nullopt;
        stdfs::remove(landed, ec);
        return secs;
    }
};

void BM_FileTransfer(benchmark::State& state) {
    ShmDir src("qm-bench-src"), drop_a("qm-bench-drop-a"), drop_b("qm-bench-drop-b");
    const std::uint64_t size = file_mb() * 1'048'576;
    random_file(src.path / "big.bin", size);
    Pair pair(drop_a.path, drop_b.path);
    auto& a = pair.a;
    auto& b = pair.b;
    if (!pair.link()) {
        state.SkipWithError("the cores did not pair");
        return;
    }
    for (auto _ : state) {
        for (auto* c : {&a, &b})
            for (auto& v : c->counters().longest_us) v = 0;
        reset_peak_rss();
        const auto rss0 = peak_rss_kib();
        const double cpu0 = process_cpu_s();
        const auto secs = pair.send(src.path / "big.bin", drop_b.path / "big.bin", size);
        if (!secs) {
            state.SkipWithError("the file did not land");
            break;
        }
        g_transfer_cpu_per_gib = per_gib(process_cpu_s() - cpu0, size);
        g_transfer_bps = double(size) / *secs;
        g_rss_growth_kib = peak_rss_kib() - rss0;
        for (auto* c : {&a, &b})
            for (std::size_t i = 0; i < core_ns::source_count; ++i)
                if (const std::uint64_t us = c->counters().longest_us[i]; us > g_longest_handler_us) {
                    g_longest_handler_us = us;
                    g_longest_handler_where = c->name() + std::string("'s ") + source_names[i];
                }
    }
    state.counters["MB_per_s"] = g_transfer_bps / 1e6;
}

std::uint64_t g_sparse_rss_growth_kib = 0;
bool g_sparse_ran = false;  // its growth may well be 0

// Memory does not grow with the file: 4 GiB of a sparse file (zeros read, holes written).
void BM_SparseTransfer4GiB(benchmark::State& state) {
    ShmDir src("qm-bench-sparse-src"), drop_a("qm-bench-sparse-a"), drop_b("qm-bench-sparse-b");
    const std::uint64_t size = 4ull << 30;
    sparse_file(src.path / "sparse.img", size);
    Pair pair(drop_a.path, drop_b.path);
    if (!pair.link()) {
        state.SkipWithError("the cores did not pair");
        return;
    }
    for (auto _ : state) {
        reset_peak_rss();
        const auto rss0 = peak_rss_kib();
        const auto secs = pair.send(src.path / "sparse.img", drop_b.path / "sparse.img", size);
        if (!secs) {
            state.SkipWithError("the file did not land");
            break;
        }
        g_sparse_rss_growth_kib = peak_rss_kib() - rss0;
        g_sparse_ran = true;
        state.counters["MB_per_s"] = double(size) / *secs / 1e6;
    }
}

// ------------------------------------------------------------------ the shaped link

// Carries IP packets one way between two tun devices, each held back by a fixed delay, in
// the order they came: the propagation delay of the link, for kernels without netem.
class DelayLine {
public:
    DelayLine(int from, int to, int stop, Clock::duration delay) : thread_([=] { run(from, to, stop, delay); }) {}
    ~DelayLine() { thread_.join(); }
    // The CPU seconds the line's thread has used: not the cores' work.
    double cpu_s() {
        clockid_t id;
        timespec t{};
        if (::pthread_getcpuclockid(thread_.native_handle(), &id) != 0 || ::clock_gettime(id, &t) != 0) return 0;
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    }

private:
    struct Held {
        Clock::time_point due;
        std::vector<char> bytes;
    };
    static void run(int from, int to, int stop, Clock::duration delay) {
        ::prctl(PR_SET_TIMERSLACK, 1UL);  // the delay is a fifth of a millisecond
        std::deque<Held> held;
        std::vector<std::vector<char>> spare;
        for (;;) {
            timespec wait{};
            timespec* limit = nullptr;
            if (!held.empty()) {
                const auto left = std::max(held.front().due - Clock::now(), Clock::duration::zero());
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                wait = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
                limit = &wait;
            }
            pollfd fds[2] = {{from, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::ppoll(fds, 2, limit, nullptr) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
            for (;;) {
                std::vector<char> b;
                if (!spare.empty()) {
                    b = std::move(spare.back());
                    spare.pop_back();
                }
                b.resize(tun_frame_max);
                const ssize_t n = ::read(from, b.data(), b.size());
                if (n <= 0) {
                    spare.push_back(std::move(b));
                    break;
                }
                b.resize(static_cast<std::size_t>(n));
                held.push_back({Clock::now() + delay, std::move(b)});
            }
            for (const auto now = Clock::now(); !held.empty() && held.front().due <= now; held.pop_front()) {
                (void)!::write(to, held.front().bytes.data(), held.front().bytes.size());
                spare.push_back(std::move(held.front().bytes));
            }
        }
    }
    static constexpr std::size_t tun_frame_max = 65'536 + 64;  // a GSO frame and its header
    std::thread thread_;
};

// Two network namespaces joined by a link shaped to 1 Gbit/s with 0.2 ms delay each way;
// removed again. With netem: a veth pair, netem on each end. Without it (a kernel built
// without sch_netem): a tun device in each namespace, packets carried between them by a
// delay line in this process, each end shaped by tbf. The tun devices pass GSO frames as
// veth does, so the line is not held back by a packet rate.
struct ShapedLink {
    std::string a, b;
    bool up = false;
    std::string why_not, how;
    int stop = -1;
    std::optional<DelayLine> a_to_b, b_to_a;
    double delay_line_cpu_s() {
        return (a_to_b ? a_to_b->cpu_s() : 0.0) + (b_to_a ? b_to_a->cpu_s() : 0.0);
    }

    static int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

    ShapedLink() {
        const std::string tag = std::to_string(::getpid());
        a = "qmb-" + tag + "-a";
        b = "qmb-" + tag + "-b";
        if (::geteuid() != 0 || sh("command -v ip") != 0 || sh("command -v tc") != 0) {
            why_not = "needs root, iproute2 and tc";
            return;
        }
        if (sh("ip netns add " + a) != 0 || sh("ip netns add " + b) != 0 || sh("ip -n " + a + " link set lo up") != 0 ||
            sh("ip -n " + b + " link set lo up") != 0) {
            why_not = "cannot make the namespaces";
            return;
        }
        if (veth_with_netem()) {
            how = "veth pair, netem delay 0.2 ms rate 1 Gbit/s on each end";
        } else if (tun_with_delay_line()) {
            how = "no netem in this kernel: tun devices joined by a 0.2 ms delay line each way, tbf 1 Gbit/s on each end";
        } else {
            why_not = "cannot make the link (neither netem nor tun)";
            return;
        }
        up = true;
    }
    ~ShapedLink() {
        if (stop >= 0) {
            const std::uint64_t one = 1;
            (void)!::write(stop, &one, sizeof one);
        }
        a_to_b.reset();
        b_to_a.reset();
        sh("ip netns delete " + a);
        sh("ip netns delete " + b);
        if (stop >= 0) ::close(stop);
        for (int fd : tun_fds)
            if (fd >= 0) ::close(fd);
    }

private:
    std::array<int, 2> tun_fds{-1, -1};

    bool veth_with_netem() {
        const bool made = sh("ip -n " + a + " link add qmb0 type veth peer name qmb1 netns " + b) == 0 &&
                          sh("ip -n " + a + " addr add 10.233.0.1/30 dev qmb0") == 0 &&
                          sh("ip -n " + b + " addr add 10.233.0.2/30 dev qmb1") == 0 &&
                          sh("ip -n " + a + " link set qmb0 up") == 0 && sh("ip -n " + b + " link set qmb1 up") == 0;
        if (made && sh("ip netns exec " + a + " tc qdisc add dev qmb0 root netem delay 200us rate 1gbit limit 10000") == 0 &&
            sh("ip netns exec " + b + " tc qdisc add dev qmb1 root netem delay 200us rate 1gbit limit 10000") == 0)
            return true;
        sh("ip -n " + a + " link delete qmb0");
        return false;
    }

    // A tun device made inside namespace `ns`, passing GSO frames with their virtio header.
    static int tun_inside(const std::string& ns, const char* name) {
        return inside(ns, [name] {
            const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return -1;
            ifreq req{};
            req.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
            std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
            if (::ioctl(fd, TUNSETIFF, &req) != 0 || ::ioctl(fd, TUNSETOFFLOAD, TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6) != 0) {
                ::close(fd);
                return -1;
            }
            return fd;
        });
    }

    bool tun_with_delay_line() {
        tun_fds = {tun_inside(a, "qmb0"), tun_inside(b, "qmb1")};
        stop = ::eventfd(0, EFD_CLOEXEC);
        if (tun_fds[0] < 0 || tun_fds[1] < 0 || stop < 0) return false;
        for (auto [ns, dev, mine, theirs] : {std::tuple{a, "qmb0", "10.233.0.1", "10.233.0.2"},
                                             std::tuple{b, "qmb1", "10.233.0.2", "10.233.0.1"}}) {
            if (sh("ip -n " + ns + " addr add " + mine + " peer " + theirs + " dev " + dev) != 0 ||
                sh("ip -n " + ns + " link set " + dev + " up") != 0 ||
                sh("ip netns exec " + ns + " tc qdisc add dev " + dev + " root tbf rate 1gbit burst 256kb latency 10ms") != 0)
                return false;
        }
        a_to_b.emplace(tun_fds[0], tun_fds[1], stop, 200us);
        b_to_a.emplace(tun_fds[1], tun_fds[0], stop, 200us);
        return true;
    }

public:
    // Runs `fn` on a thread inside namespace `ns`: the sockets it makes belong there.
    // The descriptor `fn` made, or -1.
    template <class F>
    static int inside(const std::string& ns, F fn) {
        int out = -1;
        std::thread t([&] {
            const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) return;
            ::close(fd);
            out = fn();
        });
        t.join();
        return out;
    }

    // A connected TCP pair across the link: (the end in a, the end in b); -1s on failure.
    std::pair<int, int> connect_pair() const {
        const int listener = inside(b, [] {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(47123);
            ::inet_pton(AF_INET, "10.233.0.2", &at.sin_addr);
            const int one = 1;
            ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(s, 1) != 0) {
                ::close(s);
                return -1;
            }
            return s;
        });
        if (listener < 0) return {-1, -1};
        const int client = inside(a, [] {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(47123);
            ::inet_pton(AF_INET, "10.233.0.2", &to.sin_addr);
            if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                ::close(s);
                return -1;
            }
            return s;
        });
        const int server = client < 0 ? -1 : ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
        for (int s : {client, server}) {
            const int one = 1;
            if (s >= 0) ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        return {client, server};
    }
};

double g_link_tcp_bps = 0, g_link_transfer_bps = 0, g_link_rtt_us = 0;
std::string g_link_skipped, g_link_how;

// The median round trip of a small message over a connected pair, in µs.
double median_round_trip_us(int one_end, int other_end) {
    std::vector<double> took;
    char byte = 'p';
    for (int i = 0; i < 200; ++i) {
        const auto t0 = Clock::now();
        if (::write(one_end, &byte, 1) != 1 || ::read(other_end, &byte, 1) != 1 || ::write(other_end, &byte, 1) != 1 ||
            ::read(one_end, &byte, 1) != 1)
            return 0;
        took.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::ranges::nth_element(took, took.begin() + 100);
    return took[100];
}

void BM_ShapedLink(benchmark::State& state) {
    ShapedLink link;
    if (!link.up) {
        g_link_skipped = link.why_not;
        state.SkipWithError(link.why_not.c_str());
        return;
    }
    g_link_how = link.how;
    const std::uint64_t size = link_mb() * 1'048'576;
    for (auto _ : state) {
        // A plain TCP stream of the same bytes over the same link.
        auto [tx, rx] = link.connect_pair();
        if (tx < 0 || rx < 0) {
            state.SkipWithError("cannot connect across the link");
            return;
        }
        g_link_rtt_us = median_round_trip_us(tx, rx);
        const auto t0 = Clock::now();
        std::thread reader([rx = rx, size] {
            std::vector<char> buf(1 << 16);
            std::uint64_t got = 0;
            while (got < size) {
                const ssize_t n = ::read(rx, buf.data(), buf.size());
                if (n <= 0) break;
                got += static_cast<std::uint64_t>(n);
            }
        });
        std::vector<char> block(1 << 16, 'x');
        for (std::uint64_t sent = 0; sent < size;) {
            const ssize_t n = ::write(tx, block.data(), std::min<std::uint64_t>(block.size(), size - sent));
            if (n <= 0) break;
            sent += static_cast<std::uint64_t>(n);
        }
        reader.join();
        g_link_tcp_bps = double(size) / std::chrono::duration<double>(Clock::now() - t0).count();
        ::close(tx);
        ::close(rx);

        // A file of that size between two cores whose session crosses the link.
        ShmDir src("qm-bench-link-src"), drop_a("qm-bench-link-a"), drop_b("qm-bench-link-b");
        random_file(src.path / "link.bin", size);
        Pair pair(drop_a.path, drop_b.path);
        auto [ca, cb] = link.connect_pair();
        if (ca < 0 || cb < 0) {
            state.SkipWithError("cannot connect across the link");
            return;
        }
        asio::ip::tcp::socket client(pair.h.io()), server(pair.h.io());
        client.assign(asio::ip::tcp::v4(), ca);
        server.assign(asio::ip::tcp::v4(), cb);
        if (!pair.link(secure_session(pair.h.io(), std::move(client), std::move(server), pair.pa, pair.pb,
                                      {pair.a.session_home(), pair.b.session_home()}))) {
            state.SkipWithError("the cores did not pair across the link");
            return;
        }
        const double cpu0 = process_cpu_s() - link.delay_line_cpu_s();
        const auto secs = pair.send(src.path / "link.bin", drop_b.path / "link.bin", size);
        if (!secs) {
            state.SkipWithError("the file did not land");
            return;
        }
        g_link_cpu_per_gib = per_gib(process_cpu_s() - link.delay_line_cpu_s() - cpu0, size);
        g_link_transfer_bps = double(size) / *secs;
    }
    state.counters["tcp_MB_per_s"] = g_link_tcp_bps / 1e6;
    state.counters["transfer_MB_per_s"] = g_link_transfer_bps / 1e6;
}

// One SHA-256 over 256 MiB of random bytes, fed a chunk at a time (the data stays in cache,
// so this is the hash's own pace).
void BM_Sha256OneStream(benchmark::State& state) {
    std::vector<std::uint8_t> chunk(app::transfer::chunk_size);
    std::mt19937_64 rng(7);
    for (auto& b : chunk) b = static_cast<std::uint8_t>(rng());
    const std::size_t count = (256u << 20) / chunk.size();
    for (auto _ : state) {
        app::transfer::Sha256 sha;
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < count; ++i) sha.update(chunk);
        benchmark::DoNotOptimize(sha.digest());
        g_sha_bps = double(count * chunk.size()) / std::chrono::duration<double>(Clock::now() - t0).count();
    }
    state.counters["MB_per_s"] = g_sha_bps / 1e6;
}

BENCHMARK(BM_SessionBulk)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256OneStream)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileTransfer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseTransfer4GiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapedLink)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_session_bps > 0 && g_transfer_bps > 0) {
        std::printf("file transfer %.0f MB/s = %.0f%% of the raw session bulk rate (%.0f MB/s) in this run\n",
                    g_transfer_bps / 1e6, 100.0 * g_transfer_bps / g_session_bps, g_session_bps / 1e6);
        if (g_sha_bps > 0)
            std::printf("SHA-256 of one stream: %.0f MB/s; the transfer reaches %.0f%% of it\n", g_sha_bps / 1e6,
                        100.0 * g_transfer_bps / g_sha_bps);
        std::printf("peak resident memory growth over the transfer: %.1f MiB\n", double(g_rss_growth_kib) / 1024.0);
        std::printf("CPU of both cores over the transfer: %.2f s per GiB\n", g_transfer_cpu_per_gib);
        std::printf("longest core handler during the transfer: %.2f ms (%s)\n", double(g_longest_handler_us) / 1000.0,
                    g_longest_handler_where.c_str());
    }
    if (g_sparse_ran)
        std::printf("peak resident memory growth over a 4 GiB sparse file: %.1f MiB\n",
                    double(g_sparse_rss_growth_kib) / 1024.0);
    if (g_link_tcp_bps > 0 && g_link_transfer_bps > 0) {
        std::printf("shaped link: %s; a small message's round trip takes %.0f us (median)\n", g_link_how.c_str(),
                    g_link_rtt_us);
        std::printf("1 Gbit/s link between two namespaces: transfer %.1f MB/s = %.0f%% of a plain TCP stream (%.1f MB/s)\n",
                    g_link_transfer_bps / 1e6, 100.0 * g_link_transfer_bps / g_link_tcp_bps, g_link_tcp_bps / 1e6);
        std::printf("CPU of both cores over the link: %.2f s per GiB (%.2f x the loopback figure)\n",
                    g_link_cpu_per_gib, g_transfer_cpu_per_gib > 0 ? g_link_cpu_per_gib / g_transfer_cpu_per_gib : 0.0);
    }
    else if (!g_link_skipped.empty())
        std::printf("shaped link skipped: %s\n", g_link_skipped.c_str());
    return 0;
}

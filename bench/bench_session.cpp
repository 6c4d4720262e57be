// Sessions over loopback, measured against what they are built on, in the same run. Each
// side has a runtime of its own, as on two computers:
// - the round trip of a `MouseMove` through two sessions (encode, encrypt, frame, and back)
//   against a raw TCP ping-pong of frames of the same size on the same thread layout;
// - bulk throughput of packets whose encoding is 65,519 bytes (the largest one message
//   carries) against libcrypto's single-core ChaCha20-Poly1305 speed on buffers that size,
//   and against the least any session must do with them: one thread sealing and sending,
//   one receiving and opening, on blocking sockets, with no queues, tasks or packets.
// QUILLOMARE_BENCH_THREADS sets the threads per runtime: 2 (the default) is the program's
// layout, a core thread that runs the sessions and the task using them, and a network thread
// that runs the handshake and hands the session over; 1 runs both on one thread. With
// QUILLOMARE_BENCH_LAYOUT=shared the threads run one io_context together instead (the
// layout before the core had a thread of its own).

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/protocol/encode.h"
#include "net/handshake.h"
#include "net/serial.h"
#include "net/session.h"
#include "net/transport.h"

namespace {

using namespace quillomare;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
namespace pk = core::packet;

constexpr int round_trips = 20000;
constexpr int warmup = 2000;

// Threads per runtime.
int bench_threads() {
    const char* v = std::getenv("QUILLOMARE_BENCH_THREADS");
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 2;
}

bool shared_layout() {
    const char* v = std::getenv("QUILLOMARE_BENCH_LAYOUT");
    return v != nullptr && std::string_view(v) == "shared";
}

// One side's runtime. In the program's layout `core` runs the sessions and the tasks that
// use them, `network` the handshakes; in the shared layout both are one io_context.
struct Runtime {
    Runtime() : threads(bench_threads()), shared(shared_layout() || threads == 1) {
        // A context that one thread runs is marked so, as the program marks its own: serial
        // work there takes the context's executor instead of a strand.
        if (shared) {
            if (threads == 1) net::mark_one_thread(core_io);
            for (int i = 0; i < threads; ++i) pool.emplace_back([this] { core_io.run(); });
        } else {
            net_io.emplace(1);
            net_work.emplace(asio::make_work_guard(*net_io));
            net::mark_one_thread(core_io);
            if (threads == 2) net::mark_one_thread(*net_io);
            pool.emplace_back([this] { core_io.run(); });
            for (int i = 1; i < threads; ++i) pool.emplace_back([this] { net_io->run(); });
        }
    }
    int threads;
    bool shared;
    asio::io_context core_io{shared_layout() ? bench_threads() : 1};
    std::optional<asio::io_context> net_io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(core_io);
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> net_work;
    std::vector<std::thread> pool;

    asio::io_context& core() { return core_io; }
    asio::io_context& network() { return net_io ? *net_io : core_io; }
    std::string layout() const {
        return shared ? std::to_string(threads) + " thread(s) on one io_context" : "core thread + network thread";
    }
    // Stops the threads; call it before the sockets and sessions its tasks use go away.
    void stop() {
        work.reset();
        net_work.reset();
        core_io.stop();
        if (net_io) net_io->stop();
        for (auto& t : pool)
            if (t.joinable()) t.join();
    }
    ~Runtime() { stop(); }
};

// A loopback connection between two runtimes' core contexts.
std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket> tcp_pair(Runtime& a, Runtime& b) {
    asio::ip::tcp::acceptor acceptor(b.core(), {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket client(a.core());
    client.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket server = acceptor.accept();
    client.set_option(asio::ip::tcp::no_delay(true));
    server.set_option(asio::ip::tcp::no_delay(true));
    return {std::move(client), std::move(server)};
}

struct SessionPair {
    net::session::Session a, b;
};

// As the program does it: each side's handshake on its network context, then the session
// handed to its core context.
SessionPair connect_sessions(Runtime& a, Runtime& b) {
    asio::ip::tcp::acceptor acceptor(b.network(), {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket client(a.network());
    client.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket server = acceptor.accept();
    client.set_option(asio::ip::tcp::no_delay(true));
    server.set_option(asio::ip::tcp::no_delay(true));
    std::array<std::uint8_t, 32> ka{}, kb{};
    ka.fill(1);
    kb.fill(2);
    auto ba = *net::noise::new_builder(ka);
    auto bb = *net::noise::new_builder(kb);
    auto fr = asio::co_spawn(b.network(), net::handshake::run_responder(server, bb), asio::use_future);
    auto fi = asio::co_spawn(a.network(), net::handshake::run_initiator(client, ba), asio::use_future);
    auto ti = fi.get();
    auto tr = fr.get();
    if (!ti || !tr) std::abort();
    return {net::session::start(std::move(client), std::move(*ti), nullptr, a.core().get_executor()),
            net::session::start(std::move(server), std::move(*tr), nullptr, b.core().get_executor())};
}

struct Percentiles {
    double p50_us = 0, p99_us = 0;
};

Percentiles percentiles(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

Percentiles g_session_rtt, g_raw_rtt;
double g_bulk_bps = 0, g_aead_bps = 0;

const core::Packet mouse_move = pk::MouseMove{.seq = 123456, .dx = 3.5, .dy = -1.25};

std::size_t mouse_move_frame_len() {
    Bytes encoded;
    core::encode_packet(mouse_move, encoded);
    return net::transport::header_len + encoded.size() + net::noise::tag_len;
}

void BM_SessionRoundTrip(benchmark::State& state) {
    Runtime near, far;
    state.SetLabel(near.layout());
    auto pair = connect_sessions(near, far);
    // The far side echoes every packet back on queue A.
    asio::co_spawn(far.core(), [&]() -> asio::awaitable<void> {
        while (auto p = co_await pair.b.inbound.receive()) co_await pair.b.queue_a.send(std::move(*p));
    }, asio::detached);
    for (auto _ : state) {
        auto samples = asio::co_spawn(near.core(), [&]() -> asio::awaitable<std::vector<double>> {
            std::vector<double> us;
            us.reserve(round_trips);
            for (int i = 0; i < warmup + round_trips; ++i) {
                auto t0 = Clock::now();
                co_await pair.a.queue_a.send(mouse_move);
                auto back = co_await pair.a.inbound.receive();
                if (!back) break;
                if (i >= warmup) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            co_return us;
        }, asio::use_future).get();
        g_session_rtt = percentiles(std::move(samples));
    }
    state.counters["rtt_p50_us"] = g_session_rtt.p50_us;
    state.counters["rtt_p99_us"] = g_session_rtt.p99_us;
    state.counters["one_way_p50_us"] = g_session_rtt.p50_us / 2;
    state.counters["one_way_p99_us"] = g_session_rtt.p99_us / 2;
    near.stop();
    far.stop();
}

void BM_RawTcpRoundTrip(benchmark::State& state) {
    Runtime near, far;
    state.SetLabel(near.layout());
    auto [client, server] = tcp_pair(near, far);
    const std::size_t len = mouse_move_frame_len();
    asio::co_spawn(far.core(), [&, len]() -> asio::awaitable<void> {
        Bytes buf(len);
        for (;;) {
            auto [ec, n] = co_await asio::async_read(server, asio::buffer(buf), asio::experimental::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            auto [ec2, m] = co_await asio::async_write(server, asio::buffer(buf), asio::experimental::as_tuple(asio::use_awaitable));
            if (ec2) co_return;
        }
    }, asio::detached);
    for (auto _ : state) {
        auto samples = asio::co_spawn(near.core(), [&, len]() -> asio::awaitable<std::vector<double>> {
            Bytes buf(len, 0x15);
            std::vector<double> us;
            us.reserve(round_trips);
            for (int i = 0; i < warmup + round_trips; ++i) {
                auto t0 = Clock::now();
                co_await asio::async_write(client, asio::buffer(buf), asio::use_awaitable);
                co_await asio::async_read(client, asio::buffer(buf), asio::use_awaitable);
                if (i >= warmup) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            co_return us;
        }, asio::use_future).get();
        g_raw_rtt = percentiles(std::move(samples));
    }
    state.counters["frame_bytes"] = static_cast<double>(len);
    state.counters["rtt_p50_us"] = g_raw_rtt.p50_us;
    state.counters["rtt_p99_us"] = g_raw_rtt.p99_us;
    near.stop();
    far.stop();
}

// A transfer chunk whose encoding is exactly the largest plaintext of one message.
core::Packet largest_packet() {
    Bytes encoded;
    std::size_t data = net::noise::max_plaintext_len - 32;
    for (;;) {
        core::Packet p = pk::TransferChunk{.id = 9, .seq = 1, .data = Bytes(data, 0xab)};
        core::encode_packet(p, encoded);
        if (encoded.size() == net::noise::max_plaintext_len) return p;
        data += encoded.size() < net::noise::max_plaintext_len ? 1 : -1;
    }
}

constexpr int bulk_packets = 4000;

// The sending and the receiving session each run on a runtime of their own, as on two
// computers; the producer and the consumer are tasks on those runtimes' core contexts.
void BM_SessionBulk(benchmark::State& state) {
    Runtime sender_rt, receiver_rt;
    state.SetLabel(sender_rt.layout());
    auto pair = connect_sessions(sender_rt, receiver_rt);
    const core::Packet big = largest_packet();
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto sent = asio::co_spawn(sender_rt.core(), [&]() -> asio::awaitable<void> {
            for (int i = 0; i < bulk_packets; ++i) co_await pair.a.queue_b.send(big);
        }, asio::use_future);
        auto got = asio::co_spawn(receiver_rt.core(), [&]() -> asio::awaitable<int> {
            int n = 0;
            while (n < bulk_packets) {
                auto p = co_await pair.b.inbound.receive();
                if (!p) break;
                ++n;
            }
            co_return n;
        }, asio::use_future);
        auto c0 = std::clock();
        sent.get();
        if (got.get() != bulk_packets) state.SkipWithError("packets lost");
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        state.counters["cpu_per_wall"] = double(std::clock() - c0) / CLOCKS_PER_SEC / secs;
        g_bulk_bps = bulk_packets * double(net::noise::max_plaintext_len) / secs;
    }
    state.counters["MB_per_s"] = g_bulk_bps / 1e6;
    sender_rt.stop();
    receiver_rt.stop();
}

// The same bytes in frames of the same size over a plain loopback connection between two
// runtimes of the same layout, for scale: what one TCP stream carries here without any
// session work.
double g_raw_bulk_bps = 0;
void BM_RawTcpBulk(benchmark::State& state) {
    Runtime near, far;
    state.SetLabel(near.layout());
    auto [client, server] = tcp_pair(near, far);
    const std::size_t len = net::noise::max_message_len + net::transport::header_len;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto sent = asio::co_spawn(near.core(), [&, len]() -> asio::awaitable<void> {
            Bytes buf(len, 0xab);
            for (int i = 0; i < bulk_packets; ++i) co_await asio::async_write(client, asio::buffer(buf), asio::use_awaitable);
        }, asio::use_future);
        auto got = asio::co_spawn(far.core(), [&, len]() -> asio::awaitable<void> {
            Bytes buf(len);
            for (int i = 0; i < bulk_packets; ++i) co_await asio::async_read(server, asio::buffer(buf), asio::use_awaitable);
        }, asio::use_future);
        sent.get();
        got.get();
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        g_raw_bulk_bps = bulk_packets * double(net::noise::max_plaintext_len) / secs;
    }
    state.counters["MB_per_s"] = g_raw_bulk_bps / 1e6;
    near.stop();
    far.stop();
}

void BM_AeadSingleCore(benchmark::State& state) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::uint8_t key[32] = {7}, iv[12] = {};
    Bytes in(net::noise::max_plaintext_len, 0xab), out(in.size() + 16);
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key, nullptr);
    std::uint64_t n = 0;
    auto t0 = Clock::now();
    for (auto _ : state) {
        for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
        int len = 0;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
        EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + in.size());
        benchmark::DoNotOptimize(out.data());
        ++n;
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    g_aead_bps = double(n) * double(in.size()) / secs;
    state.SetBytesProcessed(static_cast<std::int64_t>(n * in.size()));
    state.counters["MB_per_s"] = g_aead_bps / 1e6;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

// Seal, send, receive, open: each direction on a thread of its own, blocking sockets.
double g_minimal_bps = 0;
void BM_MinimalSealedLoop(benchmark::State& state) {
    Runtime near, far;  // only for the connection: the loop's threads are its own
    auto [client, server] = tcp_pair(near, far);
    constexpr std::size_t plain = net::noise::max_plaintext_len;
    constexpr std::size_t frame = net::transport::header_len + plain + net::noise::tag_len;
    const std::uint8_t key[32] = {7};
    auto context = [&](int encrypting) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
        EVP_CipherInit_ex(ctx, cipher, nullptr, key, nullptr, encrypting);
        EVP_CIPHER_free(cipher);
        return ctx;
    };
    auto nonce = [](std::uint64_t n, std::uint8_t (&iv)[12]) {
        std::memset(iv, 0, sizeof iv);
        std::memcpy(iv + 4, &n, 8);
    };
    bool failed = false;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::thread sender([&] {
            EVP_CIPHER_CTX* ctx = context(1);
            Bytes in(plain, 0xab), out(frame);
            for (std::uint64_t i = 0; i < bulk_packets; ++i) {
                std::uint8_t iv[12];
                nonce(i, iv);
                int len = 0;
                net::transport::put_header(out.data(), plain + net::noise::tag_len);
                EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, 1);
                EVP_EncryptUpdate(ctx, out.data() + 5, &len, in.data(), static_cast<int>(plain));
                EVP_EncryptFinal_ex(ctx, out.data() + 5 + len, &len);
                EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + 5 + plain);
                asio::write(client, asio::buffer(out));
            }
            EVP_CIPHER_CTX_free(ctx);
        });
        std::thread receiver([&] {
            EVP_CIPHER_CTX* ctx = context(0);
            Bytes in(frame), out(plain);
            for (std::uint64_t i = 0; i < bulk_packets; ++i) {
                asio::read(server, asio::buffer(in));
                std::uint8_t iv[12];
                nonce(i, iv);
                int len = 0;
                EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, 0);
                EVP_DecryptUpdate(ctx, out.data(), &len, in.data() + 5, static_cast<int>(plain));
                EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, in.data() + 5 + plain);
                if (EVP_DecryptFinal_ex(ctx, out.data() + len, &len) != 1) failed = true;
            }
            EVP_CIPHER_CTX_free(ctx);
        });
        sender.join();
        receiver.join();
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        g_minimal_bps = bulk_packets * double(plain) / secs;
    }
    if (failed) state.SkipWithError("a message did not open");
    state.counters["MB_per_s"] = g_minimal_bps / 1e6;
}

BENCHMARK(BM_RawTcpRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AeadSingleCore)->MinTime(1.0);
BENCHMARK(BM_RawTcpBulk)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalSealedLoop)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionBulk)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_raw_rtt.p50_us > 0 && g_session_rtt.p50_us > 0)
        std::printf("session round trip adds %.1f us at p50 (%.1f vs %.1f raw); p99 %.1f vs %.1f raw; one-way p50 %.1f us\n",
                    g_session_rtt.p50_us - g_raw_rtt.p50_us, g_session_rtt.p50_us, g_raw_rtt.p50_us,
                    g_session_rtt.p99_us, g_raw_rtt.p99_us, g_session_rtt.p50_us / 2);
    if (g_aead_bps > 0 && g_bulk_bps > 0)
        std::printf("session bulk %.0f MB/s = %.0f%% of single-core ChaCha20-Poly1305 (%.0f MB/s)\n", g_bulk_bps / 1e6,
                    100.0 * g_bulk_bps / g_aead_bps, g_aead_bps / 1e6);
    if (g_minimal_bps > 0 && g_aead_bps > 0)
        std::printf("least work (seal, send, receive, open on two threads): %.0f MB/s = %.0f%% of single-core ChaCha20-Poly1305; the session reaches %.0f%% of it\n",
                    g_minimal_bps / 1e6, 100.0 * g_minimal_bps / g_aead_bps, 100.0 * g_bulk_bps / g_minimal_bps);
    if (g_raw_bulk_bps > 0)
        std::printf("plain loopback TCP in the same frames: %.0f MB/s\n", g_raw_bulk_bps / 1e6);
    return 0;
}

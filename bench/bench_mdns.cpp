// mDNS message reading: the CPU one received datagram costs, for a real response and for
// crafted datagrams whose names are chains of compression pointers.

#include <benchmark/benchmark.h>

#include "../tests/net/discovery/pointer_chain.h"
#include "net/discovery/mdns/message.h"

namespace {

using namespace quillomare::net::discovery::mdns;

std::vector<std::uint8_t> real_response() {
    Message m;
    m.flags = Message::response_flags;
    const Name type = name_from_text("_quillomare._tcp.local.");
    const Name inst = name_from_text("4a7d2c1e-0000-4000-8000-00000000abcd._quillomare._tcp.local.");
    const Name host = name_from_text("4a7d2c1e-0000-4000-8000-00000000abcd.local.");
    m.answers.push_back({type, rr::PTR, rr::IN, false, 4500, PtrRecord{inst}});
    m.answers.push_back({inst, rr::SRV, rr::IN, true, 120, SrvRecord{0, 0, 41420, host}});
    m.answers.push_back({inst, rr::TXT, rr::IN, true, 4500,
                         TxtRecord{{"uuid=4a7d2c1e-0000-4000-8000-00000000abcd", "name=Desk PC", "os=linux", "ver=0.1.0"}}});
    m.additionals.push_back({host, rr::A, rr::IN, true, 120, ARecord{asio::ip::make_address_v4("10.1.2.3")}});
    return *encode(m);
}

void run(benchmark::State& state, const std::vector<std::uint8_t>& datagram) {
    for (auto _ : state) {
        auto m = decode(datagram);
        benchmark::DoNotOptimize(m);
    }
    state.counters["bytes"] = static_cast<double>(datagram.size());
}

// A full 9 KB datagram of one pointer chain (each name one pointer more than the last).
void BM_DecodePointerChain9K(benchmark::State& state) { run(state, crafted::pointer_chain(1490)); }
// The most a message may cost and still be read: many names at the per-name pointer cap.
void BM_DecodeNamesAtThePointerCap(benchmark::State& state) { run(state, crafted::pointer_chain(15, 220)); }
// The same, past the message's step cap: refused once the cap is reached.
void BM_DecodeNamesPastTheStepCap(benchmark::State& state) { run(state, crafted::pointer_chain(15, 1400)); }
void BM_DecodeRealResponse(benchmark::State& state) { run(state, real_response()); }

BENCHMARK(BM_DecodePointerChain9K);
BENCHMARK(BM_DecodeNamesAtThePointerCap);
BENCHMARK(BM_DecodeNamesPastTheStepCap);
BENCHMARK(BM_DecodeRealResponse);

}  // namespace

BENCHMARK_MAIN();

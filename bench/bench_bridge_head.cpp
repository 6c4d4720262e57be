// The web bridge's head handling: finding the end of a 700-byte head with 12 headers and
// parsing it, whole and as it arrives in small reads.

#include <benchmark/benchmark.h>

#include <string>

#include "net/web_bridge/request.h"

namespace {

using quillomare::net::web_bridge::HeadScanner;
using quillomare::net::web_bridge::parse_head;

std::string typical_head() {
    std::string h =
        "POST /api/upload/chunk HTTP/1.1\r\n"
        "Host: 192.168.178.42:41418\r\n"
        "Origin: http://192.168.178.42:41418\r\n"
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36\r\n"
        "Accept: */*\r\n"
        "Accept-Language: en-GB,en;q=0.9,de;q=0.8\r\n"
        "Referer: http://192.168.178.42:41418/\r\n"
        "Content-Type: application/octet-stream\r\n"
        "Content-Length: 16777216\r\n"
        "X-Pin: 042917\r\n"
        "X-Id: 7d9f0c4e-3b1a-4c55-9e0f-2a6b8d1c3e57\r\n"
        "X-Offset: 50331648\r\n";
    // Eleven headers above, the padding line is the twelfth.
    h += "X-Pad: ";
    h += std::string(700 - h.size() - 4, 'p');
    h += "\r\n\r\n";
    return h;
}

void BM_ParseHead(benchmark::State& state) {
    const auto head = typical_head();
    const auto check = parse_head(head);
    if (head.size() != 700 || !check || check->headers.size() != 12) {
        state.SkipWithError("the head is not 700 bytes with 12 headers");
        return;
    }
    for (auto _ : state) {
        HeadScanner scanner;
        auto len = scanner.scan(head);
        auto req = parse_head(std::string_view(head).substr(0, *len));
        benchmark::DoNotOptimize(req);
    }
    state.counters["head_bytes"] = static_cast<double>(head.size());
}
BENCHMARK(BM_ParseHead);

// The same head delivered in 64-byte reads: the scanner must not search the head again and again.
void BM_ScanHeadInSmallReads(benchmark::State& state) {
    const auto head = typical_head();
    for (auto _ : state) {
        HeadScanner scanner;
        std::optional<std::size_t> len;
        for (std::size_t n = 64; !len; n += 64) len = scanner.scan(std::string_view(head).substr(0, std::min(n, head.size())));
        auto req = parse_head(std::string_view(head).substr(0, *len));
        benchmark::DoNotOptimize(req);
    }
}
BENCHMARK(BM_ScanHeadInSmallReads);

}  // namespace

BENCHMARK_MAIN();

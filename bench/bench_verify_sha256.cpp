// The update archive's checksum: verify_sha256 over a 256 MiB file, read from the page
// cache. Target: at least 400 MB/s, with memory flat whatever the file's size (one buffer,
// no allocation that grows with the file).

#include "alloc_counter.h"
#include "net/update_signature.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

QM_DEFINE_COUNTING_ALLOCATOR

namespace {

namespace fs = std::filesystem;
constexpr std::size_t file_bytes = std::size_t{256} << 20;

// Hashes the same bytes it writes, so the expected digest comes from OpenSSL directly and not from
// the function being measured.
struct Archive {
    fs::path path;
    std::string sha;
    Archive() {
        // The process id keeps simultaneous runs from sharing a file.
        path = fs::temp_directory_path() / ("qm-bench-sha-" + std::to_string(::getpid()));
        std::vector<unsigned char> block(std::size_t{1} << 20);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        std::ofstream out(path, std::ios::binary);
        for (std::size_t done = 0; done < file_bytes; done += block.size()) {
            // The block's index, 0 to 255, makes all 256 blocks differ and just fits one byte.
            block[0] = static_cast<unsigned char>(done >> 20);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
            EVP_DigestUpdate(ctx, block.data(), block.size());
        }
        unsigned char d[32];
        unsigned n = 0;
        EVP_DigestFinal_ex(ctx, d, &n);
        EVP_MD_CTX_free(ctx);
        char hex[65];
        // Each call writes two digits and a terminator that the next call overwrites; the last one
        // lands at hex[64].
        for (unsigned i = 0; i < n; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
        sha = hex;
    }
    ~Archive() {
        // With an error code, a failed removal does not throw from the destructor.
        std::error_code ec;
        fs::remove(path, ec);
    }
};

// A high-water mark that never falls, so a difference of two readings shows growth only.
long max_rss_kib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_VerifySha256(benchmark::State& state) {
    // Static because the library may call this function several times while settling the iteration
    // count; the file is written once and removed at exit.
    static Archive archive;
    // Once through, so the file is in the page cache and the buffer is made.
    if (!quillomare::net::cloud::verify_sha256(archive.path, archive.sha)) state.SkipWithError("checksum does not match");
    const long rss_before = max_rss_kib();
    const auto peak_before = quillomare::bench::g_peak_bytes.load();
    const auto live_before = quillomare::bench::g_live_bytes.load();
    for (auto _ : state) {
        auto ok = quillomare::net::cloud::verify_sha256(archive.path, archive.sha);
        if (!ok) state.SkipWithError("checksum does not match");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
    // Growth counts only above the earlier peak: 1024 KiB before and 1536 KiB after reports 512.
    state.counters["heap_peak_growth_KiB"] =
        static_cast<double>(quillomare::bench::g_peak_bytes.load() - std::max(peak_before, live_before)) / 1024.0;
    state.counters["max_rss_growth_KiB"] = static_cast<double>(max_rss_kib() - rss_before);
}
BENCHMARK(BM_VerifySha256)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

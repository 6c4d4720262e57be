#pragma once
// A bridge on 127.0.0.1 whose drop folder is a fresh temporary folder, and requests to it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/temp_dir.h"
#include "raw_http.h"
#include "support/files.h"

namespace quillomare::net::web_bridge::testing {

inline std::string error_of(const Reply& r) {
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    return j.is_object() && j.contains("error") ? j["error"].get<std::string>() : "<no error: " + r.body + ">";
}

inline nlohmann::json json_of(const Reply& r) { return nlohmann::json::parse(r.body, nullptr, false); }

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that differ from piece to piece, so that a piece sent or stored at the wrong place
// shows: `n` of them as found at offset `at`.
inline std::string patterned(std::uint64_t at, std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(((at + i) ^ ((at + i) >> 16)) * 31);
    return out;
}

// Names in a folder, sorted; `.webtmp` and its contents included when present.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Quick limits, but a client may keep a long body waiting: for tests that move tens of
// megabytes while the machine is busy.
inline BridgeLimits patient_limits() {
    auto l = quick_limits();
    l.body_read = 10s;
    l.write_deadline = 10s;
    return l;
}

struct DropBridge : ::testing::Test {
    explicit DropBridge(BridgeLimits limits = quick_limits()) : bridge(limits, 0, drop.path()) {}
    void SetUp() override { ASSERT_TRUE(bridge.ok()) << bridge.error(); }

    std::string request(std::string_view method, std::string_view target, std::string_view extra = "",
                        std::string_view body = "") const {
        return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + bridge.host() + "\r\n" +
               std::string(extra) + "\r\n" + std::string(body);
    }
    std::string pin_line() const { return "X-Pin: " + bridge.pin + "\r\n"; }
    Reply get(std::string_view target) { return exchange(bridge.port(), request("GET", target, pin_line())); }
    // A POST with the PIN, `headers` (each line ending CR LF) and a body with its length, from
    // the loopback address `from` (127.0.0.1 when none).
    Reply post(std::string_view target, std::string_view headers, std::string_view body = "", const char* from = nullptr) {
        const std::string extra =
            pin_line() + std::string(headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return exchange(bridge.port(), request("POST", target, extra, body), from);
    }
    Reply upload(std::string_view x_name, std::string_view body, const char* from = nullptr) {
        return post("/api/upload", "X-Name: " + std::string(x_name) + "\r\n", body, from);
    }
    nlohmann::json list() {
        const auto r = get("/api/list");
        EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK") << r.body;
        return json_of(r);
    }
    std::filesystem::path staging() const { return drop.path() / ".webtmp"; }

    quillomare::testing::TempDir drop;
    RunningBridge bridge;
};

}  // namespace quillomare::net::web_bridge::testing

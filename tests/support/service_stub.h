#pragma once
// The loopback stand-in for the maker's online service (tests/support/service_stub.py), run
// by a test: plain HTTP or HTTPS with a certificate made for this run, answers from a routes
// table the test may rewrite at any time, and every request kept. And the fake curl
// (tests/support/fake-curl), which says what it was asked and answers what it is told.

#include "core/child_process.h"

#include <nlohmann/json.hpp>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillomare::testing {

class ServiceStub {
public:
    enum class Scheme { Http, Https };

    // Starts the stub; `ok()` is false when it did not come up (no python3 or openssl).
    explicit ServiceStub(Scheme scheme, nlohmann::json routes = nlohmann::json::object()) {
        char tmpl[] = "/tmp/qm-service-stub-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return;
        dir_ = tmpl;
        set_routes(routes);
        core::child_process::Command c;
        c.argv = {"/usr/bin/python3", std::string(QM_SOURCE_DIR) + "/tests/support/service_stub.py", "--routes",
                  (dir_ / "routes.json").string(), "--log", log_path().string(), "--port-file",
                  (dir_ / "port").string()};
        if (scheme == Scheme::Https) c.argv.insert(c.argv.end(), {"--tls", (dir_ / "tls").string()});
        scheme_ = scheme == Scheme::Https ? "https" : "http";
        auto pid = core::child_process::start_detached(c);
        if (!pid) return;
        pid_ = *pid;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in(dir_ / "port");
            if (in >> port_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        port_ = 0;
    }
    ~ServiceStub() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    ServiceStub(const ServiceStub&) = delete;
    ServiceStub& operator=(const ServiceStub&) = delete;

    bool ok() const { return port_ != 0; }
    int port() const { return port_; }
    // "https://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "") const {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The certificate a client must trust (HTTPS only).
    std::filesystem::path ca_bundle() const { return dir_ / "tls" / "cert.pem"; }
    std::filesystem::path folder() const { return dir_; }

    // Replaces the routes: path → {status, body | file, headers, fail_first, fail_status}.
    void set_routes(const nlohmann::json& routes) {
        const auto tmp = dir_ / "routes.json.tmp";
        std::ofstream(tmp) << routes.dump();
        std::filesystem::rename(tmp, dir_ / "routes.json");
    }

    // The requests so far, oldest first.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }

private:
    std::filesystem::path log_path() const { return dir_ / "requests.jsonl"; }

    std::filesystem::path dir_;
    std::string scheme_;
    pid_t pid_ = 0;
    int port_ = 0;
};

// The fake curl's folder: what each run answers, and what it was asked.
class FakeCurl {
public:
    FakeCurl() {
        char tmpl[] = "/tmp/qm-fake-curl-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    ~FakeCurl() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    FakeCurl(const FakeCurl&) = delete;
    FakeCurl& operator=(const FakeCurl&) = delete;

    static std::string program() { return std::string(QM_SOURCE_DIR) + "/tests/support/fake-curl"; }
    // The environment entry that points the fake at this folder.
    std::string env() const { return "FAKE_CURL_DIR=" + dir_.string(); }

    // What run `n` (0: every run without its own answer) prints and how it exits.
    void answer(std::string out, std::string err = {}, int status = 0, int n = 0) {
        const std::string prefix = n == 0 ? std::string() : std::to_string(n) + ".";
        write(prefix + "out", out);
        write(prefix + "err", err);
        write(prefix + "status", std::to_string(status));
    }

    int calls() const {
        std::ifstream in(dir_ / "calls");
        int n = 0;
        in >> n;
        return n;
    }
    // The arguments of run `n` (from 1), without the program name.
    std::vector<std::string> argv(int n) const {
        std::vector<std::string> out;
        std::ifstream in(dir_ / ("argv." + std::to_string(n)), std::ios::binary);
        for (std::string a; std::getline(in, a, '\0');) out.push_back(a);
        return out;
    }
    std::string stdin_of(int n) const {
        std::ifstream in(dir_ / ("stdin." + std::to_string(n)), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    std::filesystem::path dir_;
};

}  // namespace quillomare::testing

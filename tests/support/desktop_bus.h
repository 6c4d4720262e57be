#pragma once
// A private session bus with the desktop's services on it (qm-test-desktop-services): the
// screen saver, the notification server and the file manager, each call recorded. The
// test process's DBUS_SESSION_BUS_ADDRESS points at it while the object lives.

#include "support/files.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quillomare::testing {

class DesktopBus {
public:
    // `names` the services to own; none: all three.
    explicit DesktopBus(const std::string& tools_dir, std::vector<std::string> names = {}) {
        char tmpl[] = "/tmp/qm-bus-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return;
        dir_ = tmpl;
        record_ = dir_ / "calls";
        std::string addr = read_line_of({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, daemon_);
        if (addr.empty()) return;
        address_ = addr;
        if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = a;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        std::vector<std::string> argv{tools_dir + "/qm-test-desktop-services", record_.string()};
        argv.insert(argv.end(), names.begin(), names.end());
        ready_ = read_line_of(argv, services_) == "ready";
    }
    ~DesktopBus() {
        for (pid_t p : {services_, daemon_}) {
            if (p <= 0) continue;
            ::kill(p, SIGTERM);
            ::waitpid(p, nullptr, 0);
        }
        if (!address_.empty()) {
            if (saved_.empty()) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            else ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_.c_str(), 1);
        }
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    DesktopBus(const DesktopBus&) = delete;
    DesktopBus& operator=(const DesktopBus&) = delete;

    // Whether the bus and its services run (dbus-daemon may be missing).
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

    // The recorded calls, each a list of the member and its arguments.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& line : lines_of(slurp(record_))) {
            std::vector<std::string> fields;
            std::size_t from = 0;
            for (;;) {
                auto tab = line.find('\t', from);
                fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
                if (tab == std::string::npos) break;
                from = tab + 1;
            }
            out.push_back(std::move(fields));
        }
        return out;
    }
    // Waits (up to 20 s) until `done` holds for the recorded calls; whether it did.
    bool wait_until(const std::function<bool(const std::vector<std::vector<std::string>>&)>& done) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            if (done(calls())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done(calls());
    }
    bool wait_count(std::size_t n) const {
        return wait_until([n](const auto& c) { return c.size() >= n; });
    }

private:
    // Starts argv with standard output on a pipe and returns its first line.
    static std::string read_line_of(const std::vector<std::string>& argv, pid_t& pid) {
        int out[2];
        if (::pipe(out) != 0) return {};
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        return line;
    }

    std::filesystem::path dir_, record_;
    std::string address_, saved_;
    pid_t daemon_ = -1, services_ = -1;
    bool ready_ = false;
};

}  // namespace quillomare::testing

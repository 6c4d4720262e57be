#pragma once
// Xorg with the dummy video driver for one test (scripts/xdummy): an X server whose spare
// RandR outputs DUMMY1… can be attached for real. `start` answers null with the reason when
// the machine cannot run it (not root, not installed), so the test can skip; an installed
// server that does not start throws. Ended by its pid when the object goes.

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/wait.h>

namespace quillomare::testing {

// Runs a shell command line (test code only) and gives its exit status and output.
inline std::pair<int, std::string> shell_output(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return {-1, out};
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    const int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class Xdummy {
public:
    static std::unique_ptr<Xdummy> start(std::string* why_not = nullptr, const std::string& size = "1920x1080") {
        auto [status, out] = shell_output(std::string(QM_SOURCE_DIR) + "/scripts/xdummy up " + size + " 2>&1");
        if (status == 77) {
            if (why_not != nullptr) *why_not = out;
            return nullptr;
        }
        const auto blank = out.find(' ');
        if (status != 0 || blank == std::string::npos || out.front() != ':')
            throw std::runtime_error("scripts/xdummy up failed: " + out);
        auto x = std::unique_ptr<Xdummy>(new Xdummy);
        x->display_ = out.substr(0, blank);
        x->pid_ = std::stoi(out.substr(blank + 1));
        return x;
    }
    ~Xdummy() { shell_output(std::string(QM_SOURCE_DIR) + "/scripts/xdummy down " + std::to_string(pid_) + " 2>&1"); }
    Xdummy(const Xdummy&) = delete;
    Xdummy& operator=(const Xdummy&) = delete;

    const std::string& display() const { return display_; }
    int pid() const { return pid_; }
    // Runs a command line with DISPLAY set to this server.
    std::pair<int, std::string> run(const std::string& command) const {
        return shell_output("DISPLAY=" + display_ + " " + command + " 2>&1");
    }

private:
    Xdummy() = default;
    std::string display_;
    int pid_ = 0;
};

}  // namespace quillomare::testing

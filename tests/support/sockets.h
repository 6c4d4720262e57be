#pragma once
// Asking the kernel about this process's own sockets in tests, so that a port another test
// process took meanwhile cannot be mistaken for ours.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

namespace quillomare::testing {

// Whether a TCP socket of this process listens on `port` (IPv4 or IPv6).
inline bool this_process_listens_on(std::uint16_t port) {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
        if (!link_ec && target.starts_with("socket:[") && target.ends_with("]"))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // column names
        while (std::getline(in, line)) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            std::istringstream row(line);
            std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            row >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.rfind(':');
            if (colon == std::string::npos || state != "0A") continue;  // 0A: listening
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port && inodes.contains(inode)) return true;
        }
    }
    return false;
}

}  // namespace quillomare::testing

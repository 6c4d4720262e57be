// qm-announce: broadcasts a discovery announcement on UDP port 41417 as any computer would,
// for trying out how the program treats what it hears (a peer that answers discovery but
// not sessions, a forged name). Sends only to the address given; run it inside a test
// network namespace.
//
//   qm-announce --uuid UUID --name NAME --port SESSION_PORT --to ADDRESS
//               [--os WORD] [--version TEXT] [--count N] [--interval-ms MS]

#include "core/uuid.h"
#include "net/discovery/records.h"
#include "net/discovery/udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <thread>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: qm-announce --uuid UUID --name NAME --port SESSION_PORT --to ADDRESS\n"
                 "                   [--os WORD] [--version TEXT] [--count N] [--interval-ms MS]\n");
    return 2;
}

bool to_number(std::string_view text, unsigned long& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quillomare;
    std::map<std::string, std::string> args{{"--os", "linux"}, {"--version", "0.1.0"}, {"--count", "1"},
                                            {"--interval-ms", "1000"}};
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    if (argc % 2 == 0) return usage();
    for (const char* key : {"--uuid", "--name", "--port", "--to"})
        if (!args.contains(key)) return usage();

    net::discovery::Announcement own;
    auto uuid = core::parse_uuid(args["--uuid"]);
    unsigned long port = 0, count = 0, interval = 0;
    if (!uuid || !to_number(args["--port"], port) || port > 65535 || !to_number(args["--count"], count) ||
        !to_number(args["--interval-ms"], interval))
        return usage();
    own.uuid = *uuid;
    own.device_name = args["--name"];
    own.os = args["--os"];
    own.app_version = args["--version"];
    own.session_port = static_cast<std::uint16_t>(port);
    auto datagram = net::discovery::encode_broadcast(own);
    if (!datagram) {
        std::fprintf(stderr, "qm-announce: cannot encode the announcement\n");
        return 1;
    }

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(net::discovery::discovery_port);
    if (::inet_pton(AF_INET, args["--to"].c_str(), &to.sin_addr) != 1) return usage();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
        std::perror("qm-announce: socket");
        return 1;
    }
    for (unsigned long i = 0; i < count; ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(interval));
        if (::sendto(fd, datagram->data(), datagram->size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
            std::perror("qm-announce: send");
    }
    ::close(fd);
    return 0;
}

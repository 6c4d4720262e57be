// The link kind of a video connection, from a planted /sys/class/net and a fixed adapter list.

#include "app/extend/link.h"

#include "../temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillomare::testing::link_test {

using quillomare::app::extend::link::link_kind;
using quillomare::core::LinkKind;
namespace na = quillomare::net::adapters;

// The answer needs two inputs read together: the adapter that holds the address, and then what is
// planted under that adapter's name. wlan0 and wlp2s0 reach Wifi through differently named
// directories.
TEST(LinkKind, FromTheAdapterThatHoldsTheAddress) {
    TempDir sys;
    auto plant = [&](const std::string& name, const char* type, bool device, const char* wireless) {
        std::filesystem::create_directories(sys / name);
        std::ofstream(sys / name / "type") << type << "\n";
        // The test does not create the link's target, so an adapter has to count as a device by
        // having the link, not by what the link leads to.
        if (device) std::filesystem::create_directory_symlink("../../devices/pci0000:00", sys / name / "device");
        if (wireless) std::filesystem::create_directories(sys / name / wireless);
    };
    plant("eth0", "1", true, nullptr);
    plant("wlan0", "1", true, "wireless");
    plant("wlp2s0", "1", true, "phy80211");
    plant("veth1", "1", false, nullptr);
    plant("br0", "1", false, nullptr);
    plant("ib0", "32", true, nullptr);

    // gone0 is listed without a planted directory, and ../eth0 would step out of the planted tree
    // if joined to its path. Both must give Unknown.
    const na::AdapterSource source = [] {
        auto a = [](const char* name, const char* ip, std::uint32_t index) {
            return na::AdapterAddress{name, {1, index}, asio::ip::make_address(ip)};
        };
        return std::vector{a("eth0", "192.168.1.20", 2), a("wlan0", "192.168.7.3", 3), a("wlp2s0", "fd00::5", 4),
                           a("veth1", "10.200.0.2", 5),  a("br0", "172.17.0.1", 6),    a("ib0", "10.9.0.1", 7),
                           a("gone0", "10.8.0.1", 8),    a("../eth0", "10.7.0.1", 9)};
    };
    const auto failing = [] { return std::expected<std::vector<na::AdapterAddress>, std::error_code>(
                             std::unexpected(std::make_error_code(std::errc::permission_denied))); };

    struct Case {
        std::optional<std::string> ip;
        LinkKind want;
    };
    const Case cases[] = {
        {"192.168.1.20", LinkKind::Wired}, {"192.168.7.3", LinkKind::Wifi},  {"fd00::5", LinkKind::Wifi},
        {"10.200.0.2", LinkKind::Unknown}, {"172.17.0.1", LinkKind::Unknown}, {"10.9.0.1", LinkKind::Unknown},
        {"10.8.0.1", LinkKind::Unknown},   {"10.7.0.1", LinkKind::Unknown},  {"192.168.99.9", LinkKind::Unknown},
        {"127.0.0.1", LinkKind::Unknown},  {"127.3.0.9", LinkKind::Unknown}, {"0.0.0.0", LinkKind::Unknown},
        {"::1", LinkKind::Unknown},        {"::", LinkKind::Unknown},        {std::nullopt, LinkKind::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip.value_or("none"));
        std::optional<asio::ip::address> ip;
        if (c.ip) ip = asio::ip::make_address(*c.ip);
        EXPECT_EQ(link_kind(ip, sys.path(), source), c.want);
    }
    // The same address gives Wired with the working source, so Unknown here comes from the failed
    // list alone.
    EXPECT_EQ(link_kind(asio::ip::make_address("192.168.1.20"), sys.path(), failing), LinkKind::Unknown);
}

}  // namespace quillomare::testing::link_test

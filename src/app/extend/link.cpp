#include "app/extend/link.h"

#include <fstream>
#include <string>
#include <system_error>

namespace quillomare::app::extend::link {
namespace {

bool local_only(const asio::ip::address& ip) {
    if (ip.is_v4()) return ip.to_v4().to_bytes()[0] == 127 || ip.to_v4().is_unspecified();
    return ip.to_v6().is_unspecified() || ip.to_v6().is_loopback();
}

bool present(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec)) && !ec;
}

}  // namespace

qc::LinkKind link_kind(const std::optional<asio::ip::address>& local, const std::filesystem::path& sysfs_net,
                         const net::adapters::AdapterSource& source) {
    if (!local || local_only(*local)) return qc::LinkKind::Unknown;
    const auto adapter = net::adapters::adapter_address_for(*local, source);
    if (!adapter || adapter->name.empty() || adapter->name.find('/') != std::string::npos ||
        adapter->name == "." || adapter->name == "..")
        return qc::LinkKind::Unknown;
    const auto dir = sysfs_net / adapter->name;
    if (present(dir / "wireless") || present(dir / "phy80211")) return qc::LinkKind::Wifi;
    std::ifstream type_file(dir / "type");
    int type = 0;
    if (type_file >> type && type == 1 && present(dir / "device")) return qc::LinkKind::Wired;
    return qc::LinkKind::Unknown;
}

}  // namespace quillomare::app::extend::link

#include "net/bridge/files.h"

#include <nlohmann/json.hpp>

namespace quillomare::net::bridge::files {
namespace {

nlohmann::json space_json(const SpaceInfo& s) {
    return nlohmann::json{{"free", s.free}, {"total", s.total}, {"usable", s.usable}};
}

}  // namespace

asio::awaitable<IoResult> space(Connection& conn, const BridgeRequest&, BridgeShared& shared) {
    const auto body = space_json(shared.space.get());
    co_return co_await respond::json(conn, 200, body);
}

}  // namespace quillomare::net::bridge::files

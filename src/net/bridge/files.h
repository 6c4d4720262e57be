#pragma once
// The routes that hand out what this computer holds: the page, the file list, downloads,
// the free space and the latest copied text.

#include <asio/awaitable.hpp>

#include "net/bridge/request.h"
#include "net/bridge/respond.h"
#include "net/bridge/shared.h"

namespace quillomare::net::bridge::files {

// GET /api/space: {"free","total","usable"} of the drop folder's volume.
asio::awaitable<IoResult> space(Connection& conn, const BridgeRequest& req, BridgeShared& shared);

}  // namespace quillomare::net::bridge::files

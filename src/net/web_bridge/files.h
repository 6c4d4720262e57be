#pragma once
// The routes that hand out what this computer holds: the page, the file list, downloads,
// the free space and the latest copied text. A browser never names a path: it downloads by
// position in a listing the server made and remembers.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "net/web_bridge/request.h"
#include "net/web_bridge/respond.h"
#include "net/web_bridge/shared.h"

namespace quillomare::net::web_bridge::files {

namespace text {
inline constexpr std::string_view no_such_file = "no such file — refresh the list";
inline constexpr std::string_view vanished = "the file vanished — refresh the list";
inline constexpr std::string_view length_required = "Content-Length required";
inline constexpr std::string_view text_too_large = "text too large";
inline constexpr std::string_view closed_mid_body = "connection closed mid-body";
inline constexpr std::string_view not_utf8 = "text must be UTF-8";
}  // namespace text

inline constexpr std::uint64_t max_text_bytes = 65'536;

// The content type for a file name, by its extension (the whole name when it has no dot).
std::string_view mime_for(std::string_view name);

// `attachment; filename="<ASCII form>"; filename*=UTF-8''<percent-encoded UTF-8>`.
std::string content_disposition(std::string_view name);

// GET / and /index.html
asio::awaitable<IoResult> page(Connection& conn, const BridgeRequest& req, BridgeShared& shared);
// GET /api/list
asio::awaitable<IoResult> list(Connection& conn, const BridgeRequest& req, BridgeShared& shared);
// GET /api/space: {"free","total","usable"} of the drop folder's volume.
asio::awaitable<IoResult> space(Connection& conn, const BridgeRequest& req, BridgeShared& shared);
// GET /api/file/<position>?g=<listing>
asio::awaitable<IoResult> download(Connection& conn, const BridgeRequest& req, BridgeShared& shared);
// GET /api/text
asio::awaitable<IoResult> latest_text(Connection& conn, const BridgeRequest& req, BridgeShared& shared);
// POST /api/text
asio::awaitable<IoResult> receive_text(Connection& conn, const BridgeRequest& req, BridgeShared& shared);

}  // namespace quillomare::net::web_bridge::files

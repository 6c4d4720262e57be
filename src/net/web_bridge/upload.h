#pragma once
// Files sent from a browser: in one request, or begun, fed in chunks at stated offsets and
// finished (or abandoned). Every file is staged in `.webtmp` inside the drop folder and moved
// in only when complete, under a free name, never over a file that is there.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "net/web_bridge/request.h"
#include "net/web_bridge/respond.h"
#include "net/web_bridge/shared.h"

namespace quillomare::net::web_bridge::upload {

inline constexpr std::string_view staging_folder = ".webtmp";
inline constexpr std::uint64_t max_chunk = 33'554'432;
inline constexpr std::chrono::seconds idle_limit{1'800};
inline constexpr std::chrono::milliseconds progress_every{250};

namespace text {
inline constexpr std::string_view bad_name = "missing or malformed X-Name";
inline constexpr std::string_view bad_size = "missing or malformed X-Size";
inline constexpr std::string_view bad_offset = "missing or malformed X-Offset";
inline constexpr std::string_view missing_id = "missing X-Id";
inline constexpr std::string_view length_required = "Content-Length required";
inline constexpr std::string_view upload_failed = "upload failed";
inline constexpr std::string_view too_many = "too many uploads in flight — try again";
inline constexpr std::string_view chunk_too_large = "chunk too large";
inline constexpr std::string_view unknown = "unknown upload";
inline constexpr std::string_view chunk_busy = "a chunk for this upload is already in flight";
inline constexpr std::string_view finish_busy = "a chunk for this upload is still in flight";
inline constexpr std::string_view offset_mismatch = "offset mismatch";
inline constexpr std::string_view past_size = "chunk runs past the declared size";
inline constexpr std::string_view chunk_failed = "chunk failed";
inline constexpr std::string_view incomplete = "upload incomplete";
inline constexpr std::string_view not_landed = "could not land the file";
// Reasons sent to the core.
inline constexpr std::string_view closed_mid_upload = "connection closed mid-upload";
inline constexpr std::string_view closed_mid_chunk = "connection closed mid-chunk";
inline constexpr std::string_view ran_past_length = "more data than announced";
inline constexpr std::string_view abandoned = "upload abandoned (idle 30 min)";
inline constexpr std::string_view cancelled = "cancelled in the browser";
}  // namespace text

// "%" and two hex digits become that byte; a "%" without them fails; every other byte ("+"
// too) stays. The result must be UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

// "812 bytes", "3 KB" (whole KiB, rounded down), "812.4 MB", "1.50 GB".
std::string human_size(std::uint64_t bytes);

// The refusal text when `size` more bytes do not fit beside what the open uploads, single
// and chunked, have announced and not stored yet. The space is the core's measure, or the
// volume's as it is now when that holds less (files landed since the core measured).
std::optional<std::string> check_space(BridgeShared& shared, std::uint64_t size);

// The bytes a single upload has announced, counted against the space from the check that
// let it in until they are stored or the upload ends.
class SpaceClaim {
public:
    SpaceClaim() = default;
    SpaceClaim(SpaceClaim&& other) noexcept;
    SpaceClaim& operator=(SpaceClaim&&) = delete;
    ~SpaceClaim();
    // `n` more bytes are in the file, where the volume's measure sees them.
    void stored(std::uint64_t n);

private:
    friend std::expected<SpaceClaim, std::string> claim_space(BridgeShared&, std::uint64_t);
    SpaceClaim(BridgeShared& shared, std::uint64_t bytes) : shared_(&shared), left_(bytes) {}
    BridgeShared* shared_ = nullptr;
    std::uint64_t left_ = 0;
};

// `check_space` and, when it passes, the claim, in one step: two uploads let in at the same
// moment are counted against each other.
std::expected<SpaceClaim, std::string> claim_space(BridgeShared& shared, std::uint64_t size);

// After a chunk: the entry (if still there) is no longer in flight, was active now and,
// with a count, has that many bytes.
void touch(BridgeShared& shared, const std::string& id, std::optional<std::uint64_t> written);

// A fresh upload id: a random version-4 UUID, lower-case with hyphens.
std::string new_id();

// POST /api/upload
asio::awaitable<IoResult> single(Connection& conn, const BridgeRequest& req, BridgeShared& shared);
// POST /api/upload/begin
asio::awaitable<IoResult> begin(Connection& conn, const BridgeRequest& req, BridgeShared& shared);
// POST /api/upload/chunk
asio::awaitable<IoResult> chunk(Connection& conn, const BridgeRequest& req, BridgeShared& shared);
// POST /api/upload/finish
asio::awaitable<IoResult> finish(Connection& conn, const BridgeRequest& req, BridgeShared& shared);
// POST /api/upload/abort
asio::awaitable<IoResult> abort(Connection& conn, const BridgeRequest& req, BridgeShared& shared);

}  // namespace quillomare::net::web_bridge::upload

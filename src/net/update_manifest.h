#pragma once
// The release the maker's service calls current for this operating system, as its update
// manifest describes it, and the request that fetches it (always over HTTPS).

#include "net/cloud.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillomare::net::cloud {

struct UpdateManifest {
    std::string version;  // "major.minor.patch", maybe with a suffix after "-" or "+"
    std::string tag;      // normally "b" and the build number
    std::string url;      // the archive
    std::string name;     // the archive's file name
    std::uint64_t size = 0;
    std::string sha256;  // the archive's digest, lower-case hexadecimal
    std::optional<std::string> sig;  // an earlier scheme's signature, unused
    std::optional<std::uint64_t> published_at;
    std::optional<std::string> sig2;  // over the whole manifest
    friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

// The base with its trailing "/" removed, "/v1/updates/" and the operating-system word.
std::string update_manifest_url(std::string_view base, std::string_view os);

// A reply to the manifest request: the body is read as JSON first, whatever the status;
// outside 200-299 the body's `error` text (cleaned) or "the update server answered HTTP
// {}"; otherwise the fields, the first missing one named ("missing field `{}`").
std::expected<UpdateManifest, UpdateServerError> read_update_reply(const Reply& reply);

// Fetches the manifest (at most 15 s; HTTPS only, loopback included).
std::expected<UpdateManifest, UpdateServerError> fetch_update_manifest(const CloudConfig& config);

}  // namespace quillomare::net::cloud

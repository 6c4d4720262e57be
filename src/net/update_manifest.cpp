/*
 * Builds the manifest address, fetches it and turns the reply into an UpdateManifest or a typed
 * error. Replies that cannot be understood become Nonsense, and statuses outside 200-299 with a
 * JSON body become Http. Nothing here checks the signature: the fields are only copied, and
 * `manifest_signed` judges them.
 */
#include "net/update_manifest.h"

#include "core/peer_name.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quillomare::net::cloud {

namespace {

using U = UpdateServerError::Kind;
constexpr std::size_t max_manifest_error_chars = 500;

std::unexpected<UpdateServerError> manifest_nonsense(std::string text) {
    return std::unexpected(UpdateServerError{U::Nonsense, std::move(text)});
}

// Points into `j`, so the result lasts only as long as `j` does. A value of the wrong type gives
// null too and is treated as missing.
const std::string* manifest_text(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// Accepts only non-negative integers: -1 and 1.5 both give nullopt.
std::optional<std::uint64_t> manifest_unsigned(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

}  // namespace

std::string update_manifest_url(std::string_view base, std::string_view os) {
    return service_url(base, "/v1/updates/") + std::string(os);
}

std::expected<UpdateManifest, UpdateServerError> read_update_reply(const Reply& reply) {
    nlohmann::json j;
    try {
        // Parsing comes before the status check, so an HTML error page sent with a 502 is reported
        // as invalid JSON, not as HTTP 502.
        j = nlohmann::json::parse(reply.body);
    } catch (const nlohmann::json::exception& e) {
        return manifest_nonsense(fmt::format("invalid JSON: {}", e.what()));
    }
    if (reply.status < 200 || reply.status > 299) {
        if (j.is_object())
            if (const auto* error = manifest_text(j, "error"))
                return std::unexpected(UpdateServerError{U::Http, core::clean_peer_text(*error, max_manifest_error_chars)});
        return std::unexpected(UpdateServerError{U::Http, fmt::format("the update server answered HTTP {}", reply.status)});
    }
    // Valid JSON that is no object, such as `[]`, is replaced by an empty one, so it fails below
    // with "missing field `version`".
    if (!j.is_object()) j = nlohmann::json::object();
    UpdateManifest m;
    for (auto [key, into] : {std::pair{"version", &m.version}, std::pair{"tag", &m.tag}, std::pair{"url", &m.url},
                             std::pair{"name", &m.name}}) {
        const auto* text = manifest_text(j, key);
        if (!text) return manifest_nonsense(fmt::format("missing field `{}`", key));
        *into = *text;
    }
    auto size = manifest_unsigned(j, "size");
    if (!size) return manifest_nonsense("missing field `size`");
    m.size = *size;
    const auto* sha = manifest_text(j, "sha256");
    if (!sha) return manifest_nonsense("missing field `sha256`");
    m.sha256 = *sha;
    // The optional fields never fail the read; absent or mistyped, they stay unset. A manifest
    // without `sig2` or `published_at` is refused later by `manifest_signed`.
    if (const auto* sig = manifest_text(j, "sig")) m.sig = *sig;
    m.published_at = manifest_unsigned(j, "published_at");
    if (const auto* sig2 = manifest_text(j, "sig2")) m.sig2 = *sig2;
    return m;
}

std::expected<UpdateManifest, UpdateServerError> fetch_update_manifest(const CloudConfig& config) {
    const std::string url = update_manifest_url(config.service_base_url, config.os);
    // HTTPS whatever the base, loopback included: the exemption is for notices only.
    auto reply = get_json(config, url, {"--proto", "=https", "--proto-redir", "=https"});
    if (!reply) return std::unexpected(as_update_error(reply.error()));
    return read_update_reply(*reply);
}

}  // namespace quillomare::net::cloud

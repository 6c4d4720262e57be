#include "net/web_bridge/page.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <string>

namespace quillomare::net::web_bridge {
namespace {

// The hash of the page's one inline script, in the form a policy names it. The build
// embeds the page, so it is worked out from the bytes that are served.
std::string script_source() {
    const auto page = page_html();
    constexpr std::string_view open = "<script>", close = "</script>";
    const auto start = page.find(open);
    const auto end = start == std::string_view::npos ? start : page.find(close, start);
    if (end == std::string_view::npos) return "'none'";
    const auto script = page.substr(start + open.size(), end - start - open.size());
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest.data());
    std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> b64{};
    const int n = EVP_EncodeBlock(b64.data(), digest.data(), static_cast<int>(digest.size()));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n)) + "'";
}

}  // namespace

std::string_view page_policy() {
    static const std::string policy = "default-src 'none'; script-src " + script_source() +
                                      "; style-src 'unsafe-inline'; img-src 'self' blob:; connect-src 'self'; "
                                      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    return policy;
}

}  // namespace quillomare::net::web_bridge

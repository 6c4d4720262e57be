/*
 * Provides the service addresses, from build settings that two environment variables may replace,
 * and recognises addresses that stand for no service. The host check works on the URL text alone
 * and looks nothing up.
 */
#include "net/cloud_config.h"

#include <algorithm>
#include <cctype>

// Set by the build (src/net/CMakeLists.txt).
#ifndef QM_SERVICE_URL
#error "QM_SERVICE_URL is a build setting"
#endif

namespace quillomare::net::cloud {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The host of "scheme://[user@]host[:port][/...]" (an IPv6 literal keeps its brackets).
std::string_view host_of(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    // Must precede the cut at ":", since an IPv6 address contains colons.
    if (rest.starts_with('[')) return rest.substr(0, rest.find(']') + 1);
    return rest.substr(0, rest.find(':'));
}

}  // namespace

// `update_keys` stays empty here; the caller fills it.
CloudConfig builtin_config() {
    CloudConfig c;
    c.service_base_url = QM_SERVICE_URL;
    c.crash_report_url = QM_CRASH_REPORT_URL;
    c.ingest_token = QM_INGEST_TOKEN;
    return c;
}

CloudConfig cloud_config(const core::Environment& env) {
    CloudConfig c = builtin_config();
    if (auto v = env.get("QUILLOMARE_SERVICE_URL"); v && !v->empty()) c.service_base_url = *v;
    if (auto v = env.get("QUILLOMARE_CRASH_REPORT_URL"); v && !v->empty()) c.crash_report_url = *v;
    return c;
}

// Adds no slash of its own, so `path` must begin with one.
std::string service_url(std::string_view base, std::string_view path) {
    while (base.ends_with('/')) base.remove_suffix(1);
    return std::string(base) + std::string(path);
}

std::string download_page(const CloudConfig& config) { return service_url(config.service_base_url, "/download"); }

bool unconfigured_host(std::string_view url) {
    std::string host = lower(host_of(url));
    while (host.ends_with('.')) host.pop_back();  // the root label
    // The dot matters: "notinvalid" is an ordinary name.
    return host == "invalid" || host.ends_with(".invalid");
}

}  // namespace quillomare::net::cloud

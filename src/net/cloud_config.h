#pragma once
// What this build knows of the maker's online service: the service's base address (the
// update manifest, the notices feed and the download page lie under it), the crash-report
// endpoint and its ingest token, and the operating-system word it announces. The built-in
// addresses are build settings whose default is a host under ".invalid": such a build
// has no service, and every request to one is refused before curl starts, so nothing
// leaves the computer (not even a DNS query).

#include "core/env.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillomare::net::cloud {

// An Ed25519 public key that signs update manifests.
using UpdateKey = std::array<std::uint8_t, 32>;

struct CloudConfig {
    std::string service_base_url;
    std::string crash_report_url;
    std::string ingest_token;  // a build setting; never logged
    std::string os = "linux";
    // The program run for every request, found on PATH (a test names a fake one).
    std::string curl = "curl";
    // "NAME=value" entries for every curl child; a test hands curl its CURL_CA_BUNDLE here.
    std::vector<std::string> child_env;
    // The keys an update must be signed with: built into the executable (its entry point
    // hands them over), never read from a setting, a variable or a file.
    std::vector<UpdateKey> update_keys;
};

// The build's own values.
CloudConfig builtin_config();

// The build's values, with QUILLOMARE_SERVICE_URL and QUILLOMARE_CRASH_REPORT_URL in place
// of the built-in addresses when they are set and not empty.
CloudConfig cloud_config(const core::Environment& env);

// `base` with every trailing "/" removed, followed by `path`.
std::string service_url(std::string_view base, std::string_view path);

// The page where a person downloads the program: the service base followed by "/download".
std::string download_page(const CloudConfig& config);

// Whether the URL's host is "invalid" or under ".invalid" (any case): an address of no
// service, to which nothing is ever sent.
bool unconfigured_host(std::string_view url);

// The refusal of a request to such an address.
inline constexpr std::string_view no_service_text = "no update service is configured in this build";

}  // namespace quillomare::net::cloud

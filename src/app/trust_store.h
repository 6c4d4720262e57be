#pragma once
// The peers the user paired with this computer: each one's name, the public key it must
// present in every later session, when it was trusted, and where it was last reached.
// Loaded once, owned by the core, written back whole after every change.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/uuid.h"
#include "net/identity.h"

namespace quillomare::app::trust_store {

// `core` here is the shared library, not the application core beside this module.
namespace core = ::quillomare::core;

struct TrustedDevice {
    std::string name;
    // The key as the file gave it; `key` holds its 32 bytes when it is hex of that length.
    std::string public_key;
    std::uint64_t added_at_ms = 0;
    // "ip:port" or "[ipv6]:port", newest first, at most two.
    std::vector<std::string> addresses;
    std::optional<net::identity::Key> key;

    friend bool operator==(const TrustedDevice&, const TrustedDevice&) = default;
};

struct TrustStore {
    std::filesystem::path path;
    std::unordered_map<core::Uuid, TrustedDevice> devices;

    // Trusted with exactly this key (compared as bytes, so the case of the stored digits
    // does not matter). A stored key that is not 32 bytes of hex matches nothing.
    bool trusts(const core::Uuid& device, const net::identity::Key& presented) const;
    // A new peer: the current time, no addresses yet.
    void add(const core::Uuid& device, std::string name, const net::identity::Key& key, std::uint64_t now_ms);
    // Puts `addr` first in the device's list (moving it if present) and keeps two. False
    // when nothing changed (unknown device, or `addr` already first).
    bool remember_address(const core::Uuid& device, const std::string& addr);
    bool forget(const core::Uuid& device);
};

inline constexpr std::size_t max_addresses = 2;

// Reads the file's text into devices; the error is the reader's report.
std::expected<std::unordered_map<core::Uuid, TrustedDevice>, std::string> parse_trust_store(std::string_view text);

// The file's text; fails only for a time beyond the TOML integer range.
std::expected<std::string, std::string> render_trust_store(const TrustStore& store);

// trusted_devices.toml in the settings folder, or `path`: an absent, unreadable or corrupt
// file gives an empty store (the last two set aside). Never fails.
TrustStore load_trust_store();
TrustStore load_trust_store(const std::filesystem::path& path, const core::Clock& clock = core::system_clock());

// Writes the whole store to its path, creating the folder; failures are only logged.
void save_trust_store(const TrustStore& store);

}  // namespace quillomare::app::trust_store

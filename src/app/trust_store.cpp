#include "app/trust_store.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "app/config_store.h"
#include "core/config_write.h"
#include "core/log.h"
#include "core/toml_read.h"

namespace quillomare::app::trust_store {
namespace {

namespace fs = std::filesystem;
using namespace core::toml_read;

const core::log::Logger& logger() {
    static const auto log = core::log::get("quillomare_app::trust_store");
    return log;
}

std::vector<std::string> read_addresses(const toml::node& n, const std::string& path) {
    if (!n.is_array()) fail(n, path, fmt::format("invalid type: {}, expected a sequence", describe(n)));
    std::vector<std::string> out;
    const auto& a = *n.as_array();
    for (std::size_t i = 0; i < a.size(); ++i) out.push_back(read_string(a[i], fmt::format("{}[{}]", path, i)));
    return out;
}

TrustedDevice read_device(const toml::node& n, const std::string& path) {
    TrustedDevice d;
    bool seen[3] = {};
    auto field = [&](std::string_view key, const toml::node& v, const std::string& p) {
        if (key == "name") d.name = read_string(v, p), seen[0] = true;
        else if (key == "public_key") d.public_key = read_string(v, p), seen[1] = true;
        else if (key == "added_at_ms")
            d.added_at_ms = static_cast<std::uint64_t>(read_int(v, p, 0, std::numeric_limits<std::int64_t>::max(), "u64")),
            seen[2] = true;
        else if (key == "addresses") d.addresses = read_addresses(v, p);
    };
    static const std::string_view order[] = {"name", "public_key", "added_at_ms", "addresses"};
    if (n.is_table()) {
        for (const auto& [key, v] : in_file_order(*n.as_table())) field(key, *v, join_path(path, key));
        for (std::size_t i = 0; i < 3; ++i)
            if (!seen[i]) fail(n, path, fmt::format("missing field `{}`", order[i]));
    } else if (n.is_array()) {
        const auto& a = *n.as_array();
        if (a.size() < 3)
            fail(n, path, fmt::format("invalid length {}, expected struct TrustedDevice with 4 elements", a.size()));
        for (std::size_t i = 0; i < a.size() && i < std::size(order); ++i)
            field(order[i], a[i], fmt::format("{}[{}]", path, i));
    } else {
        fail(n, path, fmt::format("invalid type: {}, expected struct TrustedDevice", describe(n)));
    }
    d.key = net::identity::parse_key_hex(d.public_key);
    return d;
}

}  // namespace

bool TrustStore::trusts(const core::Uuid& device, const net::identity::Key& presented) const {
    const auto it = devices.find(device);
    if (it == devices.end() || !it->second.key) return false;
    return CRYPTO_memcmp(it->second.key->data(), presented.data(), presented.size()) == 0;
}

void TrustStore::add(const core::Uuid& device, std::string name, const net::identity::Key& key, std::uint64_t now_ms) {
    devices[device] = TrustedDevice{std::move(name), net::identity::to_hex(key), now_ms, {}, key};
}

bool TrustStore::remember_address(const core::Uuid& device, const std::string& addr) {
    const auto it = devices.find(device);
    if (it == devices.end()) return false;
    auto& list = it->second.addresses;
    if (!list.empty() && list.front() == addr) return false;
    list.erase(std::remove(list.begin(), list.end(), addr), list.end());
    list.insert(list.begin(), addr);
    if (list.size() > max_addresses) list.resize(max_addresses);
    return true;
}

bool TrustStore::forget(const core::Uuid& device) { return devices.erase(device) > 0; }

std::expected<std::unordered_map<core::Uuid, TrustedDevice>, std::string> parse_trust_store(std::string_view text) {
    auto doc = parse_document(text);
    if (!doc) return std::unexpected(doc.error());
    std::unordered_map<core::Uuid, TrustedDevice> out;
    try {
        for (const auto& [key, node] : in_file_order(*doc)) {
            if (key != "devices") continue;
            if (!node->is_table()) fail(*node, key, fmt::format("invalid type: {}, expected a map", describe(*node)));
            for (const auto& [id, entry] : in_file_order(*node->as_table())) {
                const auto path = join_path("devices", id);
                const auto uuid = read_uuid_key(id, *entry, path);
                out[uuid] = read_device(*entry, path);
            }
        }
    } catch (const Failure& f) {
        return std::unexpected(to_text(f));
    }
    return out;
}

std::expected<std::string, std::string> render_trust_store(const TrustStore& store) {
    std::vector<const std::pair<const core::Uuid, TrustedDevice>*> entries;
    for (const auto& e : store.devices) entries.push_back(&e);
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    if (entries.empty()) return std::string("[devices]\n");
    std::string out;
    for (const auto* e : entries) {
        const auto& d = e->second;
        if (d.added_at_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(fmt::format("added_at_ms {} is out of range for a TOML integer", d.added_at_ms));
        if (!out.empty()) out += '\n';
        out += fmt::format("[devices.{}]\n", e->first.to_string());
        out += "name = " + core::format_toml_string(d.name) + "\n";
        out += "public_key = " + core::format_toml_string(d.key ? net::identity::to_hex(*d.key) : d.public_key) + "\n";
        out += fmt::format("added_at_ms = {}\n", d.added_at_ms);
        if (!d.addresses.empty()) {
            out += "addresses = [";
            for (std::size_t i = 0; i < d.addresses.size(); ++i)
                out += (i ? ", " : "") + core::format_toml_string(d.addresses[i]);
            out += "]\n";
        }
    }
    return out;
}

TrustStore load_trust_store() { return load_trust_store(config_store::config_dir() / "trusted_devices.toml"); }

TrustStore load_trust_store(const fs::path& path, const core::Clock& clock) {
    TrustStore store;
    store.path = path;
    auto outcome = config_store::read_file_with_retry(path);
    if (auto* err = std::get_if<config_store::IoError>(&outcome)) {
        logger()->error("trust store exists but cannot be read, starting with none trusted: {}", err->to_string());
        config_store::quarantine_file(path, clock);
    } else if (auto* text = std::get_if<std::string>(&outcome)) {
        if (auto devices = parse_trust_store(*text)) {
            store.devices = std::move(*devices);
        } else {
            logger()->error("corrupt trust store, starting with none trusted: {}", devices.error());
            config_store::quarantine_file(path, clock);
        }
    }
    return store;
}

void save_trust_store(const TrustStore& store) {
    auto text = render_trust_store(store);
    if (!text) {
        logger()->error("failed to save trust store: {}", config_store::IoError::invalid_data(text.error()).to_string());
        return;
    }
    if (store.path.has_parent_path()) {
        if (auto made = config_store::ensure_dir(store.path.parent_path()); !made) {
            logger()->error("failed to save trust store: {}", made.error().to_string());
            return;
        }
    }
    if (auto written = config_store::write_atomic(store.path, *text); !written)
        logger()->error("failed to save trust store: {}", written.error().to_string());
}

}  // namespace quillomare::app::trust_store

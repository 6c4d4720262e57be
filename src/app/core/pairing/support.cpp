#include "app/core/pairing/support.h"

#include "app/known_folder.h"
#include "core/log.h"
#include "app/core/base/state.h"
#include "app/core/pairing/session_link.h"
#include "core/version.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace quillomare::app::core::support {

using namespace std::string_view_literals;

namespace {

// Unsigned decimal with an optional leading "+", digits only, within the type's range.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool starts_with(std::string_view text, std::string_view prefix, std::string_view& rest) {
    if (!text.starts_with(prefix)) return false;
    rest = text.substr(prefix.size());
    return true;
}

}  // namespace

bool PeerCaps::has(std::string_view word) const { return std::find(caps.begin(), caps.end(), word) != caps.end(); }

bool rig_no_caps(const qc::Environment& env) { return env.is_set(rig_no_caps_variable); }

std::vector<std::string> capability_tokens(bool hide_stats_overlay, const qc::Environment& env) {
    std::vector<std::string> tokens;
    tokens.reserve(3 + capability_words.size());
    if (hide_stats_overlay) tokens.emplace_back(hide_stats_overlay_token);
    tokens.push_back(fmt::format("proto:{}-{}", qc::protocol_version, qc::protocol_version));
    if (auto build = local_build()) tokens.push_back(fmt::format("build:{}", *build));
    if (!rig_no_caps(env))
        for (auto word : capability_words) tokens.push_back(fmt::format("cap:{}", word));
    return tokens;
}

net::LocalIntro local_intro(const CoreState& state) {
    return net::LocalIntro{state.settings.device_name, state.own_uuid,
                           capability_tokens(!state.settings.extend_stats_overlay, *state.env)};
}

void announce_capabilities(CoreState& state) {
    const auto tokens = local_intro(state).features;
    if (state.listener_port != 0) state.token_slot.set(tokens);  // read by the listener's greetings
    for (auto& [peer, handle] : state.pairing.sessions) {
        if (!handle.session) continue;
        qc::Packet features = qc::packet::Features{tokens};
        handle.session->queue_b.try_send(std::move(features));
    }
}

std::optional<std::uint64_t> parse_build(std::string_view tag) {
    auto b = tag.find('b');
    if (b == std::string_view::npos) return std::nullopt;
    return parse_unsigned<std::uint64_t>(tag.substr(b + 1));
}

std::optional<std::uint64_t> local_build() { return parse_build(qc::build_label); }

PeerCaps parse_capabilities(std::span<const std::string> tokens, bool no_caps) {
    PeerCaps caps;
    for (std::string_view token : tokens) {
        std::string_view rest;
        if (starts_with(token, "build:", rest)) {
            if (auto build = parse_unsigned<std::uint64_t>(rest)) caps.build = build;
        } else if (starts_with(token, "proto:", rest)) {
            auto dash = rest.find('-');
            if (dash == std::string_view::npos) continue;
            auto low = parse_unsigned<std::uint16_t>(rest.substr(0, dash));
            auto high = parse_unsigned<std::uint16_t>(rest.substr(dash + 1));
            if (low && high && *low <= *high) caps.proto = std::pair{*low, *high};
        } else if (starts_with(token, "cap:", rest)) {
            if (!rest.empty()) caps.caps.emplace_back(rest);
        }
    }
    if (no_caps) caps.caps.clear();
    return caps;
}

PeerCaps peer_capabilities(const PeerTokens& tokens, const qc::Uuid& peer, const qc::Environment& env) {
    auto it = tokens.find(peer);
    if (it == tokens.end()) return {};
    return parse_capabilities(it->second, rig_no_caps(env));
}

std::string version_gap_text(std::uint8_t peer_version) {
    if (peer_version > 20)
        return "the other computer runs a newer Quillomare version — update Quillomare on this computer";
    return "the other computer runs an older Quillomare version — update Quillomare there";
}

std::optional<std::string> version_note(std::optional<std::uint64_t> own_build, const PeerCaps& peer) {
    if (!own_build) return std::nullopt;
    if (!peer.build) return std::string("older version — update that computer");
    if (*peer.build < *own_build) return fmt::format("older version (build {}) — update that computer", *peer.build);
    if (*peer.build > *own_build) return fmt::format("newer version (build {}) — update this computer", *peer.build);
    return std::nullopt;
}

std::optional<std::string_view> required_capability(const qc::Packet& packet) {
    namespace p = qc::packet;
    if (auto* t = std::get_if<p::ClipboardText>(&packet)) return t->age_ms ? std::optional("clipage1"sv) : std::nullopt;
    if (auto* o = std::get_if<p::TransferOffer>(&packet)) return o->age_ms ? std::optional("clipage1"sv) : std::nullopt;
    if (auto* f = std::get_if<p::ClipFilesOffer>(&packet)) return f->age_ms ? std::optional("clipage1"sv) : std::nullopt;
    if (auto* c = std::get_if<p::TransferCancel>(&packet)) return c->by_sender ? std::optional("cancel1"sv) : std::nullopt;
    if (std::holds_alternative<p::ExtendPhase>(packet)) return "phase1"sv;
    if (std::holds_alternative<p::ExtendPresent>(packet)) return "ttff1"sv;
    if (std::holds_alternative<p::VideoStats>(packet)) return "vstats1"sv;
    return std::nullopt;
}

bool capable_of(const qc::Packet& packet, const PeerCaps& peer) {
    const auto word = required_capability(packet);
    return !word || peer.has(*word);
}

bool send_if_capable(CoreState& state, const qc::Uuid& peer, qc::Packet packet) {
    auto it = state.pairing.sessions.find(peer);
    if (it == state.pairing.sessions.end()) return false;
    if (!capable_of(packet, peer_capabilities(state.pairing.peer_caps, peer, *state.env))) return false;
    return session_link::offer(it->second.session, std::move(packet), session_link::Queue::B);
}

bool peer_hides_stats_overlay(const CoreState& state, const qc::Uuid& peer) {
    auto it = state.pairing.peer_caps.find(peer);
    if (it == state.pairing.peer_caps.end() || state.env->is_set("QUILLOMARE_RIG_NO_CAPS")) return false;
    return std::ranges::find(it->second, hide_stats_overlay_token) != it->second.end();
}

std::string version_text() { return fmt::format("{} ({})", qc::version_text, qc::build_label); }

std::size_t remove_stale_update_folders_in(const std::filesystem::path& base, std::uint32_t own_pid,
                                           std::filesystem::file_time_type now) {
    namespace fs = std::filesystem;
    const std::string own = "update-" + std::to_string(own_pid);
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("update-") || name.size() == 7 || name == own) continue;
        if (!std::all_of(name.begin() + 7, name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::error_code entry_ec;
        // A link is never followed out of the folder.
        if (!it->is_directory(entry_ec) || it->is_symlink(entry_ec)) continue;
        auto written = fs::last_write_time(it->path(), entry_ec);
        if (entry_ec || now - written < std::chrono::seconds(600)) continue;
        if (fs::remove_all(it->path(), entry_ec) != static_cast<std::uintmax_t>(-1) && !entry_ec) ++removed;
    }
    return removed;
}

void remove_stale_update_folders() {
    auto local = local_app_data_dir();
    if (!local) return;
    auto removed = remove_stale_update_folders_in(*local / "Quillomare", static_cast<std::uint32_t>(::getpid()),
                                                  std::filesystem::file_time_type::clock::now());
    if (removed > 0)
        qc::log::get("quillomare_app::core::support")->info("removed earlier self-update staging folders removed={}", removed);
}

}  // namespace quillomare::app::core::support

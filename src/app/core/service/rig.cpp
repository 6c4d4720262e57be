#include "app/core/service/rig.h"

#include "core/ascii.h"

#include "app/core/base/state.h"
#include "app/core/extend/extend_session.h"
#include "app/core/pairing/pairing.h"
#include "app/core/settings/connection_commands.h"
#include "core/log.h"
#include "core/peer_name.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

namespace quillomare::app::core::rig {
namespace {

namespace qc = quillomare::core;

std::string devices_text(const CoreState& s) {
    std::vector<const devices::DiscoveredDevice*> rows;
    for (const auto& [uuid, row] : s.devices.rows) rows.push_back(&row);
    if (rows.empty()) return "no devices\n";
    std::ranges::sort(rows, [](auto* a, auto* b) { return std::tie(a->name, a->uuid) < std::tie(b->name, b->uuid); });
    std::string out;
    for (const auto* row : rows)
        out += fmt::format("{} {} state={} trusted={} session={} pairing_pending={}\n", row->uuid.to_string(),
                           row->name, devices::to_string(row->state),
                           row->trusted || s.devices.trust.devices.contains(row->uuid),
                           s.pairing.sessions.contains(row->uuid), s.pairing.pending.contains(row->uuid));
    return out;
}

std::vector<Candidate> without_session(const CoreState& s) {
    std::vector<Candidate> out;
    for (const auto& [uuid, row] : s.devices.rows)
        if (!s.pairing.sessions.contains(uuid)) out.emplace_back(uuid, row.name);
    return out;
}

std::vector<Candidate> pending_pairings(const CoreState& s) {
    std::vector<Candidate> out;
    for (const auto& [uuid, pending] : s.pairing.pending) out.emplace_back(uuid, pending.intro.device_name);
    return out;
}

std::vector<Candidate> with_session(const CoreState& s) {
    std::vector<Candidate> out;
    for (const auto& [uuid, session] : s.pairing.sessions) {
        const auto* row = s.devices.rows.find(uuid);
        out.emplace_back(uuid, row ? row->name : std::string());
    }
    return out;
}

asio::awaitable<std::string> stop_extend(CoreState& s) {
    if (!s.extend) co_return "no extend session\n";
    co_await extend_session::stop_by_user(s, s.extend->peer);
    co_return "stopped\n";
}

}  // namespace

std::variant<qc::Uuid, std::string> resolve(std::string_view arg, const std::vector<Candidate>& candidates) {
    const auto needle = qc::ascii_lower(arg);
    std::vector<const Candidate*> hits;
    for (const auto& c : candidates)
        if (qc::ascii_lower(c.second).find(needle) != std::string::npos) hits.push_back(&c);
    if (hits.empty()) return fmt::format("no device matches '{}'\n", needle);
    if (hits.size() > 1) {
        std::ranges::sort(hits, [](auto* a, auto* b) { return std::tie(a->second, a->first) < std::tie(b->second, b->first); });
        std::string names;
        for (const auto* h : hits) names += (names.empty() ? "" : ", ") + h->second;
        return fmt::format("'{}' matches {} devices: {}\n", needle, hits.size(), names);
    }
    return hits.front()->first;
}

asio::awaitable<void> run_verb(CoreState& s, std::string verb, std::string arg, command::ReplySender reply) {
    // The verb and its argument come from a URL: logged cleaned and cut.
    qc::log::get(log_target)
        ->info("rig verb (ADR-219) verb={} arg={}", qc::clean_peer_text(verb, 64), qc::clean_peer_text(arg, 200));
    std::string answer;
    auto pick = [&](const std::vector<Candidate>& candidates) -> std::optional<qc::Uuid> {
        auto found = resolve(arg, candidates);
        if (auto* text = std::get_if<std::string>(&found)) {
            answer = std::move(*text);
            return std::nullopt;
        }
        return std::get<qc::Uuid>(found);
    };
    if (verb == "devices") {
        answer = devices_text(s);
    } else if (verb == "connect") {
        if (auto peer = pick(without_session(s))) {
            co_await connection_commands::connect(s, *peer);
            answer = fmt::format("connecting to {}\n", peer->to_string());
        }
    } else if (verb == "trust") {
        if (auto peer = pick(pending_pairings(s))) {
            co_await pairing::decide(s, *peer, true);
            answer = fmt::format("trusted {}\n", peer->to_string());
        }
    } else if (verb == "stop" || (verb == "extend" && arg == "stop")) {
        answer = co_await stop_extend(s);
    } else if (verb == "extend") {
        if (auto peer = pick(with_session(s))) {
            co_await extend_session::start_host(s, *peer);
            answer = fmt::format("extend requested with {}\n", peer->to_string());
        }
    } else {
        answer = fmt::format("unknown rig verb '{}' — devices, connect, trust, extend, stop\n",
                             qc::clean_peer_text(verb, 64));
    }
    reply.reply(std::move(answer));
}

}  // namespace quillomare::app::core::rig

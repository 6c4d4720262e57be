#include "net/discovery/discovery.h"

#include "core/ascii.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <random>

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/log.h"
#include "core/os_kind.h"
#include "core/version.h"
#include "core/peer_name.h"

namespace quillomare::net::discovery {

namespace {

constexpr auto use_tuple_result = asio::experimental::as_tuple(asio::use_awaitable);

const mdns::TxtEntry* txt_value(const std::vector<mdns::TxtEntry>& txt, std::string_view key) {
    for (const auto& e : txt) {
        if (core::ascii_lower(e.key) == key) return &e;
    }
    return nullptr;
}

core::Uuid random_v4() {
    core::Uuid u;
    if (RAND_bytes(u.bytes.data(), static_cast<int>(u.bytes.size())) != 1) {
        std::random_device rd;
        for (auto& b : u.bytes) b = static_cast<std::uint8_t>(rd());
    }
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

}  // namespace

Announcement own_announcement(const core::Uuid& uuid, std::string device_name, std::uint16_t session_port) {
    return {uuid, std::move(device_name), std::string(core::os_kind_word(core::current_os_kind())),
            std::string(core::version_text), session_port};
}

mdns::ServiceInfo service_record(const Announcement& own) {
    const std::string id = own.uuid.to_string();
    return {std::string(service_type), id, id + ".local.", own.session_port,
            {{"uuid", id}, {"name", own.device_name}, {"os", own.os}, {"ver", own.app_version}}};
}

Discovery start(const asio::any_io_executor& executor, const Announcement& own, const EventSink& events,
                StartOptions options) {
    Discovery d;
    d.probes = std::make_shared<ProbeChannel>(executor, unbounded);
    d.udp_task = Task::spawn(executor, [own, events, probes = d.probes, udp = std::move(options.udp)]() mutable {
        return run_udp(own, events, probes, std::move(udp));
    });

    auto failed = [&](std::string text) {
        d.mdns_error = NetError::discovery(std::move(text));
        d.browse_task = Task();
        d.responder.reset();
    };
    auto responder = mdns::Responder::start(std::move(options.mdns));
    if (!responder) {
        failed(responder.error());
        return d;
    }
    d.responder = std::move(*responder);
    if (auto reg = d.responder->register_service(service_record(own)); !reg) {
        failed(reg.error());
        return d;
    }
    auto browse = d.responder->browse(service_type, executor);
    if (!browse) {
        failed(browse.error());
        return d;
    }
    d.browse_task = Task::spawn(executor, [channel = *browse, uuid = own.uuid, events] {
        return browse_mdns(channel, uuid, events);
    });
    return d;
}

void stop(Discovery& d) {
    d.udp_task.abort();
    d.browse_task.abort();
    if (d.responder) d.responder->shutdown();
    d.responder.reset();
    d.probes.reset();
    d.mdns_error.reset();
}

void probe(const Discovery& d, const asio::ip::address& ip) {
    if (d.probes) (void)d.probes->try_send(asio::error_code{}, ip);
}

std::optional<DiscoveryEvent> event_from_resolved(const mdns::ResolvedService& s, const core::Uuid& own) {
    const auto* uuid_text = txt_value(s.txt, "uuid");
    if (uuid_text == nullptr) return std::nullopt;
    auto uuid = core::parse_uuid(uuid_text->value);
    if (!uuid || *uuid == own) return std::nullopt;
    std::optional<asio::ip::address> address;
    for (const auto& a : s.addresses)
        if (a.is_v4() && !a.is_unspecified()) {
            address = a;
            break;
        }
    if (!address) return std::nullopt;
    const auto* name = txt_value(s.txt, "name");
    const auto* os = txt_value(s.txt, "os");
    const auto* ver = txt_value(s.txt, "ver");
    return DiscoveryEvent{name ? core::clean_peer_name(name->value) : std::string("Unknown"),
                          os ? os->value : std::string(),
                          ver ? core::clean_peer_version(ver->value) : std::string(),
                          *uuid,
                          s.port,
                          *address,
                          DiscoveryVia::Mdns};
}

asio::awaitable<void> browse_mdns(std::shared_ptr<mdns::BrowseChannel> browse, core::Uuid own, EventSink events) {
    co_await asio::this_coro::throw_if_cancelled(false);
    for (;;) {
        auto [ec, result] = co_await browse->async_receive(use_tuple_result);
        if (ec) co_return;  // the responder stopped, or the task was aborted
        if (result.kind != mdns::BrowseKind::Resolved) continue;
        auto event = event_from_resolved(result.service, own);
        if (!event) continue;
        if (!co_await events(std::move(*event))) co_return;
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
    }
}

bool mock_devices_enabled(const core::Environment& env) { return env.is_set("QUILLOMARE_MOCK_DEVICES"); }

std::vector<MockDevice> mock_devices() {
    struct Row {
        const char* name;
        const char* os;
        MockState state;
        bool trusted;
    };
    static constexpr Row rows[] = {
        {"Windows Gaming PC", "windows", MockState::Connected, true},
        {"Studio Display Mac", "macos", MockState::Connected, true},
        {"Ubuntu Laptop", "linux", MockState::Connected, true},
        {"Render Node 01", "linux", MockState::Connected, true},
        {"Render Node 02", "linux", MockState::Connected, true},
        {"Reception PC", "windows", MockState::Discovered, true},
        {"Test Bench Win11", "windows", MockState::Discovered, true},
        {"Kiosk Pi", "linux", MockState::Offline, true},
        {"Design MacBook", "macos", MockState::Connected, true},
        {"QA Surface", "windows", MockState::Offline, true},
        {"Unknown Laptop", "linux", MockState::Discovered, false},
    };
    std::vector<MockDevice> out;
    for (const auto& r : rows) {
        std::string label;
        for (const char* c = r.name; *c; ++c)
            label.push_back(*c == ' ' ? '-' : core::ascii_lower(*c));
        out.push_back({r.name, std::move(label), r.os, "0.1.0", random_v4(), r.state, r.trusted});
    }
    return out;
}

}  // namespace quillomare::net::discovery

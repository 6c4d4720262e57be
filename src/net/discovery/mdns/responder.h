#pragma once
// A multicast DNS responder and DNS-SD browser on its own thread ("mDNS_daemon").
//
// It shares port 5353 with any other responder on the host (address and port reuse, with
// multicast loopback on), answers queries for the services registered with it, announces
// them when registered and says goodbye (TTL 0) when it stops. A browse sends queries with
// growing intervals and reports each instance whose SRV, TXT and address records are all
// known. Everything it keeps of what it hears is capped.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/error_code.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/address_v4.hpp>

#include "net/discovery/interfaces.h"
#include "net/discovery/mdns/message.h"

namespace quillomare::net::discovery::mdns {

struct ServiceInfo {
    std::string service_type;  // "_quillomare._tcp.local."
    std::string instance;      // one label
    std::string host;          // "<name>.local."
    std::uint16_t port = 0;
    std::vector<TxtEntry> txt;
};

struct ResolvedService {
    std::string instance;
    std::string full_name;
    std::string host;
    std::uint16_t port = 0;
    std::vector<asio::ip::address> addresses;
    std::vector<TxtEntry> txt;
};

enum class BrowseKind { Resolved, Removed };

struct BrowseResult {
    BrowseKind kind = BrowseKind::Resolved;
    ResolvedService service;
};

using BrowseChannel = asio::experimental::concurrent_channel<void(asio::error_code, BrowseResult)>;

struct ResponderOptions {
    InterfaceSource interfaces = system_interfaces;
    std::uint16_t port = 5353;
    asio::ip::address_v4 group = asio::ip::make_address_v4("224.0.0.251");
    std::size_t browse_queue = 256;    // results that do not fit are dropped
    std::size_t instance_limit = 256;  // instances and hosts kept from what is heard
    std::size_t addresses_per_host = 8;
};

class Responder {
public:
    struct Stats {
        std::size_t instances = 0;
        std::size_t hosts = 0;
        std::size_t packets = 0;  // datagrams handled
    };

    // Opens the socket, joins the group on every IPv4 interface and starts the thread.
    static std::expected<std::unique_ptr<Responder>, std::string> start(ResponderOptions options = {});

    // Sends the goodbye, ends the thread and waits for it.
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    std::expected<void, std::string> register_service(const ServiceInfo& service);
    // Results are delivered on a channel bound to `executor` (the reader's), so that the
    // channel outlives this thread.
    std::expected<std::shared_ptr<BrowseChannel>, std::string> browse(std::string_view service_type,
                                                                      const asio::any_io_executor& executor);

    // Asks the thread to say goodbye and end; returns at once.
    void shutdown();

    Stats stats() const;

    struct Impl;

private:
    explicit Responder(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
    std::thread thread_;
};

}  // namespace quillomare::net::discovery::mdns

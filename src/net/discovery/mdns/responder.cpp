/*
 * Answers multicast DNS queries for registered services and tracks the instances heard for browsed
 * types, on one thread that runs the io_context. A datagram goes from receive through on_datagram
 * either to answer, which reads the registered services, or to handle_response, which fills the
 * heard and hosts maps and then delivers complete instances to the browse channels or queues a
 * batched query for what is missing. Public calls check their arguments on the caller's thread and
 * post the rest, so those maps need no lock; the statistics are copied out under a mutex. The
 * socket must be open before the first receive, and goodbyes must go out before it closes.
 */
#include "net/discovery/mdns/responder.h"

#include "core/ascii.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/multicast.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/core.h>

namespace quillomare::net::discovery::mdns {

namespace {

using asio::ip::udp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Seconds. Used for SRV and address records; PTR and TXT records use the longer other_ttl.
constexpr std::uint32_t host_ttl = 120;
constexpr std::uint32_t other_ttl = 4500;
// Size of the receive buffer; a longer datagram would arrive cut off at this length.
constexpr std::size_t max_datagram = 9000;
// Queries this responder sends to resolve what it heard: held back a short random while so
// that answers in the packets just behind (or other hosts' answers) make them unneeded,
// batched into messages that stay within one Ethernet frame, and drawn from a budget per
// interface, so that what others send cannot turn into a storm of our queries.
constexpr auto resolve_delay_min = 20ms;
constexpr auto resolve_delay_max = 120ms;
// Compared with an estimate that ignores name compression, so the encoded message does not come
// out larger than the estimate.
constexpr std::size_t query_message_bytes = 1400;
constexpr double query_burst = 4;           // messages
// An empty bucket earns one whole message in 0.5 s, which is the wait query_retry uses.
constexpr double query_refill_per_s = 2;    // messages
constexpr auto query_retry = 500ms;         // when the budget ran dry with questions left

// One local IPv4 address with its netmask. Entries are told apart by address, so an interface with
// two addresses has two entries, each with its own query budget.
struct LocalInterface {
    asio::ip::address_v4 address;
    asio::ip::address_v4 mask;
    // Budget of resolving queries on this interface (a token bucket of messages).
    double query_tokens = query_burst;
    Clock::time_point refilled = Clock::now();

    // Refills lazily from the time passed instead of using a timer. With 0.5 tokens left and 0.25
    // s gone, the bucket holds 0.5 + 0.25 * 2 = 1, so the call succeeds and leaves 0. The count
    // and the time move together even on refusal, or the same span would be credited twice.
    bool take_query_token(Clock::time_point now) {
        const double elapsed = std::chrono::duration<double>(now - refilled).count();
        query_tokens = std::min(query_burst, query_tokens + elapsed * query_refill_per_s);
        refilled = now;
        if (query_tokens < 1) return false;
        query_tokens -= 1;
        return true;
    }
    bool contains(const asio::ip::address_v4& a) const {
        return (a.to_uint() & mask.to_uint()) == (address.to_uint() & mask.to_uint());
    }
};

// A service we answer for, with names already checked by register_service. Entries are appended
// and not removed while running, so an index into the list stays valid.
struct Registered {
    Name type;
    Name full;
    Name host;
    std::uint16_t port;
    TxtRecord txt;
};

// Map key for a name. Lower-casing makes it agree with same_name, and the escaping in name_text
// keeps a label "a.b" apart from the two labels "a" and "b".
std::string key_of(const Name& n) {
    return core::ascii_lower(name_text(n));
}

// Parses a name and applies the DNS size limits, counting as on the wire: one length byte per
// label plus the closing zero byte, which is why the total starts at 1. "_quillomare._tcp.local."
// counts 1 + 12 + 5 + 6 = 24.
std::expected<Name, std::string> checked_name(std::string_view text, std::string_view what) {
    Name n = name_from_text(text);
    if (n.empty()) return std::unexpected(fmt::format("empty {}", what));
    std::size_t total = 1;
    for (const auto& l : n) {
        if (l.size() > 63) return std::unexpected(fmt::format("{} has a label longer than 63 bytes", what));
        total += l.size() + 1;
    }
    if (total > 255) return std::unexpected(fmt::format("{} is longer than 255 bytes", what));
    return n;
}

// The DNS-SD name that lists service types rather than instances: PTR records under it point at a
// type. It is parsed once, on first use.
const Name& services_meta() {
    static const Name n = name_from_text("_services._dns-sd._udp.local.");
    return n;
}

// What is known of one instance. Its parts may arrive in different packets and run out separately;
// it is reportable once srv and txt are set and the host named by srv has an address. The expiry
// of srv or txt has meaning only while that record is set.
struct Heard {
    Name name;
    Name type;
    Clock::time_point ptr_expiry{};
    std::optional<SrvRecord> srv;
    // Must change together with srv, since address records are matched to instances through this
    // key.
    std::string srv_host;  // key_of(srv->target)
    Clock::time_point srv_expiry{};
    std::optional<TxtRecord> txt;
    Clock::time_point txt_expiry{};
    Clock::time_point last_query{};
    // Decides which entry is evicted when the map is full; it plays no part in expiry.
    Clock::time_point last_seen{};
};

// Addresses of one host with the time each runs out. Kept apart from Heard because several
// instances can point at the same host.
struct HeardHost {
    Name name;
    std::map<asio::ip::address, Clock::time_point> addresses;
    Clock::time_point last_seen{};
};

// One running browse. Timer handlers refer to it by its index, because the vector may move its
// elements when another browse is added.
struct Browse {
    Name type;
    std::shared_ptr<BrowseChannel> channel;
    std::unique_ptr<asio::steady_timer> timer;
    // Wait before the next repeat of the query; schedule_query doubles it up to 60 s.
    Clock::duration interval = 1s;
};

}  // namespace

// State owned by the network thread once start has launched it. Other threads reach it by posting
// to io, except for the statistics under their mutex.
struct Responder::Impl {
    explicit Impl(ResponderOptions o) : options(std::move(o)), socket(io), sweep(io), resolve_timer(io) {}

    ResponderOptions options;
    // Declared ahead of the socket and timers, which are built on it and have to be destroyed
    // before it.
    asio::io_context io;
    udp::socket socket;
    asio::steady_timer sweep;
    std::optional<Clock::time_point> sweep_at;  // when the armed sweep runs
    std::vector<LocalInterface> interfaces;
    std::vector<Registered> services;
    std::vector<Browse> browses;
    std::map<std::string, Heard> heard;
    std::map<std::string, HeardHost> hosts;
    // Filled by the pending receive together with from. One receive is outstanding at a time, and
    // the next starts after the datagram has been handled, so one buffer is enough.
    std::array<std::uint8_t, max_datagram> buffer{};
    udp::endpoint from;
    // Set once by stop; handlers that still run afterwards check it and do nothing more.
    bool stopping = false;
    // Instances waiting to be resolved by the next batch of queries.
    std::set<std::string> to_resolve;
    asio::steady_timer resolve_timer;
    // True while resolve_timer has a wait pending, so that later requests join that batch instead
    // of pushing it back.
    bool resolve_scheduled = false;
    std::minstd_rand rng{std::random_device{}()};

    mutable std::mutex stats_mutex;
    Stats stats_copy;

    // ---- setup -------------------------------------------------------------------------

    std::expected<void, std::string> open() {
        // A list supplied through the options replaces the system's own.
        auto list = options.interfaces ? options.interfaces() : system_interfaces();
        if (!list) return std::unexpected(fmt::format("cannot list network interfaces: {}", list.error().message()));
        for (const auto& e : *list) {
            if (!e.address.is_v4() || e.address.is_loopback()) continue;
            LocalInterface li{e.address.to_v4(), e.netmask.is_v4() ? e.netmask.to_v4() : asio::ip::address_v4::broadcast()};
            if (std::none_of(interfaces.begin(), interfaces.end(), [&](auto& x) { return x.address == li.address; }))
                interfaces.push_back(li);
        }
        asio::error_code ec;
        socket.open(udp::v4(), ec);
        if (ec) return std::unexpected(fmt::format("cannot open the mDNS socket: {}", ec.message()));
        ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
        int one = 1;
        // Both reuse options have to be set before bind, so that another mDNS program on this host
        // can share the port. From here each step runs only if the one before succeeded, and the
        // first error is reported after the bind.
        socket.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec && ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)
            ec = asio::error_code(errno, asio::system_category());
        // Lets programs on this host, this one included, hear what is sent; a browse here can thus
        // find services registered here.
        if (!ec) socket.set_option(asio::ip::multicast::enable_loopback(true), ec);
        if (!ec) socket.set_option(asio::ip::multicast::hops(255), ec);
        if (!ec) socket.bind({asio::ip::address_v4::any(), options.port}, ec);
        if (ec) return std::unexpected(fmt::format("cannot bind the mDNS port {}: {}", options.port, ec.message()));
        std::size_t joined = 0;
        for (const auto& li : interfaces) {
            asio::error_code jec;
            socket.set_option(asio::ip::multicast::join_group(options.group, li.address), jec);
            // An address_in_use error means the group was already joined on that interface, for
            // instance through its other address, so it counts as success. One joined interface is
            // enough to go on.
            if (!jec || jec == asio::error::address_in_use) ++joined;
        }
        if (joined == 0) return std::unexpected("no network interface could join the mDNS group");
        return {};
    }

    // ---- sending -----------------------------------------------------------------------

    void send_on(const LocalInterface& li, const Message& m) {
        // Best effort: a message that cannot be encoded or sent is dropped without a report, as a
        // lost datagram would be.
        auto bytes = encode(m);
        if (!bytes) return;
        asio::error_code ec;
        // The outgoing interface is a setting of the shared socket, so it has to be chosen again
        // before each multicast send.
        socket.set_option(asio::ip::multicast::outbound_interface(li.address), ec);
        if (ec) return;
        socket.send_to(asio::buffer(*bytes), udp::endpoint(options.group, options.port), 0, ec);
    }

    bool on_local_link(const asio::ip::address& a) const {
        // The version test must come first, because to_v4 throws for an IPv6 address.
        return a.is_v4() &&
               std::any_of(interfaces.begin(), interfaces.end(), [&](const auto& li) { return li.contains(a.to_v4()); });
    }

    // The interfaces whose subnet holds the source, or the whole list when none does. The pointers
    // stay valid because the list does not change after open.
    std::vector<const LocalInterface*> interfaces_for(const asio::ip::address& source) {
        std::vector<const LocalInterface*> out;
        if (source.is_v4())
            for (const auto& li : interfaces)
                if (li.contains(source.to_v4())) out.push_back(&li);
        if (out.empty())
            for (const auto& li : interfaces) out.push_back(&li);
        return out;
    }

    // Address records for the service's host: the one address of `on`, or those of every interface
    // when it is null. Answering with the address of the link in question gives a peer one it can
    // reach there.
    std::vector<Record> address_records(const Registered& s, const LocalInterface* on, std::uint32_t ttl) {
        std::vector<Record> out;
        for (const auto& li : interfaces) {
            if (on != nullptr && li.address != on->address) continue;
            out.push_back({s.host, rr::A, rr::IN, true, ttl, ARecord{li.address}});
        }
        return out;
    }

    // No cache-flush bit here: many hosts share a type name, and the bit would make listeners
    // forget the others' instances. SRV and TXT records belong to one instance and do set it.
    Record ptr_record(const Registered& s, std::uint32_t ttl) { return {s.type, rr::PTR, rr::IN, false, ttl, PtrRecord{s.full}}; }
    Record srv_record(const Registered& s, std::uint32_t ttl) {
        return {s.full, rr::SRV, rr::IN, true, ttl, SrvRecord{0, 0, s.port, s.host}};
    }
    Record txt_record(const Registered& s, std::uint32_t ttl) { return {s.full, rr::TXT, rr::IN, true, ttl, s.txt}; }

    // Every record of a service, as an unsolicited response on one interface.
    Message full_response(const Registered& s, const LocalInterface& li, bool goodbye) {
        Message m;
        m.flags = Message::response_flags;
        // A TTL of 0 tells listeners to drop the record, just as handle_response treats it.
        const auto ttl = [&](std::uint32_t t) { return goodbye ? 0u : t; };
        m.answers.push_back(ptr_record(s, ttl(other_ttl)));
        m.answers.push_back(srv_record(s, ttl(host_ttl)));
        m.answers.push_back(txt_record(s, ttl(other_ttl)));
        // A goodbye withdraws the records that belong to this service; the type listing and the
        // addresses may serve others as well.
        if (!goodbye) {
            m.answers.push_back({services_meta(), rr::PTR, rr::IN, false, other_ttl, PtrRecord{s.type}});
            for (auto& r : address_records(s, &li, host_ttl)) m.answers.push_back(std::move(r));
        }
        return m;
    }

    // Sends the service's records now and repeats a second later until `remaining` is used up: 2
    // means two rounds. It takes an index because the list may grow, and move, between rounds.
    void announce(std::size_t index, int remaining) {
        if (stopping || index >= services.size()) return;
        for (const auto& li : interfaces) send_on(li, full_response(services[index], li, false));
        if (remaining > 1) {
            auto t = std::make_shared<asio::steady_timer>(io, 1s);
            // The handler holds the timer's shared pointer, which keeps the timer alive until it
            // fires.
            t->async_wait([this, t, index, remaining](const asio::error_code& ec) {
                if (!ec) announce(index, remaining - 1);
            });
        }
    }

    void goodbye() {
        for (const auto& s : services)
            for (const auto& li : interfaces) send_on(li, full_response(s, li, true));
    }

    // ---- answering ---------------------------------------------------------------------

    static bool known(const Message& query, const Record& r) {
        // True when the asker already lists this record with at least half our TTL left. For 4500
        // s, a listed TTL of 2250 suppresses the answer and 2249 does not. The 64-bit product
        // cannot overflow.
        return std::any_of(query.answers.begin(), query.answers.end(), [&](const Record& k) {
            return k.type == r.type && same_name(k.name, r.name) && k.data == r.data && std::uint64_t{k.ttl} * 2 >= r.ttl;
        });
    }

    // The TTL is not compared, so the first copy added stays and later ones are dropped.
    static void add_unique(std::vector<Record>& list, Record r) {
        for (const auto& x : list)
            if (x.type == r.type && same_name(x.name, r.name) && x.data == r.data) return;
        list.push_back(std::move(r));
    }

    // Builds a separate reply for each interface that fits the source, since the address records
    // differ by interface. Answers and additional records are collected apart, and the two are
    // compared once the known answers have been removed.
    void answer(const Message& query, const udp::endpoint& source) {
        if (services.empty()) return;
        const bool legacy = source.port() != options.port;
        // A plain DNS query gets a unicast answer; only from our own links, so that a forged
        // source cannot turn this responder against a third party.
        if (legacy && !on_local_link(source.address())) return;
        for (const LocalInterface* li : interfaces_for(source.address())) {
            Message reply;
            reply.flags = Message::response_flags;
            std::vector<Record> additional;
            for (const auto& q : query.questions) {
                if (q.klass != rr::IN && q.klass != rr::ANY) continue;
                const bool any = q.type == rr::ANY;
                for (const auto& s : services) {
                    // A question for the type also brings SRV, TXT and address records as
                    // additional ones, so the asker can resolve the instance without a second
                    // query.
                    if ((any || q.type == rr::PTR) && same_name(q.name, s.type)) {
                        add_unique(reply.answers, ptr_record(s, other_ttl));
                        add_unique(additional, srv_record(s, host_ttl));
                        add_unique(additional, txt_record(s, other_ttl));
                        for (auto& r : address_records(s, li, host_ttl)) add_unique(additional, std::move(r));
                    }
                    // Two services of the same type give the same record here, and add_unique
                    // keeps one.
                    if ((any || q.type == rr::PTR) && same_name(q.name, services_meta()))
                        add_unique(reply.answers, {services_meta(), rr::PTR, rr::IN, false, other_ttl, PtrRecord{s.type}});
                    if (same_name(q.name, s.full)) {
                        if (any || q.type == rr::SRV) {
                            add_unique(reply.answers, srv_record(s, host_ttl));
                            for (auto& r : address_records(s, li, host_ttl)) add_unique(additional, std::move(r));
                        }
                        if (any || q.type == rr::TXT) add_unique(reply.answers, txt_record(s, other_ttl));
                    }
                    if (same_name(q.name, s.host) && (any || q.type == rr::A))
                        for (auto& r : address_records(s, li, host_ttl)) add_unique(reply.answers, std::move(r));
                }
            }
            std::erase_if(reply.answers, [&](const Record& r) { return known(query, r); });
            // Stay silent on this interface if nothing is left to tell; another may still have an
            // address the asker does not know.
            if (reply.answers.empty()) continue;
            for (auto& r : additional) {
                const bool dup = std::any_of(reply.answers.begin(), reply.answers.end(), [&](const Record& a) {
                    return a.type == r.type && same_name(a.name, r.name) && a.data == r.data;
                });
                if (!dup) reply.additionals.push_back(std::move(r));
            }
            if (legacy) {
                // A plain DNS client asked on another port: answer it alone, as a DNS server would.
                reply.id = query.id;
                // A plain DNS client matches the reply to its request by the id and the question,
                // so both are echoed.
                reply.questions = query.questions;
                for (auto* sec : {&reply.answers, &reply.additionals})
                    for (auto& r : *sec) {
                        // Such a client does not follow later announcements or goodbyes, so it may
                        // keep the records for 10 s at most. The flush bit is cleared because it
                        // sits in the class field, where plain DNS would read another class.
                        r.ttl = std::min<std::uint32_t>(r.ttl, 10);
                        r.cache_flush = false;
                    }
                if (auto bytes = encode(reply)) {
                    asio::error_code ec;
                    socket.send_to(asio::buffer(*bytes), source, 0, ec);
                }
                // One request gets one unicast reply, even if more interfaces fit.
                return;
            }
            send_on(*li, reply);
        }
    }

    // ---- browsing ----------------------------------------------------------------------

    const Browse* browse_for(const Name& instance) const {
        // An instance name is exactly one label in front of a browsed type: {"Den", "_quillomare",
        // "_tcp", "local"} fits a three-label type, while a name with two extra labels does not.
        if (instance.size() < 2) return nullptr;
        for (const auto& b : browses)
            if (instance.size() == b.type.size() + 1 && name_ends_with(instance, b.type)) return &b;
        return nullptr;
    }

    // Asks for instances of the type and lists those already known, so that their owners need not
    // answer. An entry with 3000 s left is listed; one with 2000 s is below half of 4500 and left
    // out, which invites an answer that renews it.
    void query_type(Browse& b) {
        Message q;
        q.questions.push_back({b.type, rr::PTR, rr::IN, false});
        const auto now = Clock::now();
        for (const auto& [key, h] : heard) {
            if (!same_name(h.type, b.type)) continue;
            const auto left = std::chrono::duration_cast<std::chrono::seconds>(h.ptr_expiry - now).count();
            if (left > static_cast<long>(other_ttl / 2))
                q.answers.push_back({b.type, rr::PTR, rr::IN, false, static_cast<std::uint32_t>(left), PtrRecord{h.name}});
        }
        for (const auto& li : interfaces) send_on(li, q);
    }

    // Arms the next repeat and then doubles the interval. With the first query sent by browse at 0
    // s, repeats follow at 1, 3, 7, 15, 31 and 63 s, and every 60 s from then on.
    void schedule_query(std::size_t index) {
        auto& b = browses[index];
        b.timer->expires_after(b.interval);
        b.interval = std::min<Clock::duration>(b.interval * 2, 60s);
        b.timer->async_wait([this, index](const asio::error_code& ec) {
            if (ec || stopping) return;
            query_type(browses[index]);
            schedule_query(index);
        });
    }

    // Finds or creates the entry for an instance. Map nodes do not move, so the pointer holds
    // until that entry is erased, which a later call may do to make room.
    Heard* instance_entry(const Name& name, const Browse& b, Clock::time_point now) {
        const std::string key = key_of(name);
        if (auto it = heard.find(key); it != heard.end()) return &it->second;
        if (heard.size() >= options.instance_limit) {
            // Full: the entry heard least recently makes room.
            auto oldest = std::min_element(heard.begin(), heard.end(),
                                           [](const auto& a, const auto& c) { return a.second.last_seen < c.second.last_seen; });
            heard.erase(oldest);
        }
        Heard h;
        h.name = name;
        h.type = b.type;
        h.last_seen = now;
        return &heard.emplace(key, std::move(h)).first->second;
    }

    void remove_instance(const std::string& key) {
        auto it = heard.find(key);
        if (it == heard.end()) return;
        // The result must be built and delivered before the entry is erased, since its names come
        // from there. An unknown key does nothing.
        BrowseResult r{BrowseKind::Removed, {}};
        r.service.full_name = name_text(it->second.name);
        r.service.instance = it->second.name.front();
        deliver(it->second.type, std::move(r));
        heard.erase(it);
    }

    void deliver(const Name& type, BrowseResult result) {
        for (auto& b : browses)
            if (same_name(b.type, type)) (void)b.channel->try_send(asio::error_code{}, result);
    }

    // Works in passes: instance records, then addresses, then one report per instance touched.
    // Reporting last means a packet that holds everything yields one complete result and no
    // needless query.
    void handle_response(const Message& m) {
        const auto now = Clock::now();
        std::vector<const Record*> records;
        for (const auto* sec : {&m.answers, &m.additionals})
            for (const auto& r : *sec) records.push_back(&r);
        // Keys of changed instances, each once and in the order first seen.
        std::vector<std::string> touched;
        auto touch = [&](const std::string& k) {
            if (std::find(touched.begin(), touched.end(), k) == touched.end()) touched.push_back(k);
        };
        // Instance records first, so that addresses find the hosts they belong to.
        for (const Record* r : records) {
            if (r->type == rr::PTR) {
                const auto* p = std::get_if<PtrRecord>(&r->data);
                if (p == nullptr) continue;
                const Browse* b = browse_for(p->target);
                // The record must sit under the browsed type itself; a matching target alone is
                // not enough.
                if (b == nullptr || !same_name(r->name, b->type)) continue;
                if (r->ttl == 0) {
                    remove_instance(key_of(p->target));
                    continue;
                }
                Heard* h = instance_entry(p->target, *b, now);
                h->ptr_expiry = now + std::chrono::seconds(r->ttl);
                h->last_seen = now;
                touch(key_of(p->target));
            } else if (r->type == rr::SRV || r->type == rr::TXT) {
                const Browse* b = browse_for(r->name);
                if (b == nullptr) continue;
                const std::string key = key_of(r->name);
                // A goodbye for SRV or TXT drops just that record. The instance stays until expire
                // finds nothing left of it.
                if (r->ttl == 0) {
                    if (auto it = heard.find(key); it != heard.end()) {
                        if (r->type == rr::SRV) it->second.srv.reset();
                        else it->second.txt.reset();
                    }
                    continue;
                }
                Heard* h = instance_entry(r->name, *b, now);
                h->last_seen = now;
                // Checks the decoded data rather than the type number, so a record whose content
                // is of another kind stores nothing.
                if (const auto* s = std::get_if<SrvRecord>(&r->data)) {
                    h->srv = *s;
                    h->srv_host = key_of(s->target);
                    h->srv_expiry = now + std::chrono::seconds(r->ttl);
                } else if (const auto* t = std::get_if<TxtRecord>(&r->data)) {
                    h->txt = *t;
                    h->txt_expiry = now + std::chrono::seconds(r->ttl);
                }
                // An SRV or TXT record also shows that the instance exists, so it may lengthen the
                // instance's life but does not shorten it.
                if (h->ptr_expiry < now + std::chrono::seconds(r->ttl)) h->ptr_expiry = now + std::chrono::seconds(r->ttl);
                touch(key);
            }
        }
        // Hosts whose old addresses were already cleared by this packet. If it brings an A and an
        // AAAA record, both with the flush bit, the first clears the old set and the second must
        // not wipe out the first.
        std::map<std::string, bool> flushed;
        for (const Record* r : records) {
            if (r->type != rr::A && r->type != rr::AAAA) continue;
            const std::string hk = key_of(r->name);
            // Addresses are stored only for hosts that the SRV record of a known instance names,
            // so other devices on the network take no room.
            const bool wanted = std::any_of(heard.begin(), heard.end(),
                                            [&](const auto& e) { return e.second.srv && e.second.srv_host == hk; });
            if (!wanted) continue;
            auto it = hosts.find(hk);
            if (it == hosts.end()) {
                if (hosts.size() >= options.instance_limit) {
                    auto oldest = std::min_element(hosts.begin(), hosts.end(), [](const auto& a, const auto& c) {
                        return a.second.last_seen < c.second.last_seen;
                    });
                    hosts.erase(oldest);
                }
                it = hosts.emplace(hk, HeardHost{r->name, {}, now}).first;
            }
            auto& host = it->second;
            host.last_seen = now;
            if (r->cache_flush && !flushed[hk]) {
                host.addresses.clear();
                flushed[hk] = true;
            }
            asio::ip::address a;
            if (const auto* v4 = std::get_if<ARecord>(&r->data)) a = v4->address;
            else if (const auto* v6 = std::get_if<AaaaRecord>(&r->data)) a = v6->address;
            else continue;
            // At the per-host limit a known address can still be renewed, while a new one is
            // ignored.
            if (r->ttl == 0) {
                host.addresses.erase(a);
            } else if (host.addresses.count(a) != 0 || host.addresses.size() < options.addresses_per_host) {
                host.addresses[a] = now + std::chrono::seconds(r->ttl);
            }
            // One address can complete several instances on the same host, so each of them is
            // looked at again.
            for (const auto& [k, h] : heard)
                if (h.srv && h.srv_host == hk) touch(k);
        }
        for (const auto& k : touched) report_or_resolve(k);
    }

    // Delivers the instance if it is complete, otherwise queues it for the next batch of queries.
    // A complete instance is delivered again each time a packet touches it, so readers must expect
    // repeats.
    void report_or_resolve(const std::string& key) {
        auto it = heard.find(key);
        // A later record in the same packet may have removed or displaced the entry after it was
        // touched.
        if (it == heard.end()) return;
        Heard& h = it->second;
        const HeardHost* host = nullptr;
        if (h.srv)
            if (auto hit = hosts.find(h.srv_host); hit != hosts.end() && !hit->second.addresses.empty())
                host = &hit->second;
        if (h.srv && h.txt && host != nullptr) {
            BrowseResult r;
            r.service.instance = h.name.front();
            r.service.full_name = name_text(h.name);
            r.service.host = name_text(h.srv->target);
            r.service.port = h.srv->port;
            for (const auto& [a, e] : host->addresses) r.service.addresses.push_back(a);
            r.service.txt = txt_entries(*h.txt);
            deliver(h.type, std::move(r));
            return;
        }
        if (to_resolve.size() < options.instance_limit) to_resolve.insert(key);
        schedule_resolve(std::uniform_int_distribution<long>(resolve_delay_min.count(), resolve_delay_max.count())(rng) *
                         1ms);
    }

    void schedule_resolve(Clock::duration after) {
        if (resolve_scheduled || stopping) return;
        resolve_scheduled = true;
        resolve_timer.expires_after(after);
        resolve_timer.async_wait([this](const asio::error_code& ec) {
            // Cleared before resolve_pending runs, because that call may schedule a retry, which
            // would be refused while the flag is still set.
            resolve_scheduled = false;
            if (ec || stopping) return;
            resolve_pending();
        });
    }

    // The questions still needed for one instance, or none when it resolved meanwhile, was
    // asked about within the last second, or is gone.
    std::vector<Question> questions_for(Heard& h) {
        std::vector<Question> out;
        const HeardHost* host = nullptr;
        if (h.srv)
            if (auto hit = hosts.find(h.srv_host); hit != hosts.end() && !hit->second.addresses.empty())
                host = &hit->second;
        if (!h.srv) out.push_back({h.name, rr::SRV, rr::IN, false});
        if (!h.txt) out.push_back({h.name, rr::TXT, rr::IN, false});
        // The address can be asked for only once an SRV record has named the host.
        if (h.srv && host == nullptr) out.push_back({h.srv->target, rr::A, rr::IN, false});
        return out;
    }

    // Sends one message on every interface whose budget allows it; false when none did.
    bool send_query(const Message& q, Clock::time_point now) {
        bool sent = false;
        for (auto& li : interfaces) {
            if (!li.take_query_token(now)) continue;
            send_on(li, q);
            sent = true;
        }
        return sent;
    }

    // Packs the questions of waiting instances into as few messages as fit, while the budget
    // lasts. An instance leaves to_resolve when its message was sent or when it needs nothing now;
    // the rest wait for the retry.
    void resolve_pending() {
        const auto now = Clock::now();
        Message q;
        std::vector<std::string> in_message;
        // Starts at the size of the fixed DNS header.
        std::size_t message_bytes = 12;
        bool budget_left = true;
        auto flush = [&] {
            if (q.questions.empty()) return;
            budget_left = send_query(q, now);
            // Without a successful send the keys stay in to_resolve, so their questions are built
            // anew on the retry.
            if (budget_left)
                for (const auto& k : in_message) {
                    if (auto it = heard.find(k); it != heard.end()) it->second.last_query = now;
                    to_resolve.erase(k);
                }
            q.questions.clear();
            in_message.clear();
            message_bytes = 12;
        };
        for (auto it = to_resolve.begin(); it != to_resolve.end() && budget_left;) {
            // A copy, because the set's own string goes away when the key is erased.
            const std::string key = *it;
            auto hit = heard.find(key);
            std::vector<Question> needed;
            if (hit != heard.end() && now - hit->second.last_query >= 1s) needed = questions_for(hit->second);
            if (needed.empty()) {
                it = to_resolve.erase(it);
                continue;
            }
            // Step on before flush can erase keys from the set. The key now pointed at is not part
            // of the batch being sent, so the iterator stays valid.
            ++it;
            std::size_t bytes = 0;
            // Upper estimate per question: the dotted text, one byte for the root, and four for
            // type and class. "_quillomare._tcp.local." counts 23 + 1 + 4 = 28.
            for (const auto& question : needed) bytes += name_text(question.name).size() + 1 + 4;
            // Sends the batch gathered so far, without this instance, whose questions then open
            // the next message together.
            if (message_bytes + bytes > query_message_bytes) flush();
            if (!budget_left) break;
            for (auto& question : needed) q.questions.push_back(std::move(question));
            in_message.push_back(key);
            message_bytes += bytes;
        }
        if (budget_left) flush();
        if (!to_resolve.empty()) schedule_resolve(query_retry);
    }

    void expire() {
        const auto now = Clock::now();
        std::vector<std::string> gone;
        for (auto& [k, h] : heard) {
            if (h.srv && h.srv_expiry <= now) h.srv.reset();
            if (h.txt && h.txt_expiry <= now) h.txt.reset();
            // The instance goes only when its own time is up and neither SRV nor TXT remains.
            if (h.ptr_expiry <= now && !h.srv && !h.txt) gone.push_back(k);
        }
        // Removed after the loop, because remove_instance erases from the map that the loop walks.
        for (const auto& k : gone) remove_instance(k);
        for (auto it = hosts.begin(); it != hosts.end();) {
            std::erase_if(it->second.addresses, [&](const auto& e) { return e.second <= now; });
            it = it->second.addresses.empty() ? hosts.erase(it) : std::next(it);
        }
    }

    // The earliest moment a record heard runs out, if any.
    std::optional<Clock::time_point> next_expiry() const {
        std::optional<Clock::time_point> t;
        auto take = [&](Clock::time_point e) { if (!t || e < *t) t = e; };
        for (const auto& [k, h] : heard) {
            take(h.ptr_expiry);
            if (h.srv) take(h.srv_expiry);
            if (h.txt) take(h.txt_expiry);
        }
        for (const auto& [name, host] : hosts)
            for (const auto& [a, e] : host.addresses) take(e);
        return t;
    }

    // The sweep runs when the next record runs out (at most once a second), not on a
    // fixed tick: an idle network then lets this thread sleep.
    void schedule_sweep() {
        const auto due = next_expiry();
        if (!due) {
            if (sweep_at) sweep.cancel();
            sweep_at.reset();
            return;
        }
        const auto now = Clock::now();
        // A PTR may have run out while SRV or TXT still holds the entry, which puts the due time
        // in the past. Without this floor the sweep would fire again at once, over and over.
        const auto at = std::max(*due, now + 1s);
        // An earlier sweep already armed is left alone: it finds little to do and arms the next.
        // If one is set for 30 s and a record now runs out in 5 s, the code below moves it
        // forward.
        if (sweep_at && *sweep_at <= at) return;
        sweep_at = at;
        // Setting a new time cancels the old wait, whose handler gets an error and returns without
        // touching sweep_at.
        sweep.expires_at(at);
        sweep.async_wait([this](const asio::error_code& ec) {
            if (ec || stopping) return;
            // Must be cleared before schedule_sweep, which would otherwise take the past time for
            // an armed sweep and arm none.
            sweep_at.reset();
            expire();
            publish_stats();
            schedule_sweep();
        });
    }

    // ---- the receive loop --------------------------------------------------------------

    void receive() {
        // The next receive is started only after the datagram is handled, as both use the same
        // buffer and sender. Closing the socket aborts the pending receive, which ends the loop.
        socket.async_receive_from(asio::buffer(buffer), from, [this](const asio::error_code& ec, std::size_t n) {
            if (stopping || ec == asio::error::operation_aborted) return;
            if (!ec) {
                on_datagram(n);
                publish_stats();
                schedule_sweep();
                receive();
                return;
            }
            // A failing socket must not spin this thread: try again a little later.
            auto t = std::make_shared<asio::steady_timer>(io, 100ms);
            t->async_wait([this, t](const asio::error_code& wec) {
                if (!wec && !stopping) receive();
            });
        });
    }

    void on_datagram(std::size_t n) {
        // A datagram that cannot be decoded is ignored but still counted in packets.
        auto m = decode(std::span<const std::uint8_t>(buffer.data(), n));
        if (m) {
            if (m->is_response()) {
                // Responses come from the mDNS port; anything else is not multicast DNS.
                if (from.port() == options.port && !browses.empty()) handle_response(*m);
            } else if ((m->flags & 0x7800) == 0) {  // a standard query
                answer(*m, from);
            }
        }
        std::lock_guard lock(stats_mutex);
        ++stats_copy.packets;
        stats_copy.instances = heard.size();
        stats_copy.hosts = hosts.size();
    }

    void publish_stats() {
        std::lock_guard lock(stats_mutex);
        stats_copy.instances = heard.size();
        stats_copy.hosts = hosts.size();
    }

    void stop() {
        // Both an explicit shutdown and the destructor post this, so a second call must do
        // nothing.
        if (stopping) return;
        // Goodbyes need the open socket and are sent synchronously, so they are out before it
        // closes.
        goodbye();
        stopping = true;
        asio::error_code ec;
        socket.close(ec);
        sweep.cancel();
        resolve_timer.cancel();
        for (auto& b : browses) {
            b.timer->cancel();
            // Closing the channel lets a waiting reader learn that no more results will come.
            b.channel->close();
        }
        // Needed to make run return, as the work guard in the thread would otherwise keep it
        // waiting.
        io.stop();
    }
};

Responder::Responder(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Opens the socket on the caller's thread so that failures can be returned. The first receive and
// the sweep are set up before the thread starts, so nothing touches the state from two threads.
std::expected<std::unique_ptr<Responder>, std::string> Responder::start(ResponderOptions options) {
    auto impl = std::make_shared<Impl>(std::move(options));
    if (auto opened = impl->open(); !opened) return std::unexpected(opened.error());
    std::unique_ptr<Responder> r(new Responder(impl));
    impl->receive();
    impl->schedule_sweep();
    try {
        // The thread shares ownership of the state, which therefore lives until run has returned.
        r->thread_ = std::thread([impl] {
            pthread_setname_np(pthread_self(), "mDNS_daemon");
            // Keeps run from returning while no work is pending.
            auto guard = asio::make_work_guard(impl->io);
            impl->io.run();
        });
    } catch (const std::system_error& e) {
        return std::unexpected(fmt::format("cannot start the mDNS thread: {}", e.what()));
    }
    return r;
}

Responder::~Responder() {
    shutdown();
    // The thread is not joinable if starting it failed. Otherwise this waits until the posted stop
    // has run.
    if (thread_.joinable()) thread_.join();
}

// Work posted to the thread holds a plain pointer: a handler left in the stopped io_context
// must not keep the state that owns that io_context alive. The state outlives the thread.
void Responder::shutdown() {
    // Returns without waiting; the goodbyes are sent later on the network thread.
    asio::post(impl_->io, [impl = impl_.get()] { impl->stop(); });
}

// Checks the whole service on the caller's thread, then hands it over. Success means it was
// accepted, not that it has been announced yet.
std::expected<void, std::string> Responder::register_service(const ServiceInfo& service) {
    auto type = checked_name(service.service_type, "service type");
    if (!type) return std::unexpected(type.error());
    auto host = checked_name(service.host, "host name");
    if (!host) return std::unexpected(host.error());
    if (service.instance.empty() || service.instance.size() > 63)
        return std::unexpected("an instance name must be 1 to 63 bytes");
    // The instance becomes a single label without being parsed, so dots in it stay part of the
    // name.
    Name full{service.instance};
    full.insert(full.end(), type->begin(), type->end());
    if (name_text(full).size() > 255) return std::unexpected("the service name is longer than 255 bytes");
    TxtRecord txt = make_txt(service.txt);
    for (const auto& s : txt.strings)
        if (s.size() > 255) return std::unexpected("a TXT entry is longer than 255 bytes");
    Registered reg{std::move(*type), std::move(full), std::move(*host), service.port, std::move(txt)};
    asio::post(impl_->io, [impl = impl_.get(), reg = std::move(reg)]() mutable {
        if (impl->stopping) return;
        impl->services.push_back(std::move(reg));
        // Announces the entry just added, in two rounds a second apart.
        impl->announce(impl->services.size() - 1, 2);
    });
    return {};
}

std::expected<std::shared_ptr<BrowseChannel>, std::string> Responder::browse(std::string_view service_type,
                                                                           const asio::any_io_executor& executor) {
    auto type = checked_name(service_type, "service type");
    if (!type) return std::unexpected(type.error());
    // The channel runs on the caller's executor, so results are received there, and the queue
    // length is bounded by the options.
    auto channel = std::make_shared<BrowseChannel>(executor, impl_->options.browse_queue);
    asio::post(impl_->io, [impl = impl_.get(), channel, type = std::move(*type)]() mutable {
        if (impl->stopping) {
            channel->close();
            return;
        }
        Browse b{std::move(type), channel, std::make_unique<asio::steady_timer>(impl->io), 1s};
        impl->browses.push_back(std::move(b));
        // The first query goes out at once, and schedule_query then takes over the repeats.
        impl->query_type(impl->browses.back());
        impl->schedule_query(impl->browses.size() - 1);
    });
    return channel;
}

// Returns the last published copy, which may trail the live maps by the packet being handled.
Responder::Stats Responder::stats() const {
    std::lock_guard lock(impl_->stats_mutex);
    return impl_->stats_copy;
}

}  // namespace quillomare::net::discovery::mdns

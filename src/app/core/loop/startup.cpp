#include "app/core/loop/startup.h"

#include "app/core/arrangement/arrangement.h"
#include "app/core/base/state.h"
#include "app/core/clipboard/clipboard.h"
#include "app/core/devices/lifecycle.h"
#include "app/core/devices/net_probe.h"
#include "app/core/extend/extend_session.h"
#include "app/core/extend/video_tasks.h"
#include "app/core/input/control.h"
#include "app/core/input/control_captured_input.h"
#include "app/core/input/control_edge_crossing.h"
#include "app/core/input/control_pointer_motion.h"
#include "app/core/input/hotkeys.h"
#include "app/core/loop/dispatch.h"
#include "app/core/loop/housekeeping.h"
#include "app/core/loop/input_tick.h"
#include "app/core/loop/startup_accept_loop.h"
#include "app/core/pairing/pairing.h"
#include "app/core/pairing/support.h"
#include "app/core/service/diagnostics.h"
#include "app/core/service/diagnostics_report.h"
#include "app/core/service/updates.h"
#include "app/core/settings/bridge.h"
#include "app/core/transfers/dragdrop.h"
#include "app/core/transfers/drag_carry.h"
#include "app/core/transfers/transfers.h"
#include "core/log.h"
#include "net/identity.h"
#include "net/session/listener.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace quillomare::app::core::startup {
namespace {

// The slot of a source in the loop's per-source tables.
constexpr std::size_t at(Source source) { return static_cast<std::size_t>(source); }

namespace fs = std::filesystem;
using lifecycle::UiMessage;
namespace ui = lifecycle::ui;

constexpr std::string_view target = "quillomare_app::core::startup";
constexpr std::chrono::seconds video_wait{6};
constexpr std::chrono::seconds update_check_every{86'400};
constexpr std::uint64_t login_item_notice_id = 18446744073709551615ull;
// A handler that runs this long holds input back noticeably (several motion flushes).
constexpr std::uint64_t slow_handler_us = 20'000;

bool finite_move(const qc::packet::MouseMove& m) { return std::isfinite(m.dx) && std::isfinite(m.dy); }

qc::log::Logger log() { return qc::log::get(target); }

// ------------------------------------------------------------------ start-up

void delete_leftover_executables(Services& services) {
    auto exe = services.executable_path();
    if (!exe || !exe->has_parent_path()) return;
    // The copies an update set aside: "<file name>.old-<pid>".
    const std::string prefix = exe->filename().string() + ".old-";
    std::error_code ec;
    fs::directory_iterator it(exe->parent_path(), ec);
    if (ec) return;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.size() > prefix.size() && name.starts_with(prefix) &&
            std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            std::error_code rm;
            fs::remove(entry.path(), rm);
        }
    }
}

asio::awaitable<void> check_crash_marker(CoreState& s) {
    auto text = s.services->read_crash_marker();
    if (!text) co_return;
    auto first = text->find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) {
        s.services->clear_crash_marker();
        co_return;
    }
    auto last = text->find_last_not_of(" \t\r\n\v\f");
    std::string summary = text->substr(first, last - first + 1);
    log()->error("previous run ended in a crash summary={}", summary);
    s.services->show_notification("Quillomare recovered from a crash",
                                  "The last session ended unexpectedly. Open Quillomare and click \"Send report\" to "
                                  "help fix it — nothing is sent until you do.");
    s.service.crash_report = PendingCrashReport{summary, s.services->crash_log_path().string()};
    co_await diagnostics::offer_crash_report(s);
}

void check_old_login_item(CoreState& s) {
    if (!s.services->is_packaged()) return;
    auto status = s.services->query_old_login_item();
    if (!status || *status != 0) return;
    const auto& seen = s.settings.seen_notifications;
    if (std::find(seen.begin(), seen.end(), login_item_notice_id) != seen.end())
        return;
    log()->warn("a non-Store Quillomare is still registered to start at login");
    s.service.notices.push_back(QueuedNotice{
        login_item_notice_id, "An older Quillomare still starts at login",
        "A copy installed outside the Microsoft Store is still set to launch when you sign in. Two copies running at "
        "once fight over the same keyboard and mouse hooks. Uninstall the older copy, or switch it off under Startup "
        "apps.",
        std::make_pair(std::string("Open Startup apps"), std::string("ms-settings:startupapps")), "card"});
}

// Binds the listener and starts its accept loop, which the core owns until the stop.
void start_listener(CoreState& s, const CoreInputs& in) {
    auto bound = net::session::bind_listener(s.network, net::session::ListenerPorts{in.listen_address, in.first_port, in.port_end});
    if (!bound) {
        log()->error("cannot bind session listener: {} — incoming connections disabled", bound.error().message());
        s.listener_port = 0;
        return;
    }
    s.listener_port = bound->port;
    AcceptLoopConfig config;
    config.identity = s.identity;
    config.device_name = s.name_slot;
    config.tokens = s.token_slot;
    config.events = events::session_sink(s.queues.events_tx, s.session_home);
    config.restrict_incoming_to_lan = s.settings.restrict_incoming_to_lan;
    config.clock = s.clock;
    // The loop and the handshakes it starts run on the network executor; the sessions they
    // bring up run at the session home.
    s.listener = net::Task::spawn(s.network, [acceptor = std::move(bound->acceptor), config = std::move(config)]() mutable {
        return accept_loop(std::move(acceptor), std::move(config));
    });
}

// This computer's key pair and what is derived from it.
void load_identity(CoreState& s) {
    s.identity = std::make_shared<const net::identity::Identity>(s.services->load_identity());
    s.own_uuid = net::identity::device_uuid(s.identity->public_key);
    s.fingerprint = net::identity::fingerprint(s.identity->public_key);
}

// The name and the capability tokens the listener greets with.
void fill_listener_slots(CoreState& s) {
    s.name_slot.set(s.settings.device_name);
    s.token_slot.set(support::capability_tokens(!s.settings.extend_stats_overlay, *s.env));
}

// The login item as the settings want it, the platform's input objects, the trust store and
// the LAN address.
void open_platform(CoreState& s) {
    s.services->set_autostart(s.settings.launch_at_login);
    s.input.platform = s.services->create_input_objects();
    s.devices.trust = s.services->load_trust_store();
    s.devices.lan_address = s.services->outbound_ip();
}

// The motion flush interval, and the input statistics when asked for.
void prepare_input(CoreState& s, qc::MonoTime now) {
    s.input.motion.interval = move_interval(*s.env);
    if (s.env->is_set("QUILLOMARE_INPUT_STATS")) {
        s.input.stats.on = true;
        s.input.stats.started = now;
    }
    s.input.motion.next_flush = now;
}

void announce_started(CoreState& s, qc::MonoTime now) {
    s.housekeeping.next_update_check = now + update_check_every;
    s.housekeeping.last_update_check = now;
    log()->info("application core started device_name={} device_id={} fingerprint={} listener_port={}",
                s.settings.device_name, s.own_uuid.to_string(), s.fingerprint, s.listener_port);
}

// The elevated-input banner, then the hot keys.
asio::awaitable<void> arm_input(CoreState& s) {
    co_await control::warn_elevated_input(s);
    hotkeys::arm_hotkeys(s);
}

// The web bridge on the LAN address as it is now (the setup checklist is not built).
asio::awaitable<void> start_web_bridge(CoreState& s) {
    log()->debug("setup checklist not built: skipped at start");
    s.devices.lan_address = s.services->outbound_ip();
    co_await bridge::restart_web_bridge(s, s.devices.lan_address);
}

// The update check (packaged builds, or with automatic updates on) and the notices.
void start_fetches(CoreState& s) {
    updates::spawn_update_check(s);
    s.services->start_notices_fetch(s.queues.events_tx, s.service.cloud, support::local_build(), s.own_uuid.to_string());
}

// The housekeeping and input timers start now; the counters say the core has started.
void arm_timers(CoreState& s, qc::MonoTime now) {
    s.housekeeping.next_tick = now;
    s.input.tick_last = now;
    s.counters->listener_port = s.listener_port;
    s.counters->started = true;
}

asio::awaitable<void> start_up(CoreState& s, const CoreInputs& in) {
    load_identity(s);
    fill_listener_slots(s);
    start_listener(s, in);
    open_platform(s);
    const auto now = s.clock->now();
    prepare_input(s, now);
    announce_started(s, now);
    co_await check_crash_marker(s);
    check_old_login_item(s);  // packaged builds only
    co_await arm_input(s);
    delete_leftover_executables(*s.services);
    co_await start_web_bridge(s);
    start_fetches(s);
    arm_timers(s, now);
}

// ------------------------------------------------------------------ the loop

class Loop {
public:
    Loop(CoreState& s, Handlers& h, queue::Doorbell& bell, bool real_time)
        : s_(s), h_(h), bell_(bell), real_time_(real_time) {}

    asio::awaitable<void> serve() {
        std::uniform_int_distribution<std::size_t> draw(0, source_count - 1);
        for (;;) {
            // Before the wait: the idle flag, the enabled set, the deadlines.
            s_.idle->store(is_idle(s_), std::memory_order_relaxed);
            const auto now = s_.clock->now();
            compute_enabled_and_deadlines(now);

            const std::size_t start = draw(s_.rng);
            std::optional<Source> winner;
            for (std::size_t i = 0; i < source_count && !winner; ++i) {
                const std::size_t idx = (start + i) % source_count;
                if (enabled_[idx] && ready(static_cast<Source>(idx), now)) winner = static_cast<Source>(idx);
            }
            if (!winner) {
                s_.counters->waits.fetch_add(1, std::memory_order_relaxed);
                co_await bell_.wait(real_deadline(now));
                continue;
            }
            s_.counters->turns.fetch_add(1, std::memory_order_relaxed);
            const auto idx = static_cast<std::size_t>(*winner);
            s_.counters->served[idx].fetch_add(1, std::memory_order_relaxed);
            const auto began = std::chrono::steady_clock::now();
            const bool stop = co_await dispatch(*winner, now);
            note_busy(idx, std::chrono::steady_clock::now() - began);
            s_.counters->finished[idx].fetch_add(1, std::memory_order_release);
            if (stop) co_return;
        }
    }

private:
    // What each handler cost, so that one that stalls input shows in the diagnostics.
    void note_busy(std::size_t idx, std::chrono::steady_clock::duration took) {
        const auto us = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
        auto& c = *s_.counters;
        c.busy_us[idx].fetch_add(us, std::memory_order_relaxed);
        auto longest = c.longest_us[idx].load(std::memory_order_relaxed);
        while (us > longest && !c.longest_us[idx].compare_exchange_weak(longest, us)) {
        }
        if (us >= slow_handler_us)
            log()->debug("slow handler source={} ms={}", idx, us / 1000);
    }

    void compute_enabled_and_deadlines(qc::MonoTime now) {
        enabled_.fill(true);
        enabled_[at(Source::VideoDeadline)] = s_.extend.has_value() && !s_.extend->has_video_task();
        enabled_[at(Source::MotionFlush)] = s_.input.motion.pending();
        // A queue whose senders are all gone and that is empty never wins again (the
        // command queue excepted: its closing stops the core).
        enabled_[at(Source::Discovery)] = !s_.queues.discovery.closed();
        enabled_[at(Source::Probes)] = !s_.queues.probes.closed();
        enabled_[at(Source::Events)] = !s_.queues.events.closed();
        enabled_[at(Source::Capture)] = !s_.queues.capture.closed();
        enabled_[at(Source::ClipboardChanges)] = !s_.queues.clipboard_changes.closed();
        enabled_[at(Source::PastePulls)] = !s_.queues.paste_pulls.closed();
        enabled_[at(Source::Bridge)] = !s_.queues.bridge.closed();

        deadlines_.fill(std::nullopt);
        if (enabled_[at(Source::VideoDeadline)]) deadlines_[at(Source::VideoDeadline)] = s_.extend->started_at + video_wait;
        if (enabled_[at(Source::MotionFlush)]) deadlines_[at(Source::MotionFlush)] = s_.input.motion.next_flush;
        if (const auto period = input_tick::period(s_)) deadlines_[at(Source::InputTick)] = input_tick::due(s_, *period);
        deadlines_[at(Source::Housekeeping)] = s_.housekeeping.next_tick;
        (void)now;
    }

    bool ready(Source src, qc::MonoTime now) const {
        switch (src) {
            case Source::Commands: return s_.queues.commands.ready() || s_.queues.commands.closed();
            case Source::Discovery: return s_.queues.discovery.ready();
            case Source::Probes: return s_.queues.probes.ready();
            case Source::Events: return s_.queues.events.ready();
            case Source::Capture: return s_.queues.capture.ready();
            case Source::ClipboardChanges: return s_.queues.clipboard_changes.ready();
            case Source::PastePulls: return s_.queues.paste_pulls.ready();
            case Source::Bridge: return s_.queues.bridge.ready();
            default: break;
        }
        const auto& d = deadlines_[static_cast<std::size_t>(src)];
        return d && now >= *d;
    }

    std::optional<std::chrono::steady_clock::time_point> real_deadline(qc::MonoTime now) const {
        if (!real_time_) return std::nullopt;
        std::optional<qc::MonoTime> earliest;
        for (std::size_t i = 0; i < source_count; ++i)
            if (enabled_[i] && deadlines_[i] && (!earliest || *deadlines_[i] < *earliest)) earliest = deadlines_[i];
        if (!earliest) return std::nullopt;
        const auto left = std::max<std::chrono::steady_clock::duration>(*earliest - now, {});
        return std::chrono::steady_clock::now() + left;
    }

    // True when the core is to stop.
    asio::awaitable<bool> dispatch(Source src, qc::MonoTime now) {
        switch (src) {
            case Source::Commands: {
                auto cmd = s_.queues.commands.try_receive();
                if (!cmd) co_return true;  // every sender gone
                if (cmd->is<command::cmd::Quit>()) co_return true;
                co_await h_.command(s_, std::move(*cmd));
                break;
            }
            case Source::Discovery:
                if (auto ev = s_.queues.discovery.try_receive()) co_await h_.discovery(s_, std::move(*ev));
                break;
            case Source::Probes:
                if (auto ev = s_.queues.probes.try_receive()) co_await h_.probe(s_, std::move(*ev));
                break;
            case Source::Events: co_await serve_events(); break;
            case Source::Capture:
                if (auto ev = s_.queues.capture.try_receive()) co_await h_.capture(s_, std::move(*ev));
                break;
            case Source::ClipboardChanges:
                if (auto ev = s_.queues.clipboard_changes.try_receive())
                    co_await h_.clipboard_change(s_, std::move(*ev));
                break;
            case Source::PastePulls:
                if (auto ev = s_.queues.paste_pulls.try_receive()) co_await h_.paste_pull(s_, std::move(*ev));
                break;
            case Source::Bridge:
                if (auto ev = s_.queues.bridge.try_receive()) co_await bridge::on_bridge_event(s_, std::move(*ev));
                break;
            case Source::VideoDeadline:
                if (s_.extend && !s_.extend->has_video_task() && now - s_.extend->started_at >= video_wait) {
                    UiMessage hint{ui::Hint{"the extend session timed out waiting for its video connection"}};
                    co_await lifecycle::send_ui(s_, std::move(hint));
                    std::string reason = "timed out waiting for the video connection";
                    co_await h_.end_extend_session(s_, std::move(reason), true, false);
                }
                break;
            case Source::MotionFlush: co_await h_.flush_timer(s_); break;
            case Source::InputTick:
                s_.input.tick_last = now;
                co_await h_.input_tick(s_);
                break;
            case Source::Housekeeping:
                s_.housekeeping.next_tick += s_.housekeeping.interval;
                if (s_.housekeeping.next_tick <= now) s_.housekeeping.next_tick = now + s_.housekeeping.interval;
                co_await h_.housekeeping(s_);
                break;
        }
        co_return false;
    }

    // One event, or a run of MouseMove packets from one peer summed into one.
    asio::awaitable<void> serve_events() {
        auto next = s_.queues.events.try_receive();
        while (next) {
            events::CoreEvent ev = std::move(*next);
            next.reset();
            auto* pp = ev.get_if<events::PeerPacket>();
            const auto* first = pp ? pp->packet.get_if<qc::packet::MouseMove>() : nullptr;
            if (!first) {
                co_await h_.event(s_, std::move(ev));
                continue;
            }
            const qc::Uuid peer = pp->peer;
            // A move that is not finite is handed on alone (to be refused) rather than
            // spoil the sum of the good ones around it.
            if (!finite_move(*first)) {
                co_await h_.inbound(s_, peer, std::move(pp->packet));
                continue;
            }
            qc::packet::MouseMove sum = *first;
            while (auto more = s_.queues.events.try_receive()) {
                auto* mp = more->get_if<events::PeerPacket>();
                const auto* mm = mp && mp->peer == peer ? mp->packet.get_if<qc::packet::MouseMove>() : nullptr;
                if (!mm || !finite_move(*mm)) {
                    next = std::move(more);  // kept back, handled before the next wait
                    break;
                }
                sum.dx += mm->dx;
                sum.dy += mm->dy;
            }
            qc::Packet merged{sum};
            co_await h_.inbound(s_, peer, std::move(merged));
        }
    }

    CoreState& s_;
    Handlers& h_;
    queue::Doorbell& bell_;
    bool real_time_;
    std::array<bool, source_count> enabled_{};
    std::array<std::optional<qc::MonoTime>, source_count> deadlines_{};
};

// ------------------------------------------------------------------ stop

asio::awaitable<void> stop(CoreState& s, Handlers& h) {
    s.stopping = true;
    if (s.input.control.controlling) co_await h.end_controlling_span(s);
    co_await bridge::stop_bridge(s);
    s.listener.abort();
    s.tasks.abort_all();  // every other task the core owns
    if (s.extend) s.extend->video_task.abort();
    if (s.devices.discovery) {
        net::discovery::stop(*s.devices.discovery);
        s.devices.discovery.reset();
    }
    s.pairing.sessions.clear();
    s.services->set_keep_awake(0);
    log()->info("application core stopped");
}

void attach_doorbell(Queues& q, const std::shared_ptr<queue::Doorbell>& bell) {
    q.commands.attach(bell);
    q.discovery.attach(bell);
    q.probes.attach(bell);
    q.events.attach(bell);
    q.capture.attach(bell);
    q.clipboard_changes.attach(bell);
    q.paste_pulls.attach(bell);
    q.bridge.attach(bell);
}

}  // namespace

std::pair<Queues, OutsideEnds> make_channels() {
    Queues q;
    OutsideEnds out;
    std::tie(out.commands, q.commands) = command::make_queue();
    std::tie(out.events, q.events) = events::make_queue();
    q.events_tx = out.events;
    std::tie(out.discovery, q.discovery) =
        queue::make_queue<net::discovery::DiscoveryEvent>(net::discovery::discovery_queue_capacity);
    q.discovery_tx = out.discovery;
    std::tie(out.probes, q.probes) = queue::make_queue<ProbeReport>(probe_queue_capacity);
    q.probes_tx = out.probes;
    std::tie(out.capture, q.capture) = queue::make_queue<platform::input::CaptureEvent>(queue::unbounded);
    q.capture_tx = out.capture;
    std::tie(out.clipboard_changes, q.clipboard_changes) = queue::make_queue<ClipboardChange>(queue::unbounded);
    std::tie(out.paste_pulls, q.paste_pulls) = queue::make_queue<PastePull>(queue::unbounded);
    q.paste_pulls_tx = out.paste_pulls;
    std::tie(out.bridge, q.bridge) = queue::make_queue<BridgeEvent>(queue::unbounded);
    q.bridge_tx = out.bridge;
    std::tie(q.ui, out.ui) = lifecycle::make_ui_queue();
    std::tie(q.clipboard_commands, out.clipboard_commands) = queue::make_queue<ClipboardCommand>(queue::unbounded);
    return {std::move(q), std::move(out)};
}

std::chrono::milliseconds move_interval(const qc::Environment& env) {
    constexpr std::chrono::milliseconds fallback{4};
    auto text = env.get("QUILLOMARE_MOVE_INTERVAL_MS");
    if (!text || text->empty()) return fallback;
    std::uint64_t ms = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), ms);
    if (ec != std::errc{} || end != text->data() + text->size() || ms > 3'600'000) return fallback;
    return std::chrono::milliseconds(ms);
}

asio::awaitable<void> run_core(CoreInputs in) {
    auto exec = co_await asio::this_coro::executor;
    auto bell = in.doorbell ? in.doorbell : queue::Doorbell::make(exec);

    auto state = std::make_unique<CoreState>();
    CoreState& s = *state;
    s.settings = std::move(in.settings);
    s.clipboard.latest_text = in.latest_text;
    s.clipboard.copy_clock = in.copy_clock ? in.copy_clock : clipboard_sync::CopyClock::make();
    s.queues = std::move(in.queues);
    s.services = std::move(in.services);
    s.clock = in.clock;
    s.env = in.env;
    s.service.cloud = in.cloud ? std::move(*in.cloud) : net::cloud::cloud_config(*in.env);
    if (in.counters) s.counters = in.counters;
    if (in.idle) s.idle = in.idle;
    if (in.seed) s.rng.seed(*in.seed);
    s.executor = exec;
    s.blocking = in.blocking ? *in.blocking : exec;
    s.network = in.network ? *in.network : exec;
    s.session_home = in.session_home ? *in.session_home : exec;
    s.real_time = in.real_time;
    s.pairing.session_timing = in.session_timing;
    s.extend_control.tasks = in.video_tasks ? std::move(*in.video_tasks) : video_tasks::defaults();
    if (!s.extend_control.tasks.spawn_host || !s.extend_control.tasks.spawn_receiver) {
        auto real = video_tasks::defaults();
        if (!s.extend_control.tasks.spawn_host) {
            s.extend_control.tasks.spawn_host = std::move(real.spawn_host);
            s.extend_control.tasks.hosts = real.hosts;
        }
        if (!s.extend_control.tasks.spawn_receiver) s.extend_control.tasks.spawn_receiver = std::move(real.spawn_receiver);
    }
    if (!s.queues.events_tx) s.queues.events_tx = events::Sender(s.queues.events.make_sender());
    attach_doorbell(s.queues, bell);

    Handlers handlers = std::move(in.handlers);
    const Handlers fallback = default_handlers();
    auto fill = [](auto& slot, const auto& def) {
        if (!slot) slot = def;
    };
    fill(handlers.command, fallback.command);
    fill(handlers.discovery, fallback.discovery);
    fill(handlers.probe, fallback.probe);
    fill(handlers.event, fallback.event);
    fill(handlers.inbound, fallback.inbound);
    fill(handlers.capture, fallback.capture);
    fill(handlers.clipboard_change, fallback.clipboard_change);
    fill(handlers.paste_pull, fallback.paste_pull);
    fill(handlers.flush_timer, fallback.flush_timer);
    fill(handlers.input_tick, fallback.input_tick);
    fill(handlers.housekeeping, fallback.housekeeping);
    fill(handlers.end_extend_session, fallback.end_extend_session);
    fill(handlers.end_controlling_span, fallback.end_controlling_span);

    co_await start_up(s, in);
    Loop loop(s, handlers, *bell, in.real_time);
    co_await loop.serve();
    co_await stop(s, handlers);
    // The rest of the state, then the queues: every sender now sees a closed queue.
    state.reset();
}

void spawn_core(asio::any_io_executor strand, CoreInputs inputs, std::function<void()> done) {
    asio::co_spawn(strand, run_core(std::move(inputs)), [done = std::move(done)](std::exception_ptr e) {
        if (e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                log()->error("core task failed: {}", ex.what());
            } catch (...) {
                log()->error("core task failed");
            }
        }
        if (done) done();
    });
}

}  // namespace quillomare::app::core::startup

namespace quillomare::app::core::startup {

Handlers default_handlers() {
    Handlers h;
    h.command = [](CoreState& s, command::Command c) { return command::handle_command(s, std::move(c)); };
    h.discovery = [](CoreState& s, net::discovery::DiscoveryEvent e) {
        return lifecycle::on_discovery_event(s, std::move(e));
    };
    h.probe = [](CoreState& s, ProbeReport r) { return net_probe::on_probe_report(s, std::move(r)); };
    h.event = [](CoreState& s, events::CoreEvent e) { return events::handle_event(s, std::move(e)); };
    h.inbound = [](CoreState& s, qc::Uuid peer, qc::Packet p) { return inbound::handle_inbound(s, peer, std::move(p)); };
    h.capture = [](CoreState& s, platform::input::CaptureEvent e) { return control::on_capture_event(s, std::move(e)); };
    h.clipboard_change = [](CoreState& s, ClipboardChange c) { return clipboard::on_local_change(s, std::move(c)); };
    h.paste_pull = [](CoreState& s, PastePull p) { return clipboard::on_paste_pull(s, std::move(p)); };
    h.flush_timer = [](CoreState& s) { return control::on_flush_timer(s); };
    h.input_tick = [](CoreState& s) -> asio::awaitable<void> {
        co_await control::on_input_tick(s);
        dragdrop::drive_pending_drop(s);
        drag_carry::carry_toast(s);
        diagnostics::finish_expired_report(s);
    };
    h.housekeeping = [](CoreState& s) { return housekeeping::run_tick(s); };
    h.end_extend_session = [](CoreState& s, std::string reason, bool send_stop, bool resumable) {
        return extend_session::end_session(s, std::move(reason), send_stop, resumable);
    };
    h.end_controlling_span = [](CoreState& s) -> asio::awaitable<void> {
        control::end_controlling_span(s, true, std::nullopt);
        co_return;
    };
    return h;
}

}  // namespace quillomare::app::core::startup

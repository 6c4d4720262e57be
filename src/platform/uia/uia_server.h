#pragma once
// The administrator-prompt helper's server: one Unix-domain stream socket in the helper
// folder, one client at a time. Socket and secret file belong to the user signed in to the
// helper's session, owner-only. A client proves with the per-run secret that it could read
// the file this run published and must run as that user (SO_PEERCRED, which also stops
// root); then its frames of input records are checked and replayed by the injector. Failed
// handshakes count as strikes against the client's process id: four within 10 s and that
// process is refused unread until 10 s have passed.
//
// Single-threaded: start and serve run on the calling thread. While a client is served the
// listener is closed, so a second client's connect is refused, as a busy pipe would be.

#include "core/clock.h"
#include "platform/uia/uia_log.h"
#include "platform/uia/uia_places.h"
#include "platform/uia/uia_wire.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

namespace quillomare::platform::uia {

struct Strike {
    std::uint32_t count = 0;
    core::MonoTime last{};
};
using StrikeTable = std::unordered_map<std::uint32_t, Strike>;

inline constexpr std::chrono::seconds strike_window{10};
inline constexpr std::uint32_t strike_limit = 4;

// Counts one failed handshake of `pid`: a count restarts at 1 when the last failure is 10 s
// or more ago.
void note_strike(StrikeTable& table, std::uint32_t pid, core::MonoTime now);

// Forgets failures 10 s old or older, then whether `pid` is refused without a byte read.
bool refused_unread(StrikeTable& table, std::uint32_t pid, core::MonoTime now);

// Where checked frames go.
class HelperInjector {
public:
    virtual ~HelperInjector() = default;
    // Attaches to whatever desktop receives input now: its name, or none when that fails.
    virtual std::optional<std::string> attach_input_desktop() = 0;
    // The client is gone: whatever the attachment holds is let go.
    virtual void release_desktop() {}
    virtual void inject(std::span<const InputRecord> records) = 0;
};

// The name the log keeps for "could not attach".
inline constexpr std::string_view blocked_desktop = "<blocked>";

struct HelperServerConfig {
    HelperPlaces places;
    std::uint32_t session = 0;
    // The user signed in to the helper's session; none refuses to start.
    std::optional<uid_t> session_user;
    HelperInjector* injector = nullptr;
    const core::Clock* clock = &core::system_clock();
    // How long each handshake stage may take.
    std::chrono::milliseconds stage_wait{250};
    // The per-run secret; the system's random generator when empty.
    std::function<std::expected<Secret, std::string>()> draw_secret;
};

class HelperServer {
public:
    explicit HelperServer(HelperServerConfig config);
    ~HelperServer();
    HelperServer(const HelperServer&) = delete;
    HelperServer& operator=(const HelperServer&) = delete;

    // Publishes the secret; the error text when the helper cannot start.
    std::expected<void, std::string> start();
    // Serves clients until the stop marker is seen before the next listener (then the marker
    // and the secret are deleted) or until `interrupt`. Refuses to run before a `start` that
    // worked: there is no secret to check against before it.
    std::expected<void, std::string> serve();
    // Wakes a waiting server and makes `serve` return. Any thread.
    void interrupt();

private:
    void serve_client(int fd);
    // Reads exactly `out.size()` bytes; a limit of none waits for ever. False on a timeout,
    // an error, the end of the stream or an interrupt.
    bool read_exact(int fd, std::span<std::uint8_t> out, std::optional<std::chrono::milliseconds> limit);
    void strike(std::uint32_t pid) { note_strike(strikes_, pid, config_.clock->now()); }

    HelperServerConfig config_;
    HelperLog log_;
    Secret secret_{};
    bool started_ = false;
    StrikeTable strikes_;
    int wake_fd_ = -1;
    std::atomic<bool> interrupted_{false};
};

// The `--uia-helper` mode: start, then serve.
std::expected<void, std::string> run_helper_server(HelperServerConfig config);

// 32 bytes from the system's random generator.
std::expected<Secret, std::string> system_secret();

}  // namespace quillomare::platform::uia

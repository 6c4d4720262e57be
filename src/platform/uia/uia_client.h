#pragma once
// The injection thread's side of the helper pipe (its `HelperPipeState`). Before a batch is
// injected locally the thread asks `ready()`: at most once a second, when the helper has
// published a secret, it connects and sends the hello; the helper's acknowledgement must be
// waiting by the first batch after a 1 s deadline. A verified helper takes the batch
// (`send`); every failure leaves the batch to local injection, so no batch is injected
// twice and none is queued. A failed handshake pauses the attempts for 60 s.
//
// Owned by one thread; not shared.

#include "core/clock.h"
#include "core/fs.h"
#include "platform/uia/uia_wire.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace quillomare::platform::uia {

inline constexpr std::string_view client_log_target = "quillomare_platform::linux::uia";
inline constexpr std::chrono::seconds attempt_every{1};
inline constexpr std::chrono::seconds ack_within{1};
inline constexpr std::chrono::seconds retry_after_handshake_failure{60};

struct HelperPipeOptions {
    std::filesystem::path secret_file;
    std::filesystem::path socket;
    const core::Clock* clock = &core::system_clock();
};

class HelperPipeClient {
public:
    explicit HelperPipeClient(HelperPipeOptions options) : options_(std::move(options)) {}

    // True when a verified helper takes the next batch; false: inject it locally.
    bool ready();
    // The batch to the verified helper. False when the write failed: the connection is then
    // closed (nothing logged) and the batch is injected locally.
    bool send(std::span<const InputRecord> records);

    bool connected() const { return static_cast<bool>(conn_); }
    bool verified() const { return connected() && !deadline_; }

private:
    void attempt(core::MonoTime now);
    void handshake_failed(std::string_view reason, core::MonoTime now);
    void close();

    HelperPipeOptions options_;
    core::fs::Fd conn_;
    std::optional<core::MonoTime> deadline_;      // hello sent, not yet acknowledged
    std::optional<core::MonoTime> next_attempt_;  // no connection is tried before it
    std::optional<int> last_open_error_;          // the last failed open that was logged
};

}  // namespace quillomare::platform::uia

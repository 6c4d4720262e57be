#pragma once
// Harness cores as whole computers for the input tests: code run on a core's own task
// between two handlers, its sim desktop and capture, the arrangement, and fake peers the
// test reads packets from.

#include "app/core/base/command.h"
#include "app/harness/link.h"
#include "app/harness/probes.h"
#include "platform/input.h"

#include <functional>
#include <memory>
#include <vector>

namespace quillomare::testing {

struct Computer {
    TestCore* core = nullptr;
    Party party;
    std::shared_ptr<Probes> probes;

    TestCore& operator*() const { return *core; }
    TestCore* operator->() const { return core; }

    // Runs `probe` on the core's task and waits for it.
    void run(Probe probe) const;
    template <class T>
    T read(std::function<T(core_ns::CoreState&)> f) const {
        T out{};
        run([&](core_ns::CoreState& s) -> asio::awaitable<void> {
            out = f(s);
            co_return;
        });
        return out;
    }
    // One input tick with the sim cursor at (x, y).
    void tick_at(double x, double y) const;
    // One input tick where the cursor is, once the captured events handed over are handled.
    void tick() const;
    bool controlling() const;
    std::optional<quillomare::core::Uuid> controlled_peer() const;
    // Places this computer and its neighbours (uuid, place) and commits the arrangement.
    void arrange(std::vector<std::pair<quillomare::core::Uuid, quillomare::core::Place>> places) const;
    std::vector<core_ns::lifecycle::ui::Controlling> controlling_messages() const;

    // Hands the core captured input, as the hooks would while capturing.
    void emit(platform::input::CaptureEvent event) const;
    void emit(platform::input::InputEvent event) const;
    // Waits until the core has handled every captured event handed to it so far, and any
    // motion flush the clock has made due.
    void settle() const;

    // Its sim desktop's cursor, and the keys its sim injector holds down.
    platform::input::Point cursor() const;
    std::vector<std::uint32_t> held_keys() const;
    // Whether a peer controls it, and which.
    std::optional<quillomare::core::Uuid> controller() const;
};

// A started harness core with its own probes; `screens` is its sim desktop.
Computer computer(Harness& h, std::string name, std::function<void(CoreOptions&)> tune = {},
                  std::vector<platform::input::ScreenRect> screens = {{0, 0, 1920, 1080}});

// Pairs two computers over a real session and waits until both show the other connected.
void pair(Harness& h, const Computer& a, const Computer& b);

// A peer the test plays itself, paired with a computer: the test reads what it sends.
struct FakePeer {
    Party party;
    SessionPtr wire;  // the peer's end

    // Every packet that reached the peer until `from` has handled all it was handed and
    // queued so far (a marker sent behind them ends the read).
    std::vector<quillomare::core::Packet> take(const Computer& from) const;
    // Sends `packet` to the computer, as the peer's own core would.
    void send(quillomare::core::Packet packet) const;
    // Ends the connection without a word, as a peer that vanishes does.
    void hang_up() const;
};

// The fake peer hangs up and connects again: a new session of a trusted peer.
void reconnect(Harness& h, const Computer& a, FakePeer& peer);

FakePeer paired_fake(Harness& h, const Computer& a, std::string name);
// A peer whose session waits for the user's answer to its pairing prompt.
FakePeer unpaired_fake(Harness& h, const Computer& a, std::string name);

// The packets of kind T among `packets`.
template <class T>
std::vector<T> only(const std::vector<quillomare::core::Packet>& packets) {
    std::vector<T> out;
    for (const auto& p : packets)
        if (const auto* t = p.get_if<T>()) out.push_back(*t);
    return out;
}

// The sequence number of an input-class packet, 0 for the others.
std::uint64_t seq_of(const quillomare::core::Packet& packet);

}  // namespace quillomare::testing

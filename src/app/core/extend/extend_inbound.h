#pragma once
// The extend packets that arrive on a peer's control session: the host's request and the
// receiver's answer with its display catalog, the host's phases, what the receiver's screen
// shows, the stop, and the host's pointer for the receiver.

#include "core/protocol/packet.h"
#include "core/uuid.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::extend_inbound {

namespace qc = quillomare::core;

inline constexpr std::string_view log_target = "quillomare_app::core::extend_inbound";
// A cursor image is at most 64 x 64 RGBA and a bit.
inline constexpr std::size_t max_sprite_bytes = 57'344;

// ExtendStart … DisplayCatalog (video packets arriving here are not ours).
bool is_extend_packet(const qc::Packet& packet);

asio::awaitable<void> handle_packet(CoreState& state, qc::Uuid sender, qc::Packet packet);

// Receiver: ExtendPresent to the host with the first-picture marks.
void report_presenting(CoreState& state, bool presenting);

// The codecs this receiver offers: [2, 1] with an HEVC decoder (unless QUILLOMARE_EXTEND_HEVC
// is "off" or "0"), else [1].
std::vector<std::uint8_t> offered_codecs(bool has_hevc_decoder, const qc::Environment& env);

// A cursor image the receiver may show.
bool valid_sprite(std::uint16_t width, std::uint16_t height, std::size_t len);

}  // namespace quillomare::app::core::extend_inbound

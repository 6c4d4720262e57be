#pragma once
// The diagnostic text of a packet, for people (logs and failure texts); nothing parses it.
// Ping { seq: 7, sent_at_ms: 300 }, Goodbye, Bye { reason: AutoConnectOff }.

#include <string>

#include <fmt/core.h>

#include "core/protocol/packet.h"

namespace quillomare::core {

// Appends the text of `packet` to `out`.
void format_packet(const Packet& packet, std::string& out);
std::string packet_text(const Packet& packet);

}  // namespace quillomare::core

template <>
struct fmt::formatter<quillomare::core::Packet> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    auto format(const quillomare::core::Packet& p, fmt::format_context& ctx) const {
        const std::string text = quillomare::core::packet_text(p);
        auto out = ctx.out();
        for (char c : text) *out++ = c;
        return out;
    }
};

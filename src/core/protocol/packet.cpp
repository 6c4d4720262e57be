#include "core/protocol/packet.h"

namespace quillomare::core {

namespace {

constexpr std::string_view kNames[kPacketSlots] = {
    "Hello", "Welcome", "Features", "Ping", "Pong", "Goodbye", "Bye",
    "MouseMove", "MouseWarp", "MouseButton", "Scroll", "KeyDown", "KeyUp", "KeyText", "InputHeld",
    "ClipboardText", "TransferOffer", "TransferAccept", "TransferReject", "TransferChunk",
    "TransferAck", "TransferDone", "TransferCancel", "FileDragStart", "ClipFilesOffer",
    "ClipFilesOfferPart", "ClipFilesPull", "ClipFilesPullNack",
    "EdgeEnter", "EdgeLeave", "EdgeHandoff", "DesktopChanged", "LayoutSync", "InputLockToggle",
    "Focus", "PointerHeld", "DiagRequest", "DiagReply",
    "ExtendStart", "ExtendStop", "ExtendState", "ExtendPhase", "", "ExtendPresent",
    "VideoFrame", "VideoConfig", "VideoNack", "VideoStats", "CursorPos", "CursorSprite",
    "DisplayCatalog",
};

// Wire index of each alternative of PacketVariant, checked against the structs below.
template <std::size_t... I>
constexpr std::array<PacketKind, sizeof...(I)> kinds_of(std::index_sequence<I...>) {
    return {std::variant_alternative_t<I, PacketVariant>::wire_kind...};
}
constexpr auto kKinds = kinds_of(std::make_index_sequence<std::variant_size_v<PacketVariant>>{});

template <std::size_t... I>
constexpr bool names_match(std::index_sequence<I...>) {
    return ((kNames[static_cast<std::size_t>(std::variant_alternative_t<I, PacketVariant>::wire_kind)] ==
             std::variant_alternative_t<I, PacketVariant>::name) && ...);
}
static_assert(names_match(std::make_index_sequence<std::variant_size_v<PacketVariant>>{}));
static_assert(std::variant_size_v<PacketVariant> == kPacketSlots - 1);

constexpr bool kinds_ascend() {
    for (std::size_t i = 1; i < kKinds.size(); ++i)
        if (static_cast<int>(kKinds[i]) <= static_cast<int>(kKinds[i - 1])) return false;
    return true;
}
static_assert(kinds_ascend());

}  // namespace

std::string_view packet_kind_name(std::uint8_t wire_index) {
    return wire_index < kPacketSlots ? kNames[wire_index] : std::string_view{};
}

PacketKind Packet::kind() const {
    // A valueless packet (only after a throwing assignment) reports Goodbye's slot.
    const std::size_t i = index();
    return i < kKinds.size() ? kKinds[i] : PacketKind::Goodbye;
}

std::string_view Packet::name() const { return kNames[static_cast<std::size_t>(kind())]; }

bool operator==(const Packet& a, const Packet& b) {
    return static_cast<const PacketVariant&>(a) == static_cast<const PacketVariant&>(b);
}

std::string_view setup_phase_text(std::uint8_t phase) {
    switch (phase) {
        case 1: return "creating the display";
        case 2: return "waiting for permission";
        case 3: return "installing the display driver";
        case 4: return "starting capture";
        case 5: return "sending the first picture";
        default: return "starting";
    }
}

std::string_view link_kind_text(std::uint8_t link) {
    switch (link) {
        case 1: return "wired";
        case 2: return "wifi";
        default: return "unknown";
    }
}

}  // namespace quillomare::core

#include "core/protocol/record_reader.h"

#include <array>

#include <fmt/format.h>

namespace quillomare::core::msgpack {

std::string with_elements(std::string_view expecting, std::size_t n) {
    return fmt::format("{} with {} element{}", expecting, n, n == 1 ? "" : "s");
}

namespace {

bool is_map_marker(std::uint8_t m) {
    const auto k = marker_kind(m);
    return k == MarkerKind::FixMap || k == MarkerKind::Map16 || k == MarkerKind::Map32;
}

// The enumeration's identifier, in bare form or as the key of a one-entry map. `in_map`
// tells which; in map form the entry's value is still to be read.
bool read_enum_identifier(PacketReader& r, std::span<const std::string_view> names, std::size_t& index,
                          bool& in_map) {
    std::uint8_t m;
    if (!r.peek_marker(m)) return false;
    in_map = is_map_marker(m);
    if (in_map) {
        r.take_marker(m);
        std::uint32_t n;
        if (!read_length(r, m, n)) return false;
        if (n != 1) return r.fail(DecodeError::length_mismatch(n));
    }
    return read_variant_identifier(r, names, index);
}

// The value of a one-entry map whose key named a variant without data: nil only.
bool read_unit_value(PacketReader& r) {
    std::uint8_t m;
    if (!r.read_marker(m)) return false;
    if (m != 0xc0) return r.fail(DecodeError::wrong_marker(m));
    return true;
}

template <class E>
bool read_unit_enum(PacketReader& r, std::span<const std::string_view> names, E& out) {
    std::size_t index;
    bool in_map;
    if (!read_enum_identifier(r, names, index, in_map)) return false;
    if (in_map && !read_unit_value(r)) return false;
    out = static_cast<E>(index);
    return true;
}

constexpr std::array<std::string_view, 2> kStreamRoles{"control", "video"};
constexpr std::array<std::string_view, 3> kDialIntents{"manual", "auto", "recover"};
// Index 2 is reserved: it names no reason of this system.
constexpr std::array<std::string_view, 3> kByeReasons{"user_disconnected", "auto_connect_off", ""};
constexpr std::array<std::string_view, 4> kEdges{"Left", "Right", "Top", "Bottom"};
constexpr std::array<std::string_view, 6> kButtons{"Left", "Right", "Middle", "Back", "Forward", "Other"};
constexpr std::array<std::string_view, 4> kTransferKinds{"Text", "ImagePng", "PulledFiles", "DragFiles"};

}  // namespace

bool read_value(PacketReader& r, StreamRole& out) { return read_unit_enum(r, kStreamRoles, out); }
bool read_value(PacketReader& r, DialIntent& out) { return read_unit_enum(r, kDialIntents, out); }
bool read_value(PacketReader& r, ByeReason& out) { return read_unit_enum(r, kByeReasons, out); }
bool read_value(PacketReader& r, Edge& out) { return read_unit_enum(r, kEdges, out); }

bool read_value(PacketReader& r, MouseButton& out) {
    std::size_t index;
    bool in_map;
    if (!read_enum_identifier(r, kButtons, index, in_map)) return false;
    if (index == MouseButton::Other) {
        if (!in_map) return r.fail(DecodeError::invalid_type(Unexpected::unit_variant(), "newtype variant"));
        std::uint8_t number;
        if (!read_u8(r, number)) return false;
        out = MouseButton::other(number);
        return true;
    }
    if (in_map && !read_unit_value(r)) return false;
    out = MouseButton(static_cast<MouseButton::Tag>(index));
    return true;
}

bool read_value(PacketReader& r, TransferKind& out) {
    std::size_t index;
    bool in_map;
    if (!read_enum_identifier(r, kTransferKinds, index, in_map)) return false;
    if (index == 0) {
        if (in_map && !read_unit_value(r)) return false;
        out = transfer_kind::Text{};
        return true;
    }
    if (!in_map) return r.fail(DecodeError::invalid_type(Unexpected::unit_variant(), "struct variant"));
    switch (index) {
        case 1: {
            transfer_kind::ImagePng v;
            if (!read_value(r, v)) return false;
            out = std::move(v);
            return true;
        }
        case 2: {
            transfer_kind::PulledFiles v;
            if (!read_value(r, v)) return false;
            out = std::move(v);
            return true;
        }
        default: {
            transfer_kind::DragFiles v;
            if (!read_value(r, v)) return false;
            out = std::move(v);
            return true;
        }
    }
}

}  // namespace quillomare::core::msgpack

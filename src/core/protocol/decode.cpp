#include "core/protocol/decode.h"

#include <array>

#include "core/protocol/record_reader.h"
#include "core/chunk_buffers.h"

namespace quillomare::core {

namespace {

// Names by wire index; the reserved slot has none.
constexpr auto kVariantNames = [] {
    std::array<std::string_view, kPacketSlots> names{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((names[static_cast<std::size_t>(std::variant_alternative_t<I, PacketVariant>::wire_kind)] =
              std::variant_alternative_t<I, PacketVariant>::name),
         ...);
    }(std::make_index_sequence<std::variant_size_v<PacketVariant>>{});
    return names;
}();

using BodyReader = bool (*)(PacketReader&, std::uint8_t marker, Packet&);

template <class V>
bool read_body(PacketReader& r, std::uint8_t marker, Packet& out) {
    if constexpr (V::fields.size() == 0) {
        return false;  // unit variants have no body; handled before dispatch
    } else {
        auto& v = out.emplace<V>();
        if constexpr (std::is_same_v<V, packet::TransferChunk>) v.data = chunk_buffers::take_kept();
        return msgpack::read_record_after(r, marker, v);
    }
}

// Body readers by wire index (null for the reserved slot).
constexpr auto kBodyReaders = [] {
    std::array<BodyReader, kPacketSlots> readers{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((readers[static_cast<std::size_t>(std::variant_alternative_t<I, PacketVariant>::wire_kind)] =
              &read_body<std::variant_alternative_t<I, PacketVariant>>),
         ...);
    }(std::make_index_sequence<std::variant_size_v<PacketVariant>>{});
    return readers;
}();

constexpr std::size_t kGoodbye = static_cast<std::size_t>(PacketKind::Goodbye);
constexpr std::size_t kExtendStart = static_cast<std::size_t>(PacketKind::ExtendStart);

Packet unit_packet(std::size_t index) {
    if (index == kGoodbye) return packet::Goodbye{};
    return packet::ExtendStart{};
}

bool read_entry(PacketReader& r, Packet& out) {
    std::size_t index;
    if (!msgpack::read_variant_identifier(r, kVariantNames, index)) return false;
    if (index == kGoodbye || index == kExtendStart) {
        std::uint8_t m;
        if (!r.read_marker(m)) return false;
        if (m != 0xc0) return r.fail(DecodeError::wrong_marker(m));
        out = unit_packet(index);
        return true;
    }
    std::uint8_t m;
    if (!r.take_marker(m)) return false;
    return kBodyReaders[index](r, m, out);
}

}  // namespace

std::expected<std::uint8_t, DecodeError> deserialize_packet_variant(PacketReader& r) {
    std::size_t index;
    if (!msgpack::read_variant_identifier(r, kVariantNames, index)) return std::unexpected(r.take_error());
    return static_cast<std::uint8_t>(index);
}

std::expected<Packet, DecodeError> deserialize_packet(PacketReader& r) {
    Packet p;
    if (!read_entry(r, p)) return std::unexpected(r.take_error());
    return p;
}

std::expected<Packet, DecodeError> decode_packet(std::span<const std::uint8_t> payload) {
    PacketReader r(payload);
    std::uint8_t m;
    Packet p;
    if (!r.peek_marker(m)) return std::unexpected(r.take_error());
    const auto k = marker_kind(m);
    if (k == MarkerKind::FixMap || k == MarkerKind::Map16 || k == MarkerKind::Map32) {
        r.take_marker(m);
        std::uint32_t count;
        if (!msgpack::read_length(r, m, count)) return std::unexpected(r.take_error());
        if (count != 1) return std::unexpected(DecodeError::length_mismatch(count));
        if (!read_entry(r, p)) return std::unexpected(r.take_error());
        return p;
    }
    std::size_t index;
    if (!msgpack::read_variant_identifier(r, kVariantNames, index)) return std::unexpected(r.take_error());
    if (index != kGoodbye && index != kExtendStart)
        return std::unexpected(DecodeError::invalid_type(Unexpected::unit_variant(), "struct variant"));
    return unit_packet(index);
}

}  // namespace quillomare::core

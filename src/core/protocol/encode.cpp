#include "core/protocol/encode.h"

#include <string>
#include <type_traits>

namespace quillomare::core {

namespace {

using msgpack::Writer;

std::string_view wire_name(StreamRole r) { return r == StreamRole::Video ? "video" : "control"; }

std::string_view wire_name(DialIntent i) {
    switch (i) {
        case DialIntent::Auto: return "auto";
        case DialIntent::Recover: return "recover";
        default: return "manual";
    }
}

void put(Writer& w, std::uint8_t v) { w.write_uint(v); }
void put(Writer& w, std::uint16_t v) { w.write_uint(v); }
void put(Writer& w, std::uint32_t v) { w.write_uint(v); }
void put(Writer& w, std::uint64_t v) { w.write_uint(v); }
void put(Writer& w, std::int32_t v) { w.write_int(v); }
void put(Writer& w, float v) { w.write_f32(v); }
void put(Writer& w, double v) { w.write_f64(v); }
void put(Writer& w, bool v) { w.write_bool(v); }
void put(Writer& w, const std::string& v) { w.write_str(v); }
void put(Writer& w, const Bytes& v) { w.write_bin(v); }
void put(Writer& w, const Uuid& v) { w.write_bin(v.bytes); }
void put(Writer& w, VideoCodec v) { w.write_uint(static_cast<std::uint8_t>(v)); }
void put(Writer& w, StreamRole v) {
    if (v != StreamRole::Control && v != StreamRole::Video) return w.fail("stream role out of range");
    w.write_str(wire_name(v));
}
void put(Writer& w, DialIntent v) {
    if (static_cast<std::uint8_t>(v) > 2) return w.fail("dial intent out of range");
    w.write_str(wire_name(v));
}
void put(Writer& w, ByeReason v) {
    switch (v) {
        case ByeReason::UserDisconnected: return w.write_str("user_disconnected");
        case ByeReason::AutoConnectOff: return w.write_str("auto_connect_off");
    }
    w.fail("bye reason out of range");
}
void put(Writer& w, Edge v) {
    switch (v) {
        case Edge::Left: return w.write_str("Left");
        case Edge::Right: return w.write_str("Right");
        case Edge::Top: return w.write_str("Top");
        case Edge::Bottom: return w.write_str("Bottom");
    }
    // The "no side" value of callers has no wire form.
    w.fail("edge names no side");
}
void put(Writer& w, const MouseButton& b) {
    static constexpr std::string_view names[] = {"Left", "Right", "Middle", "Back", "Forward"};
    if (b.tag == MouseButton::Other) {
        w.write_map_header(1);
        w.write_str("Other");
        w.write_uint(b.number);
    } else if (b.tag < MouseButton::Other) {
        w.write_str(names[b.tag]);
    } else {
        w.fail("mouse button out of range");
    }
}

template <class T>
void put(Writer& w, const std::vector<T>& v);
void put(Writer& w, const std::optional<Uuid>& v) {
    if (v) put(w, *v);
    else w.write_nil();
}
template <class Record>
    requires requires(const Record& r) { r.tie(); Record::fields; }
void put(Writer& w, const Record& r);
void put(Writer& w, const TransferKind& k);

template <class T>
void put(Writer& w, const std::vector<T>& v) {
    w.write_array_header(v.size());
    for (const auto& item : v) put(w, item);
}

// The fields of a record or variant as an array; a trailing optional other than a UUID is
// left off when absent.
template <class Tuple>
void put_fields(Writer& w, const Tuple& t) {
    constexpr std::size_t n = std::tuple_size_v<Tuple>;
    std::size_t count = n;
    if constexpr (n > 0) {
        using Last = std::remove_cvref_t<std::tuple_element_t<n - 1, Tuple>>;
        if constexpr (is_optional_v<Last> && !std::is_same_v<Last, std::optional<Uuid>>) {
            if (!std::get<n - 1>(t).has_value()) count = n - 1;
        }
    }
    w.write_array_header(count);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                using F = std::remove_cvref_t<std::tuple_element_t<I, Tuple>>;
                const auto& f = std::get<I>(t);
                if constexpr (is_optional_v<F> && !std::is_same_v<F, std::optional<Uuid>>) {
                    if (f) put(w, *f);
                } else {
                    put(w, f);
                }
            }(),
            ...);
    }(std::make_index_sequence<n>{});
}

template <class Record>
    requires requires(const Record& r) { r.tie(); Record::fields; }
void put(Writer& w, const Record& r) {
    put_fields(w, r.tie());
}

void put(Writer& w, const TransferKind& k) {
    if (std::holds_alternative<transfer_kind::Text>(k)) return w.write_str("Text");
    std::visit(
        [&w]<class K>(const K& v) {
            if constexpr (!std::is_same_v<K, transfer_kind::Text>) {
                w.write_map_header(1);
                w.write_str(K::name);
                put_fields(w, v.tie());
            }
        },
        k);
}

}  // namespace

void serialize_packet(const Packet& packet, Writer& w) {
    if (packet.valueless_by_exception()) return w.fail("packet holds no value");
    std::visit(
        [&w]<class V>(const V& v) {
            if constexpr (V::fields.size() == 0) {
                w.write_str(V::name);
            } else {
                w.write_map_header(1);
                w.write_str(V::name);
                put_fields(w, v.tie());
            }
        },
        static_cast<const PacketVariant&>(packet));
}

namespace {
// The head of a byte string whose bytes the caller places after it.
struct BinHead {
    std::size_t size = 0;
};
void put(Writer& w, const BinHead& b) { w.write_bin_header(b.size); }
}  // namespace

void serialize_chunk_head(const packet::TransferChunk& chunk, Writer& w) {
    using V = packet::TransferChunk;
    w.write_map_header(1);
    w.write_str(V::name);
    const BinHead data{chunk.data.size()};
    put_fields(w, std::tie(chunk.id, chunk.seq, data));
}

std::expected<void, CoreError> encode_packet(const Packet& packet, std::vector<std::uint8_t>& buffer) {
    buffer.clear();
    Writer w(buffer);
    serialize_packet(packet, w);
    if (!w.ok()) return std::unexpected(CoreError::encode(std::string(w.error())));
    return {};
}

}  // namespace quillomare::core

#pragma once
// Reading of records (packet variant bodies and nested records) from their array, byte
// string or map form, driven by each record's field list (`fields`, `min_len`, `tie()`).
//
// A record type T needs: `static constexpr std::array<std::string_view, N> fields`,
// `static constexpr std::size_t min_len` (the leading fields that must be present; later
// ones keep their default when missing), `tie()` returning references to the members in
// field order, and either `expecting` ("struct Announcement") or, for packet variants,
// `name` and `wire_kind`. A default-constructed T holds the values of absent fields.
// Optional members may also be missing from the map form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/protocol/packet.h"
#include "core/protocol/value_readers.h"

namespace quillomare::core::msgpack {

// ---- nested enumerations (bare name or index, or a one-entry map)
bool read_value(PacketReader& r, StreamRole& out);
bool read_value(PacketReader& r, DialIntent& out);
bool read_value(PacketReader& r, ByeReason& out);
bool read_value(PacketReader& r, Edge& out);
bool read_value(PacketReader& r, MouseButton& out);
bool read_value(PacketReader& r, TransferKind& out);

inline bool read_value(PacketReader& r, std::uint8_t& v) { return read_u8(r, v); }
inline bool read_value(PacketReader& r, std::uint16_t& v) { return read_u16(r, v); }
inline bool read_value(PacketReader& r, std::uint32_t& v) { return read_u32(r, v); }
inline bool read_value(PacketReader& r, std::uint64_t& v) { return read_u64(r, v); }
inline bool read_value(PacketReader& r, std::int32_t& v) { return read_i32(r, v); }
inline bool read_value(PacketReader& r, float& v) { return read_f32(r, v); }
inline bool read_value(PacketReader& r, double& v) { return read_f64(r, v); }
inline bool read_value(PacketReader& r, bool& v) { return read_bool(r, v); }
inline bool read_value(PacketReader& r, std::string& v) { return read_text(r, v); }
inline bool read_value(PacketReader& r, Bytes& v) { return read_bytes(r, v); }
inline bool read_value(PacketReader& r, Uuid& v) { return read_uuid(r, v); }
inline bool read_value(PacketReader& r, VideoCodec& v) {
    std::uint8_t b;
    if (!read_u8(r, b)) return false;
    v = static_cast<VideoCodec>(b);
    return true;
}

template <class T>
concept Record = requires(T& t) {
    T::fields;
    T::min_len;
    t.tie();
};

template <class T>
bool read_value(PacketReader& r, std::optional<T>& out);
template <class T>
bool read_value(PacketReader& r, std::vector<T>& out);
template <Record T>
bool read_value(PacketReader& r, T& out);

// "{expecting} with {n} elements" ("with 1 element").
std::string with_elements(std::string_view expecting, std::size_t n);

template <class T>
std::string expecting_of() {
    if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, VideoCodec>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<T, float>) return "f32";
    else if constexpr (std::is_same_v<T, double>) return "f64";
    else if constexpr (std::is_same_v<T, bool>) return "a boolean";
    else if constexpr (std::is_same_v<T, std::string>) return "a string";
    else if constexpr (std::is_same_v<T, Bytes>) return "byte array";
    else if constexpr (std::is_same_v<T, Uuid>) return "a 16 byte array";
    else if constexpr (is_optional_v<T>) return "option";
    else if constexpr (std::is_same_v<T, StreamRole>) return "enum StreamRole";
    else if constexpr (std::is_same_v<T, DialIntent>) return "enum DialIntent";
    else if constexpr (std::is_same_v<T, ByeReason>) return "enum ByeReason";
    else if constexpr (std::is_same_v<T, Edge>) return "enum Edge";
    else if constexpr (std::is_same_v<T, MouseButton>) return "enum MouseButton";
    else if constexpr (std::is_same_v<T, TransferKind>) return "enum TransferKind";
    else if constexpr (requires { T::expecting; }) return std::string(T::expecting);
    else if constexpr (requires { T::wire_kind; }) return "struct variant Packet::" + std::string(T::name);
    else return "a sequence";  // lists
}

// One byte of a byte string read where a sequence stands: numbers take its value, every
// other type refuses it.
template <class T>
bool read_byte_element(PacketReader& r, std::uint8_t b, T& out) {
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
        out = static_cast<T>(b);
        return true;
    } else if constexpr (std::is_same_v<T, VideoCodec>) {
        out = static_cast<VideoCodec>(b);
        return true;
    } else {
        return r.fail(DecodeError::invalid_type(Unexpected::of_unsigned(b), expecting_of<T>()));
    }
}

// Space reserved in advance for a list is at most 1 MiB worth of elements.
template <class T>
constexpr std::size_t list_reserve_cap() {
    if constexpr (sizeof(T) == 1) return 1048576;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return 262144;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return 131072;
    else if constexpr (std::is_same_v<T, std::string>) return 43690;
    else if constexpr (std::is_same_v<T, LayoutPlace>) return 21845;
    else return (std::size_t{1} << 20) / sizeof(T);
}

template <class T>
bool read_value(PacketReader& r, std::optional<T>& out) {
    std::uint8_t m;
    if (!r.take_marker(m)) return false;
    if (m == 0xc0) {
        out.reset();
        return true;
    }
    r.put_back(m);
    T v{};
    if (!read_value(r, v)) return false;
    out = std::move(v);
    return true;
}

// A list: an array of elements, or a byte string whose bytes are the elements.
template <class T>
bool read_value(PacketReader& r, std::vector<T>& out) {
    std::uint8_t m;
    if (!r.take_marker(m)) return false;
    const MarkerKind k = marker_kind(m);
    out.clear();
    if (k == MarkerKind::FixArray || k == MarkerKind::Array16 || k == MarkerKind::Array32) {
        std::uint32_t n;
        if (!read_length(r, m, n) || !r.enter()) return false;
        out.reserve(std::min<std::size_t>(n, list_reserve_cap<T>()));
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!read_value(r, out.emplace_back())) return false;
        }
        r.leave();
        return true;
    }
    if (k == MarkerKind::Bin8 || k == MarkerKind::Bin16 || k == MarkerKind::Bin32) {
        std::uint32_t n;
        std::span<const std::uint8_t> body;
        if (!read_length(r, m, n) || !r.read_borrowed(n, body)) return false;
        out.reserve(std::min<std::size_t>(n, list_reserve_cap<T>()));
        for (std::uint8_t b : body) {
            if (!read_byte_element(r, b, out.emplace_back())) return false;
        }
        return true;
    }
    return refuse(r, m, "a sequence");
}

namespace detail {

template <class T>
bool read_seq_array(PacketReader& r, std::uint32_t count, T& out) {
    auto t = out.tie();
    constexpr std::size_t N = std::tuple_size_v<decltype(t)>;
    if (!r.enter()) return false;
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return ([&] {
            if (count == 0) {
                if (I < T::min_len)
                    return r.fail(DecodeError::invalid_length(I, with_elements(expecting_of<T>(), N)));
                return true;
            }
            --count;
            return read_value(r, std::get<I>(t));
        }() && ...);
    }(std::make_index_sequence<N>{});
    if (!ok) return false;
    if (count != 0) return r.fail(DecodeError::length_mismatch(static_cast<std::uint32_t>(N)));
    r.leave();
    return true;
}

template <class T>
bool read_seq_bytes(PacketReader& r, std::span<const std::uint8_t> bytes, T& out) {
    auto t = out.tie();
    constexpr std::size_t N = std::tuple_size_v<decltype(t)>;
    std::size_t pos = 0;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return ([&] {
            if (pos == bytes.size()) {
                if (I < T::min_len)
                    return r.fail(DecodeError::invalid_length(I, with_elements(expecting_of<T>(), N)));
                return true;
            }
            return read_byte_element(r, bytes[pos++], std::get<I>(t));
        }() && ...);
    }(std::make_index_sequence<N>{});
}

// The map form; the map's budget unit has been taken by the caller.
template <class T>
bool read_map(PacketReader& r, std::uint32_t count, T& out) {
    auto t = out.tie();
    using Tuple = decltype(t);
    constexpr std::size_t N = std::tuple_size_v<Tuple>;
    static_assert(N <= 32);
    std::uint32_t seen = 0;
    for (; count > 0; --count) {
        std::optional<std::size_t> index;
        if (!read_field_identifier(r, T::fields, index)) return false;
        if (!index) {
            if (!msgpack::skip_value(r)) return false;
            continue;
        }
        const std::size_t i = *index;
        if (seen & (1u << i)) return r.fail(DecodeError::duplicate_field(T::fields[i]));
        const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
            bool result = false;
            (void)((i == I ? (result = read_value(r, std::get<I>(t)), true) : false) || ...);
            return result;
        }(std::make_index_sequence<N>{});
        if (!ok) return false;
        seen |= 1u << i;
    }
    const bool complete = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return ([&] {
            using F = std::remove_cvref_t<std::tuple_element_t<I, Tuple>>;
            if ((seen & (1u << I)) || I >= T::min_len || is_optional_v<F>) return true;
            return r.fail(DecodeError::missing_field(T::fields[I]));
        }() && ...);
    }(std::make_index_sequence<N>{});
    if (!complete) return false;
    r.leave();
    return true;
}

}  // namespace detail

// A record from its marker onwards: array, map or byte string; anything else is refused
// with the record's expecting text.
template <class T>
bool read_record_after(PacketReader& r, std::uint8_t m, T& out) {
    std::uint32_t n;
    switch (marker_kind(m)) {
        case MarkerKind::FixArray:
        case MarkerKind::Array16:
        case MarkerKind::Array32:
            return read_length(r, m, n) && detail::read_seq_array(r, n, out);
        case MarkerKind::FixMap:
        case MarkerKind::Map16:
        case MarkerKind::Map32:
            return read_length(r, m, n) && r.enter() && detail::read_map(r, n, out);
        case MarkerKind::Bin8:
        case MarkerKind::Bin16:
        case MarkerKind::Bin32: {
            std::span<const std::uint8_t> body;
            return read_length(r, m, n) && r.read_borrowed(n, body) && detail::read_seq_bytes(r, body, out);
        }
        default: return refuse(r, m, expecting_of<T>());
    }
}

template <Record T>
bool read_value(PacketReader& r, T& out) {
    std::uint8_t m;
    return r.take_marker(m) && read_record_after(r, m, out);
}

}  // namespace quillomare::core::msgpack

namespace quillomare::core {

// A record of any type that meets the requirements above (for example a discovery record).
template <class T>
std::expected<T, DecodeError> read_record(PacketReader& r) {
    T out{};
    if (!msgpack::read_value(r, out)) return std::unexpected(r.take_error());
    return out;
}

}  // namespace quillomare::core

#include "core/protocol/value_readers.h"

#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace quillomare::core {
namespace msgpack {

namespace {

using K = MarkerKind;

bool is_signed_kind(K k) { return k == K::NegFixInt || (k >= K::I8 && k <= K::I64); }
bool is_unsigned_kind(K k) { return k == K::PosFixInt || (k >= K::U8 && k <= K::U64); }
bool is_float_kind(K k) { return k == K::F32 || k == K::F64; }

int number_width(K k) {
    switch (k) {
        case K::U8: case K::I8: return 1;
        case K::U16: case K::I16: return 2;
        case K::U32: case K::I32: case K::F32: return 4;
        case K::U64: case K::I64: case K::F64: return 8;
        default: return 0;
    }
}

// A number whose marker has been taken: unsigned, signed or float.
struct Number {
    enum { U, S, F } form;
    std::uint64_t u = 0;
    std::int64_t s = 0;
    double f = 0;
    float f32 = 0;
    bool is_f32 = false;
    Unexpected unexpected() const {
        if (form == U) return Unexpected::of_unsigned(u);
        if (form == S) return Unexpected::of_signed(s);
        return Unexpected::of_float(f);
    }
};

bool read_number(PacketReader& r, std::uint8_t m, Number& n) {
    const K k = marker_kind(m);
    if (k == K::PosFixInt) {
        n.form = Number::U;
        n.u = m;
        return true;
    }
    if (k == K::NegFixInt) {
        n.form = Number::S;
        n.s = static_cast<std::int8_t>(m);
        return true;
    }
    std::uint64_t raw;
    const int w = number_width(k);
    if (!r.read_be(w, raw)) return false;
    if (is_unsigned_kind(k)) {
        n.form = Number::U;
        n.u = raw;
    } else if (is_signed_kind(k)) {
        n.form = Number::S;
        switch (w) {
            case 1: n.s = static_cast<std::int8_t>(raw); break;
            case 2: n.s = static_cast<std::int16_t>(raw); break;
            case 4: n.s = static_cast<std::int32_t>(raw); break;
            default: n.s = static_cast<std::int64_t>(raw); break;
        }
    } else if (k == K::F32) {
        n.form = Number::F;
        n.is_f32 = true;
        n.f32 = std::bit_cast<float>(static_cast<std::uint32_t>(raw));
        n.f = static_cast<double>(n.f32);
    } else {
        n.form = Number::F;
        n.f = std::bit_cast<double>(raw);
    }
    return true;
}

bool is_number_kind(K k) { return is_unsigned_kind(k) || is_signed_kind(k) || is_float_kind(k); }

// Reads a value that must be a number, naming what was expected when it is not.
bool take_number(PacketReader& r, std::string_view expecting, Number& n) {
    std::uint8_t m;
    if (!r.take_marker(m)) return false;
    const K k = marker_kind(m);
    if (k == K::Nil) return r.fail(DecodeError::invalid_type(Unexpected::unit(), expecting));
    if (k == K::False || k == K::True)
        return r.fail(DecodeError::invalid_type(Unexpected::of_bool(k == K::True), expecting));
    if (!is_number_kind(k)) return r.fail(DecodeError::wrong_marker(m));
    return read_number(r, m, n);
}

// Integer readers: any integer format whose value lies in [min, max].
bool read_integer(PacketReader& r, std::int64_t min, std::uint64_t max, std::string_view expecting,
                  std::uint64_t& out_u, std::int64_t& out_s) {
    Number n;
    if (!take_number(r, expecting, n)) return false;
    if (n.form == Number::F) return r.fail(DecodeError::invalid_type(n.unexpected(), expecting));
    if (n.form == Number::U) {
        if (n.u > max) return r.fail(DecodeError::invalid_value(n.unexpected(), expecting));
        out_u = n.u;
        out_s = static_cast<std::int64_t>(n.u);
        return true;
    }
    if (n.s < min || (n.s >= 0 && static_cast<std::uint64_t>(n.s) > max))
        return r.fail(DecodeError::invalid_value(n.unexpected(), expecting));
    out_s = n.s;
    out_u = static_cast<std::uint64_t>(n.s);
    return true;
}

template <class T>
bool read_unsigned_as(PacketReader& r, T& out, std::string_view expecting) {
    std::uint64_t u;
    std::int64_t s;
    if (!read_integer(r, 0, std::numeric_limits<T>::max(), expecting, u, s)) return false;
    out = static_cast<T>(u);
    return true;
}

template <class F>
bool read_float_as(PacketReader& r, F& out, std::string_view expecting) {
    Number n;
    if (!take_number(r, expecting, n)) return false;
    switch (n.form) {
        case Number::U: out = static_cast<F>(n.u); break;
        case Number::S: out = static_cast<F>(n.s); break;
        case Number::F:
            if constexpr (std::is_same_v<F, float>) out = n.is_f32 ? n.f32 : static_cast<float>(n.f);
            else out = n.f;
            break;
    }
    return true;
}

bool is_str(K k) { return k == K::FixStr || k == K::Str8 || k == K::Str16 || k == K::Str32; }
bool is_bin(K k) { return k == K::Bin8 || k == K::Bin16 || k == K::Bin32; }
bool is_array(K k) { return k == K::FixArray || k == K::Array16 || k == K::Array32; }
bool is_map(K k) { return k == K::FixMap || k == K::Map16 || k == K::Map32; }
bool is_ext(K k) { return (k >= K::Ext8 && k <= K::Ext32) || (k >= K::FixExt1 && k <= K::FixExt16); }

std::string_view as_text(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

bool read_body(PacketReader& r, std::uint8_t m, std::span<const std::uint8_t>& body) {
    std::uint32_t n;
    return read_length(r, m, n) && r.read_borrowed(n, body);
}

}  // namespace

bool read_length(PacketReader& r, std::uint8_t m, std::uint32_t& n) {
    std::uint64_t v = 0;
    switch (marker_kind(m)) {
        case K::FixMap: case K::FixArray: n = m & 0x0f; return true;
        case K::FixStr: n = m & 0x1f; return true;
        case K::FixExt1: n = 1; return true;
        case K::FixExt2: n = 2; return true;
        case K::FixExt4: n = 4; return true;
        case K::FixExt8: n = 8; return true;
        case K::FixExt16: n = 16; return true;
        case K::Str8: case K::Bin8: case K::Ext8:
            if (!r.read_be(1, v)) return false;
            break;
        case K::Str16: case K::Bin16: case K::Ext16: case K::Array16: case K::Map16:
            if (!r.read_be(2, v)) return false;
            break;
        case K::Str32: case K::Bin32: case K::Ext32: case K::Array32: case K::Map32:
            if (!r.read_be(4, v)) return false;
            break;
        default: n = 0; return true;
    }
    n = static_cast<std::uint32_t>(v);
    return true;
}

bool refuse(PacketReader& r, std::uint8_t m, std::string_view expecting) {
    const K k = marker_kind(m);
    switch (k) {
        case K::Nil: return r.fail(DecodeError::invalid_type(Unexpected::unit(), expecting));
        case K::False:
        case K::True: return r.fail(DecodeError::invalid_type(Unexpected::of_bool(k == K::True), expecting));
        case K::Reserved: return r.fail(DecodeError::wrong_marker(m));
        default: break;
    }
    if (is_number_kind(k)) {
        Number n;
        if (!read_number(r, m, n)) return false;
        return r.fail(DecodeError::invalid_type(n.unexpected(), expecting));
    }
    if (is_str(k)) {
        std::span<const std::uint8_t> body;
        if (!read_body(r, m, body)) return false;
        if (auto e = validate_utf8(body)) return r.fail(DecodeError::invalid_utf8(*e));
        return r.fail(DecodeError::invalid_type(Unexpected::of_str(as_text(body)), expecting));
    }
    if (is_bin(k)) {
        std::span<const std::uint8_t> body;
        if (!read_body(r, m, body)) return false;
        return r.fail(DecodeError::invalid_type(Unexpected::bytes(), expecting));
    }
    std::uint32_t n;
    if (!read_length(r, m, n) || !r.enter()) return false;
    if (is_array(k)) return r.fail(DecodeError::invalid_type(Unexpected::seq(), expecting));
    if (is_map(k)) return r.fail(DecodeError::invalid_type(Unexpected::map(), expecting));
    return r.fail(DecodeError::invalid_type(Unexpected::newtype_struct(), expecting));
}

bool read_u8(PacketReader& r, std::uint8_t& out) { return read_unsigned_as(r, out, "u8"); }
bool read_u16(PacketReader& r, std::uint16_t& out) { return read_unsigned_as(r, out, "u16"); }
bool read_u32(PacketReader& r, std::uint32_t& out) { return read_unsigned_as(r, out, "u32"); }
bool read_u64(PacketReader& r, std::uint64_t& out) { return read_unsigned_as(r, out, "u64"); }

bool read_i32(PacketReader& r, std::int32_t& out) {
    std::uint64_t u;
    std::int64_t s;
    if (!read_integer(r, INT32_MIN, INT32_MAX, "i32", u, s)) return false;
    out = static_cast<std::int32_t>(s);
    return true;
}

bool read_f32(PacketReader& r, float& out) { return read_float_as(r, out, "f32"); }
bool read_f64(PacketReader& r, double& out) { return read_float_as(r, out, "f64"); }

bool read_bool(PacketReader& r, bool& out) {
    std::uint8_t m;
    if (!r.take_marker(m)) return false;
    const K k = marker_kind(m);
    if (k == K::False || k == K::True) {
        out = k == K::True;
        return true;
    }
    if (k == K::Nil || is_number_kind(k)) return refuse(r, m, "a boolean");
    return r.fail(DecodeError::wrong_marker(m));
}

bool read_text(PacketReader& r, std::string& out) {
    std::uint8_t m;
    if (!r.take_marker(m)) return false;
    const K k = marker_kind(m);
    if (is_str(k) || is_bin(k)) {
        std::span<const std::uint8_t> body;
        if (!read_body(r, m, body)) return false;
        if (auto e = validate_utf8(body)) {
            if (is_str(k)) return r.fail(DecodeError::invalid_utf8(*e));
            return r.fail(DecodeError::invalid_value(Unexpected::bytes(), "a string"));
        }
        out.assign(as_text(body));
        return true;
    }
    return refuse(r, m, "a string");
}

bool read_bytes(PacketReader& r, std::vector<std::uint8_t>& out) {
    std::uint8_t m;
    if (!r.take_marker(m)) return false;
    const K k = marker_kind(m);
    if (is_str(k) || is_bin(k)) {
        std::span<const std::uint8_t> body;
        if (!read_body(r, m, body)) return false;
        out.assign(body.begin(), body.end());
        return true;
    }
    if (is_array(k)) {
        std::uint32_t n;
        if (!read_length(r, m, n) || !r.enter()) return false;
        out.clear();
        out.reserve(std::min<std::uint32_t>(n, 4096));
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint8_t b;
            if (!read_u8(r, b)) return false;
            out.push_back(b);
        }
        r.leave();
        return true;
    }
    return refuse(r, m, "byte array");
}

bool read_uuid(PacketReader& r, Uuid& out) {
    std::uint8_t m;
    if (!r.take_marker(m)) return false;
    const K k = marker_kind(m);
    if (is_bin(k) || is_str(k)) {
        std::span<const std::uint8_t> body;
        if (!read_body(r, m, body)) return false;
        if (is_str(k)) {
            const auto e = validate_utf8(body);
            if (!e) return r.fail(DecodeError::invalid_type(Unexpected::of_str(as_text(body)), "a 16 byte array"));
            if (body.size() != 16) return r.fail(DecodeError::invalid_utf8(*e));
        }
        if (body.size() != 16)
            return r.fail(DecodeError::message(fmt::format(
                "UUID parsing failed: invalid length: expected 16 bytes, found {}", body.size())));
        std::memcpy(out.bytes.data(), body.data(), 16);
        return true;
    }
    return refuse(r, m, "a 16 byte array");
}

bool skip_value(PacketReader& r) {
    // Values still to skip at each open container; depth is bounded by the budget.
    std::uint64_t outer[PacketReader::kBudget];
    std::size_t depth = 0;
    std::uint64_t remaining = 1;
    for (;;) {
        while (remaining == 0) {
            if (depth == 0) return true;
            r.leave();
            remaining = outer[--depth];
        }
        --remaining;
        std::uint8_t m;
        if (!r.take_marker(m)) return false;
        const K k = marker_kind(m);
        if (k == K::Reserved) return r.fail(DecodeError::wrong_marker(m));
        if (is_number_kind(k)) {
            std::uint64_t ignored;
            const int w = number_width(k);
            if (w > 0 && !r.read_be(w, ignored)) return false;
            continue;
        }
        if (is_str(k) || is_bin(k)) {
            std::span<const std::uint8_t> body;
            if (!read_body(r, m, body)) return false;
            continue;
        }
        if (is_ext(k)) {
            std::uint32_t n;
            const std::uint8_t* ignored;
            if (!read_length(r, m, n) || !r.enter()) return false;
            if (!r.read_exact(1, ignored) || !r.read_exact(n, ignored)) return false;
            r.leave();
            continue;
        }
        if (is_array(k) || is_map(k)) {
            std::uint32_t n;
            if (!read_length(r, m, n) || !r.enter()) return false;
            outer[depth++] = remaining;
            remaining = is_map(k) ? 2 * static_cast<std::uint64_t>(n) : n;
            continue;
        }
        // nil, false, true: nothing more to read
    }
}

bool read_field_identifier(PacketReader& r, std::span<const std::string_view> names,
                           std::optional<std::size_t>& index) {
    std::uint8_t m;
    if (!r.take_marker(m)) return false;
    const K k = marker_kind(m);
    index.reset();
    if (is_str(k) || is_bin(k)) {
        std::span<const std::uint8_t> body;
        if (!read_body(r, m, body)) return false;
        const auto key = as_text(body);
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == key) {
                index = i;
                break;
            }
        return true;
    }
    if (is_unsigned_kind(k)) {
        Number n;
        if (!read_number(r, m, n)) return false;
        if (n.u < names.size()) index = static_cast<std::size_t>(n.u);
        return true;
    }
    return refuse(r, m, "field identifier");
}

bool read_variant_identifier(PacketReader& r, std::span<const std::string_view> names, std::size_t& index) {
    std::uint8_t m;
    if (!r.take_marker(m)) return false;
    const K k = marker_kind(m);
    if (is_str(k) || is_bin(k)) {
        std::span<const std::uint8_t> body;
        if (!read_body(r, m, body)) return false;
        const auto name = as_text(body);
        if (!name.empty()) {
            for (std::size_t i = 0; i < names.size(); ++i)
                if (names[i].size() == name.size() && names[i][0] == name[0] && names[i] == name) {
                    index = i;
                    return true;
                }
        }
        if (is_str(k)) {
            if (auto e = validate_utf8(body)) return r.fail(DecodeError::invalid_utf8(*e));
            return r.fail(DecodeError::unknown_variant(name, names));
        }
        return r.fail(DecodeError::unknown_variant(utf8_lossy(body), names));
    }
    if (is_unsigned_kind(k)) {
        Number n;
        if (!read_number(r, m, n)) return false;
        if (n.u >= names.size())
            return r.fail(DecodeError::invalid_value(
                n.unexpected(), fmt::format("variant index 0 <= i < {}", names.size())));
        if (names[n.u].empty())
            return r.fail(DecodeError::invalid_value(
                n.unexpected(),
                fmt::format("variant index 0 <= i < {} other than the reserved {}", names.size(), n.u)));
        index = static_cast<std::size_t>(n.u);
        return true;
    }
    return refuse(r, m, "variant identifier");
}

}  // namespace msgpack

namespace {
template <class T, class F>
std::expected<T, DecodeError> wrap(PacketReader& r, F f) {
    T v{};
    if (!f(r, v)) return std::unexpected(r.take_error());
    return v;
}
}  // namespace

std::expected<std::uint8_t, DecodeError> read_u8(PacketReader& r) { return wrap<std::uint8_t>(r, msgpack::read_u8); }
std::expected<std::uint16_t, DecodeError> read_u16(PacketReader& r) { return wrap<std::uint16_t>(r, msgpack::read_u16); }
std::expected<std::uint32_t, DecodeError> read_u32(PacketReader& r) { return wrap<std::uint32_t>(r, msgpack::read_u32); }
std::expected<std::uint64_t, DecodeError> read_u64(PacketReader& r) { return wrap<std::uint64_t>(r, msgpack::read_u64); }
std::expected<std::int32_t, DecodeError> read_i32(PacketReader& r) { return wrap<std::int32_t>(r, msgpack::read_i32); }
std::expected<float, DecodeError> read_f32(PacketReader& r) { return wrap<float>(r, msgpack::read_f32); }
std::expected<double, DecodeError> read_f64(PacketReader& r) { return wrap<double>(r, msgpack::read_f64); }
std::expected<bool, DecodeError> read_bool(PacketReader& r) { return wrap<bool>(r, msgpack::read_bool); }
std::expected<std::string, DecodeError> read_text(PacketReader& r) { return wrap<std::string>(r, msgpack::read_text); }
std::expected<std::vector<std::uint8_t>, DecodeError> read_bytes(PacketReader& r) {
    return wrap<std::vector<std::uint8_t>>(r, msgpack::read_bytes);
}
std::expected<Uuid, DecodeError> read_uuid(PacketReader& r) { return wrap<Uuid>(r, msgpack::read_uuid); }
std::expected<void, DecodeError> skip_value(PacketReader& r) {
    if (!msgpack::skip_value(r)) return std::unexpected(r.take_error());
    return {};
}

}  // namespace quillomare::core

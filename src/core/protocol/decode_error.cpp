#include "core/protocol/decode_error.h"

#include <fmt/format.h>

#include "core/protocol/text_escape.h"

namespace quillomare::core {

std::string Unexpected::to_string() const {
    std::string out;
    switch (kind) {
        case Kind::Unit: return "unit value";
        case Kind::Bool: return boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Unsigned: return fmt::format("integer `{}`", unsigned_value);
        case Kind::Signed: return fmt::format("integer `{}`", signed_value);
        case Kind::Float:
            out = "floating point `";
            append_real(out, float_value);
            out += '`';
            return out;
        case Kind::Str:
            out = "string ";
            append_quoted(out, text);
            return out;
        case Kind::Bytes: return "byte array";
        case Kind::Seq: return "sequence";
        case Kind::Map: return "map";
        case Kind::NewtypeStruct: return "newtype struct";
        case Kind::UnitVariant: return "unit variant";
    }
    return "value";
}

std::string marker_name(std::uint8_t m) {
    if (m <= 0x7f) return fmt::format("FixPos({})", m);
    if (m <= 0x8f) return fmt::format("FixMap({})", m & 0x0f);
    if (m <= 0x9f) return fmt::format("FixArray({})", m & 0x0f);
    if (m <= 0xbf) return fmt::format("FixStr({})", m & 0x1f);
    if (m >= 0xe0) return fmt::format("FixNeg({})", static_cast<std::int8_t>(m));
    static constexpr const char* names[] = {
        "Null",  "Reserved", "False",   "True",    "Bin8",    "Bin16",   "Bin32",   "Ext8",
        "Ext16", "Ext32",    "F32",     "F64",     "U8",      "U16",     "U32",     "U64",
        "I8",    "I16",      "I32",     "I64",     "FixExt1", "FixExt2", "FixExt4", "FixExt8",
        "FixExt16", "Str8",  "Str16",   "Str32",   "Array16", "Array32", "Map16",   "Map32"};
    return names[m - 0xc0];
}

std::string alternatives_text(std::span<const std::string_view> names) {
    std::size_t count = 0;
    for (auto n : names) count += !n.empty();
    std::string out;
    if (count == 0) return "no variants";
    if (count >= 3) out = "one of ";
    std::size_t k = 0;
    for (auto n : names) {
        if (n.empty()) continue;
        if (k > 0) out += count == 2 ? " or " : ", ";
        out += '`';
        out += n;
        out += '`';
        ++k;
    }
    return out;
}

static std::string input_text(DecodeError::Input e) {
    return e == DecodeError::Input::FillBuffer ? "failed to fill whole buffer" : "unexpected end of file";
}

DecodeError DecodeError::marker_unreadable(Input e) {
    return {Kind::MarkerUnreadable, "IO error while reading marker: " + input_text(e)};
}
DecodeError DecodeError::data_unreadable(Input e) {
    return {Kind::DataUnreadable, "IO error while reading data: " + input_text(e)};
}
DecodeError DecodeError::wrong_marker(std::uint8_t marker) {
    return {Kind::WrongMarker, "wrong msgpack marker " + marker_name(marker)};
}
DecodeError DecodeError::length_mismatch(std::uint32_t count) {
    return {Kind::LengthMismatch, fmt::format("array had incorrect length, expected {}", count)};
}
DecodeError DecodeError::message(std::string text) { return {Kind::Message, std::move(text)}; }
DecodeError DecodeError::invalid_utf8(const Utf8Error& e) {
    return {Kind::InvalidUtf8, "string found to be invalid utf8: " + e.to_string()};
}
DecodeError DecodeError::too_deep() { return {Kind::TooDeep, "depth limit exceeded"}; }

DecodeError DecodeError::invalid_type(const Unexpected& u, std::string_view expecting) {
    return message(fmt::format("invalid type: {}, expected {}", u.to_string(), expecting));
}
DecodeError DecodeError::invalid_value(const Unexpected& u, std::string_view expecting) {
    return message(fmt::format("invalid value: {}, expected {}", u.to_string(), expecting));
}
DecodeError DecodeError::invalid_length(std::size_t found, std::string_view expecting) {
    return message(fmt::format("invalid length {}, expected {}", found, expecting));
}
DecodeError DecodeError::unknown_variant(std::string_view name, std::span<const std::string_view> alternatives) {
    return message(fmt::format("unknown variant `{}`, expected {}", name, alternatives_text(alternatives)));
}
DecodeError DecodeError::missing_field(std::string_view field) {
    return message(fmt::format("missing field `{}`", field));
}
DecodeError DecodeError::duplicate_field(std::string_view field) {
    return message(fmt::format("duplicate field `{}`", field));
}

}  // namespace quillomare::core

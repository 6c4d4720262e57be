#pragma once
// The decoder's only failure value. Its text is complete when it is made.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace quillomare::core {

// What a reader met, for "invalid type: {}, expected {}" and the like.
struct Unexpected {
    enum class Kind : std::uint8_t {
        Unit, Bool, Unsigned, Signed, Float, Str, Bytes, Seq, Map, NewtypeStruct, UnitVariant
    };
    Kind kind = Kind::Unit;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
    std::string_view text;  // Str only; must live until the error is made

    static Unexpected unit() { return {Kind::Unit}; }
    static Unexpected of_bool(bool b) { Unexpected u{Kind::Bool}; u.boolean = b; return u; }
    static Unexpected of_unsigned(std::uint64_t v) { Unexpected u{Kind::Unsigned}; u.unsigned_value = v; return u; }
    static Unexpected of_signed(std::int64_t v) { Unexpected u{Kind::Signed}; u.signed_value = v; return u; }
    static Unexpected of_float(double v) { Unexpected u{Kind::Float}; u.float_value = v; return u; }
    static Unexpected of_str(std::string_view s) { Unexpected u{Kind::Str}; u.text = s; return u; }
    static Unexpected bytes() { return {Kind::Bytes}; }
    static Unexpected seq() { return {Kind::Seq}; }
    static Unexpected map() { return {Kind::Map}; }
    static Unexpected newtype_struct() { return {Kind::NewtypeStruct}; }
    static Unexpected unit_variant() { return {Kind::UnitVariant}; }

    // "unit value", "integer `-1`", "string \"hi\"", ...
    std::string to_string() const;
};

// The debug name of a marker byte: FixPos(5), FixArray(3), Null, Reserved, Bin8, ...
std::string marker_name(std::uint8_t marker);

class DecodeError {
public:
    enum class Kind : std::uint8_t {
        MarkerUnreadable, DataUnreadable, WrongMarker, LengthMismatch, Message, InvalidUtf8, TooDeep
    };
    enum class Input : std::uint8_t { FillBuffer, UnexpectedEof };

    static DecodeError marker_unreadable(Input e);
    static DecodeError data_unreadable(Input e);
    static DecodeError wrong_marker(std::uint8_t marker);
    static DecodeError length_mismatch(std::uint32_t count);
    static DecodeError message(std::string text);
    static DecodeError invalid_utf8(const Utf8Error& e);
    static DecodeError too_deep();

    // The six reports.
    static DecodeError invalid_type(const Unexpected& u, std::string_view expecting);
    static DecodeError invalid_value(const Unexpected& u, std::string_view expecting);
    static DecodeError invalid_length(std::size_t found, std::string_view expecting);
    static DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> alternatives);
    static DecodeError missing_field(std::string_view field);
    static DecodeError duplicate_field(std::string_view field);

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::string to_string() const { return text_; }
    friend bool operator==(const DecodeError&, const DecodeError&) = default;

private:
    DecodeError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    Kind kind_;
    std::string text_;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; empty names (reserved slots) are left out.
std::string alternatives_text(std::span<const std::string_view> names);

}  // namespace quillomare::core

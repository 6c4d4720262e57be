#pragma once
// The decoder's state over one payload: the input read front to back in place, a
// one-marker look-ahead and the nesting budget. Readers return false on failure and leave
// the error in the reader (`error()`); the first failure ends the decoding.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "core/protocol/decode_error.h"

namespace quillomare::core {

enum class MarkerKind : std::uint8_t {
    PosFixInt, FixMap, FixArray, FixStr, Nil, Reserved, False, True,
    Bin8, Bin16, Bin32, Ext8, Ext16, Ext32, F32, F64,
    U8, U16, U32, U64, I8, I16, I32, I64,
    FixExt1, FixExt2, FixExt4, FixExt8, FixExt16, Str8, Str16, Str32,
    Array16, Array32, Map16, Map32, NegFixInt,
};

constexpr MarkerKind marker_kind(std::uint8_t m) {
    if (m <= 0x7f) return MarkerKind::PosFixInt;
    if (m <= 0x8f) return MarkerKind::FixMap;
    if (m <= 0x9f) return MarkerKind::FixArray;
    if (m <= 0xbf) return MarkerKind::FixStr;
    if (m >= 0xe0) return MarkerKind::NegFixInt;
    return static_cast<MarkerKind>(static_cast<std::uint8_t>(MarkerKind::Nil) + (m - 0xc0));
}

class PacketReader {
public:
    static constexpr std::uint16_t kBudget = 1024;

    explicit PacketReader(std::span<const std::uint8_t> payload)
        : p_(payload.data()), end_(payload.data() + payload.size()) {}

    // One byte from the input, look-ahead untouched. None left: MarkerUnreadable.
    bool read_marker(std::uint8_t& m) {
        if (p_ == end_) return fail(DecodeError::marker_unreadable(DecodeError::Input::FillBuffer));
        m = *p_++;
        return true;
    }
    // The look-ahead marker if one is held (emptying the slot), else the next byte.
    bool take_marker(std::uint8_t& m) {
        if (has_peek_) {
            has_peek_ = false;
            m = peek_;
            return true;
        }
        return read_marker(m);
    }
    // Fills the slot when empty and returns its marker, leaving it there.
    bool peek_marker(std::uint8_t& m) {
        if (!has_peek_) {
            if (!read_marker(peek_)) return false;
            has_peek_ = true;
        }
        m = peek_;
        return true;
    }
    // Puts a taken marker back into the (empty) slot.
    void put_back(std::uint8_t m) {
        peek_ = m;
        has_peek_ = true;
    }
    bool has_peeked() const { return has_peek_; }

    // A fixed-size read (count, length, number). Too few bytes: the rest is consumed and
    // the read fails with DataUnreadable "failed to fill whole buffer".
    bool read_exact(std::size_t n, const std::uint8_t*& out) {
        if (static_cast<std::size_t>(end_ - p_) < n) {
            p_ = end_;
            return fail(DecodeError::data_unreadable(DecodeError::Input::FillBuffer));
        }
        out = p_;
        p_ += n;
        return true;
    }
    // A big-endian number of 1, 2, 4 or 8 bytes.
    bool read_be(int width, std::uint64_t& v) {
        const std::uint8_t* b;
        if (!read_exact(static_cast<std::size_t>(width), b)) return false;
        std::uint64_t x = 0;
        for (int i = 0; i < width; ++i) x = x << 8 | b[i];
        v = x;
        return true;
    }
    // The body of a string or byte string, in place. Too few bytes: DataUnreadable
    // "unexpected end of file", nothing consumed.
    bool read_borrowed(std::size_t n, std::span<const std::uint8_t>& out) {
        if (static_cast<std::size_t>(end_ - p_) < n)
            return fail(DecodeError::data_unreadable(DecodeError::Input::UnexpectedEof));
        out = {p_, n};
        p_ += n;
        return true;
    }

    // Nesting budget: taking the last unit fails with TooDeep.
    bool enter() {
        if (budget_ <= 1) return fail(DecodeError::too_deep());
        --budget_;
        return true;
    }
    void leave() { ++budget_; }
    std::uint16_t budget() const { return budget_; }

    std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

    // Records the failure (the first one stands) and returns false.
    bool fail(DecodeError e) {
        if (!error_) error_.emplace(std::move(e));
        return false;
    }
    bool failed() const { return error_.has_value(); }
    const DecodeError& error() const { return *error_; }
    DecodeError take_error() { return std::move(*error_); }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::uint8_t peek_ = 0;
    bool has_peek_ = false;
    std::uint16_t budget_ = kBudget;
    std::optional<DecodeError> error_;
};

}  // namespace quillomare::core

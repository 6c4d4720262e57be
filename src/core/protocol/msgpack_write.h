#pragma once
// MessagePack writer primitives over a caller's byte vector.
//
// Every value is written in its smallest form (integers by value, never by the width of
// the C++ type; floats always at their own width). Appending to memory cannot fail; the
// only failure is a length or count of 2^32 or more, which MessagePack cannot express:
// the writer then appends nothing more and remembers the first such failure.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace quillomare::core::msgpack {

class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

    void write_uint(std::uint64_t v) {
        if (!ok()) return;
        if (v < 0x80) {
            out_.push_back(static_cast<std::uint8_t>(v));
        } else if (v <= 0xff) {
            put2(0xcc, static_cast<std::uint8_t>(v));
        } else if (v <= 0xffff) {
            put_be(0xcd, v, 2);
        } else if (v <= 0xffffffffu) {
            put_be(0xce, v, 4);
        } else {
            put_be(0xcf, v, 8);
        }
    }

    // Zero and positive values take the unsigned forms.
    void write_int(std::int64_t v) {
        if (v >= 0) return write_uint(static_cast<std::uint64_t>(v));
        if (!ok()) return;
        const auto u = static_cast<std::uint64_t>(v);
        if (v >= -32) {
            out_.push_back(static_cast<std::uint8_t>(u));
        } else if (v >= -128) {
            put2(0xd0, static_cast<std::uint8_t>(u));
        } else if (v >= -32768) {
            put_be(0xd1, u, 2);
        } else if (v >= -2147483648LL) {
            put_be(0xd2, u, 4);
        } else {
            put_be(0xd3, u, 8);
        }
    }

    void write_f32(float v) {
        if (ok()) put_be(0xca, std::bit_cast<std::uint32_t>(v), 4);
    }
    void write_f64(double v) {
        if (ok()) put_be(0xcb, std::bit_cast<std::uint64_t>(v), 8);
    }
    void write_bool(bool v) {
        if (ok()) out_.push_back(v ? 0xc3 : 0xc2);
    }
    void write_nil() {
        if (ok()) out_.push_back(0xc0);
    }

    void write_str(std::string_view s) {
        if (!fits(s.size(), "text of 2^32 bytes or more cannot be written")) return;
        const std::size_t n = s.size();
        if (n < 32) {
            out_.push_back(static_cast<std::uint8_t>(0xa0 | n));
        } else if (n <= 0xff) {
            put2(0xd9, static_cast<std::uint8_t>(n));
        } else if (n <= 0xffff) {
            put_be(0xda, n, 2);
        } else {
            put_be(0xdb, n, 4);
        }
        append(s.data(), n);
    }

    void write_bin(std::span<const std::uint8_t> b) {
        if (!write_bin_header(b.size())) return;
        append(b.data(), b.size());
    }
    // The head of a byte string of `n` bytes, which the caller places after it; false when
    // it cannot be written.
    bool write_bin_header(std::size_t n) {
        if (!fits(n, "byte string of 2^32 bytes or more cannot be written")) return false;
        if (n <= 0xff) {
            put2(0xc4, static_cast<std::uint8_t>(n));
        } else if (n <= 0xffff) {
            put_be(0xc5, n, 2);
        } else {
            put_be(0xc6, n, 4);
        }
        return ok();
    }

    void write_array_header(std::size_t n) {
        if (!fits(n, "array of 2^32 elements or more cannot be written")) return;
        if (n < 16) {
            out_.push_back(static_cast<std::uint8_t>(0x90 | n));
        } else if (n <= 0xffff) {
            put_be(0xdc, n, 2);
        } else {
            put_be(0xdd, n, 4);
        }
    }

    void write_map_header(std::size_t n) {
        if (!fits(n, "map of 2^32 entries or more cannot be written")) return;
        if (n < 16) {
            out_.push_back(static_cast<std::uint8_t>(0x80 | n));
        } else if (n <= 0xffff) {
            put_be(0xde, n, 2);
        } else {
            put_be(0xdf, n, 4);
        }
    }

    // Marks the output as failed (the first failure is kept). `message` must outlive the
    // writer; pass a string literal.
    void fail(std::string_view message) {
        if (ok()) error_ = message;
    }
    bool ok() const { return error_.empty(); }
    // The first failure; empty while nothing failed.
    std::string_view error() const { return error_; }
    std::vector<std::uint8_t>& buffer() { return out_; }

private:
    bool fits(std::size_t n, std::string_view failure) {
        if (!ok()) return false;
        if (n > 0xffffffffu) {
            error_ = failure;
            return false;
        }
        return true;
    }
    void put2(std::uint8_t a, std::uint8_t b) {
        const std::uint8_t t[2] = {a, b};
        append(t, 2);
    }
    void put_be(std::uint8_t marker, std::uint64_t v, int width) {
        std::uint8_t t[9];
        t[0] = marker;
        for (int i = 0; i < width; ++i)
            t[1 + i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
        append(t, static_cast<std::size_t>(width) + 1);
    }
    void append(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }

    std::vector<std::uint8_t>& out_;
    std::string_view error_;  // always a string literal
};

}  // namespace quillomare::core::msgpack

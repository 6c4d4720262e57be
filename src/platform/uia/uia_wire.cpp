#include "platform/uia/uia_wire.h"

#include <algorithm>

namespace quillomare::platform::uia {

namespace {

constexpr std::size_t mouse_extra_at = 32;
constexpr std::size_t keyboard_extra_at = 24;

void write_u64(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value) {
    for (std::size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint64_t read_u64(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
    return v;
}
void write_u16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void write_u32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::array<std::uint8_t, hello_size> encode_hello(const Secret& secret) {
    std::array<std::uint8_t, hello_size> out{};
    write_u32(out, 0, hello_magic);
    write_u32(out, 4, hello_version);
    std::copy(secret.begin(), secret.end(), out.begin() + hello_head_size);
    return out;
}

HelloHead decode_hello_head(std::span<const std::uint8_t, hello_head_size> bytes) {
    return {read_u32(bytes, 0), read_u32(bytes, 4)};
}

std::vector<std::uint8_t> encode_frame(std::span<const InputRecord> records) {
    std::vector<std::uint8_t> out(4 + records.size() * record_size);
    write_u32(out, 0, static_cast<std::uint32_t>(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i)
        std::copy(records[i].begin(), records[i].end(), out.begin() + 4 + static_cast<std::ptrdiff_t>(i * record_size));
    return out;
}

InputRecord mouse_record(std::int32_t dx, std::int32_t dy, std::uint32_t data, std::uint32_t flags, std::uint64_t extra) {
    InputRecord r{};
    write_u32(r, 0, record_mouse);
    write_u32(r, 8, static_cast<std::uint32_t>(dx));
    write_u32(r, 12, static_cast<std::uint32_t>(dy));
    write_u32(r, 16, data);
    write_u32(r, 20, flags);
    write_u64(r, mouse_extra_at, extra);
    return r;
}

InputRecord keyboard_record(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags, std::uint64_t extra) {
    InputRecord r{};
    write_u32(r, 0, record_keyboard);
    write_u16(r, 8, vk);
    write_u16(r, 10, scan);
    write_u32(r, 12, flags);
    write_u64(r, keyboard_extra_at, extra);
    return r;
}

std::uint32_t record_type(const InputRecord& r) { return read_u32(r, 0); }

std::uint64_t record_extra(const InputRecord& r) {
    switch (record_type(r)) {
        case record_mouse: return read_u64(r, mouse_extra_at);
        case record_keyboard: return read_u64(r, keyboard_extra_at);
        default: return 0;
    }
}

bool scrub_records(std::span<InputRecord> records) {
    for (auto& r : records) {
        switch (record_type(r)) {
            case record_mouse: write_u64(r, mouse_extra_at, 0); break;
            case record_keyboard: write_u64(r, keyboard_extra_at, 0); break;
            default: return false;
        }
    }
    return true;
}

bool same_secret(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    volatile std::uint8_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
    return diff == 0;
}

}  // namespace quillomare::platform::uia

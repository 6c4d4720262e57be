#pragma once
// The helper pipe's wire format. All integers little-endian.
//   hello   client → helper: magic u32 0x514C4D49 (bytes 49 4D 4C 51), version u32 3, secret 32 bytes
//   ack     helper → client: one byte
//   frame   client → helper: count u32 (1..1024), then count records of 40 bytes
// A record keeps the 64-bit INPUT layout: type u32 (0 mouse, 1 keyboard, 2 hardware), 4
// bytes of padding, then the union. Its extra-information word is at byte 32 for a mouse
// record and at byte 24 for a keyboard record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillomare::platform::uia {

inline constexpr std::uint32_t hello_magic = 0x514C4D49;
inline constexpr std::uint32_t hello_version = 3;
inline constexpr std::size_t secret_size = 32;
inline constexpr std::size_t hello_head_size = 8;
inline constexpr std::size_t hello_size = hello_head_size + secret_size;
inline constexpr std::size_t record_size = 40;
inline constexpr std::uint32_t max_records = 1024;
inline constexpr std::uint8_t ack_byte = 0x06;

using Secret = std::array<std::uint8_t, secret_size>;
using InputRecord = std::array<std::uint8_t, record_size>;

inline constexpr std::uint32_t record_mouse = 0;
inline constexpr std::uint32_t record_keyboard = 1;

// Mouse flags and key flags of the record layout.
namespace mouse_flag {
inline constexpr std::uint32_t move = 0x0001;
inline constexpr std::uint32_t left_down = 0x0002, left_up = 0x0004;
inline constexpr std::uint32_t right_down = 0x0008, right_up = 0x0010;
inline constexpr std::uint32_t middle_down = 0x0020, middle_up = 0x0040;
inline constexpr std::uint32_t x_down = 0x0080, x_up = 0x0100;
inline constexpr std::uint32_t wheel = 0x0800, hwheel = 0x1000;
inline constexpr std::uint32_t absolute = 0x8000;
}  // namespace mouse_flag
namespace key_flag {
inline constexpr std::uint32_t key_up = 0x0002;
inline constexpr std::uint32_t scan_code = 0x0008;
}  // namespace key_flag

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at);
void write_u32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value);

std::array<std::uint8_t, hello_size> encode_hello(const Secret& secret);

struct HelloHead {
    std::uint32_t magic = 0;
    std::uint32_t version = 0;
};
HelloHead decode_hello_head(std::span<const std::uint8_t, hello_head_size> bytes);

// Count, then the records.
std::vector<std::uint8_t> encode_frame(std::span<const InputRecord> records);

InputRecord mouse_record(std::int32_t dx, std::int32_t dy, std::uint32_t data, std::uint32_t flags,
                         std::uint64_t extra = 0);
InputRecord keyboard_record(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags, std::uint64_t extra = 0);
std::uint32_t record_type(const InputRecord& r);
std::uint64_t record_extra(const InputRecord& r);

// Clears the extra-information word of every mouse and keyboard record; false (and the
// records unchanged from then on) when a record of any other type is among them.
bool scrub_records(std::span<InputRecord> records);

// Compares without an early exit, so the time taken tells nothing about where they differ.
bool same_secret(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace quillomare::platform::uia

/*
 * Digits come off lowest first into a local array big enough for the largest 64-bit value and are
 * pushed in reverse, so 0x1f0 reads 1f0 and zero still gives one digit.
 */
#include "platform/fixed_text.h"

namespace quillomare::platform {

void FixedText::append_hex(std::uint64_t value) noexcept {
    char digits[16];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value != 0);
    while (n > 0) push(digits[--n]);
}

void FixedText::append_dec(std::uint64_t value) noexcept {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) push(digits[--n]);
}

}  // namespace quillomare::platform

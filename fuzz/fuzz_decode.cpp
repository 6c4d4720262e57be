// libFuzzer target: any payload gives a packet or a decode error with a text; a decoded
// packet encodes and decodes back to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/protocol/decode.h"
#include "core/protocol/encode.h"
#include "core/protocol/format.h"

using namespace quillomare::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = decode_packet(std::span(data, size));
    if (!r) {
        if (r.error().to_string().empty()) std::abort();
        return 0;
    }
    (void)packet_text(*r);
    std::vector<std::uint8_t> once, twice;
    if (!encode_packet(*r, once)) std::abort();
    auto back = decode_packet(once);
    if (!back) std::abort();
    if (!encode_packet(*back, twice) || once != twice) std::abort();
    return 0;
}

// libFuzzer target: the receiver's decoder entry. The first byte picks the codec (bit 0) and
// the stream size the decoder is opened for (bits 1 and 2); the rest is a sequence of access
// units separated by the marker "QMAU". Whatever the bytes, a decode either succeeds or
// fails with a text, and no picture larger than the stream's bound reaches the sink.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/linux/video/decode.h"

using namespace quillomare;

namespace {

constexpr std::uint8_t kMarker[] = {'Q', 'M', 'A', 'U'};
constexpr std::uint32_t kSizes[4][2] = {{128, 96}, {64, 48}, {320, 180}, {16, 16}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const auto codec = (data[0] & 1) ? core::VideoCodec::Hevc : core::VideoCodec::H264;
    const std::uint32_t w = kSizes[(data[0] >> 1) & 3][0], h = kSizes[(data[0] >> 1) & 3][1];
    // The bound the decoder promises: the announced size rounded up to 16.
    const std::uint32_t bw = (w + 15) & ~15u, bh = (h + 15) & ~15u;
    auto sink = [&](platform::video::DecodedFrame f) {
        if (f.width < 2 || f.height < 2 || f.width > bw || f.height > bh) std::abort();
        if (f.rgba.size() != std::size_t{f.width} * f.height * 4) std::abort();
        for (std::size_t i = 3; i < f.rgba.size(); i += 4)
            if (f.rgba[i] != 255) std::abort();
    };
    auto decoder = platform::linux::video::decode::open_decoder(codec, w, h, sink);
    if (!decoder) std::abort();
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    for (int units = 0; units < 16 && !rest.empty(); ++units) {
        std::size_t cut = rest.size();
        for (std::size_t i = 0; i + sizeof kMarker <= rest.size(); ++i)
            if (std::memcmp(rest.data() + i, kMarker, sizeof kMarker) == 0) {
                cut = i;
                break;
            }
        auto r = (*decoder)->decode(rest.first(cut));
        if (!r && r.error().text.empty()) std::abort();
        if (!r && r.error().fatal) break;
        rest = rest.subspan(std::min(rest.size(), cut + sizeof kMarker));
    }
    return 0;
}

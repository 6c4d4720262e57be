// libFuzzer target: the Annex B splitter and the encoder's clean-up of its output. Every unit
// lies inside the input, in order, right after a start code, and holds no start code itself;
// cleaning never grows a frame by more than the parameter sets it puts in front.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/video/annexb.h"
#include "platform/video/encoder.h"

using namespace quillomare::platform::video;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto units = annexb::split_nal_units(bytes);
    const std::uint8_t* previous_end = data;
    for (auto u : units) {
        if (u.empty() || u.data() < previous_end || u.data() + u.size() > data + size) std::abort();
        if (u.data() - data < 3 || u.data()[-1] != 1 || u.data()[-2] != 0 || u.data()[-3] != 0) std::abort();
        for (std::size_t i = 0; i + 2 < u.size(); ++i)
            if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1) std::abort();
        previous_end = u.data() + u.size();
    }

    for (auto codec : {quillomare::core::VideoCodec::H264, quillomare::core::VideoCodec::Hevc}) {
        OutputCleaner cleaner(codec, 100);
        std::size_t parameter_bytes = 0;
        for (auto u : units) parameter_bytes += u.size() + 4;
        // Twice: the second pass sees the parameter sets the first one stored.
        for (int pass = 0; pass < 2; ++pass) {
            const auto f = cleaner.clean(std::vector<std::uint8_t>(data, data + size));
            if (f.data.size() > size + 2 * parameter_bytes + 4 * units.size()) std::abort();
        }
    }
    return 0;
}

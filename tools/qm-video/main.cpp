// qm-video: the extended display's codec from the command line.
//   qm-video corpus <dir>   writes short H.264 and HEVC streams made by the host's encoder,
//                           whole, cut short and with damaged bytes, one file each: the seed
//                           corpus of the decoder's fuzz target (fuzz/fuzz_video_decode.cpp
//                           says how a file is laid out)

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/env.h"
#include "platform/linux/video/encode.h"
#include "platform/video/convert.h"

namespace {

using namespace quillomare;
namespace pv = platform::video;

constexpr std::uint8_t kMarker[] = {'Q', 'M', 'A', 'U'};

// Four frames of a picture that moves: a gradient and a block sliding across it.
std::vector<std::vector<std::uint8_t>> stream(core::VideoCodec codec, std::uint32_t w, std::uint32_t h) {
    auto enc = platform::linux::video::encode::choose_encoder({w, h, 30, 500'000, pv::Strictness::Contract, codec},
                                                              core::FixedEnvironment{});
    if (!enc) {
        std::fprintf(stderr, "qm-video: %s\n", enc.error().to_string().c_str());
        return {};
    }
    std::vector<std::vector<std::uint8_t>> units;
    std::vector<std::uint8_t> bgra(std::size_t{w} * h * 4), nv12;
    for (std::uint32_t f = 0; f < 4; ++f) {
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const bool block = x >= 8 * f && x < 8 * f + 16 && y >= 8 && y < 24;
                std::uint8_t* p = &bgra[(std::size_t{y} * w + x) * 4];
                p[0] = block ? 30 : std::uint8_t(x * 2);
                p[1] = block ? 200 : std::uint8_t(y * 2);
                p[2] = block ? 240 : std::uint8_t(x + y);
                p[3] = 255;
            }
        pv::bgra_to_nv12(bgra, std::size_t{w} * 4, w, h, nv12);
        auto out = (*enc)->encode_frame(nv12, f == 2);
        if (!out) {
            std::fprintf(stderr, "qm-video: frame %u: %s\n", f, out.error().c_str());
            return {};
        }
        for (auto& frame : *out) units.push_back(std::move(frame.data));
    }
    return units;
}

bool write(const std::string& path, std::uint8_t header, const std::vector<std::vector<std::uint8_t>>& units) {
    std::ofstream out(path, std::ios::binary);
    out.put(static_cast<char>(header));
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (i > 0) out.write(reinterpret_cast<const char*>(kMarker), sizeof kMarker);
        out.write(reinterpret_cast<const char*>(units[i].data()), static_cast<std::streamsize>(units[i].size()));
    }
    return static_cast<bool>(out);
}

int write_corpus(const std::string& dir) {
    int files = 0;
    for (auto codec : {core::VideoCodec::H264, core::VideoCodec::Hevc}) {
        const auto units = stream(codec, 128, 96);
        if (units.size() < 4) {
            std::fprintf(stderr, "qm-video: the encoder gave %zu frames of 4\n", units.size());
            return 1;
        }
        const std::uint8_t c = codec == core::VideoCodec::Hevc ? 1 : 0;
        const std::string name = dir + (c ? "/hevc" : "/h264");
        auto cut = units;
        cut[0].resize(cut[0].size() / 2);
        auto damaged = units;
        for (std::size_t i = damaged[0].size() / 3; i < damaged[0].size(); i += 11) damaged[0][i] ^= 0xA5;
        // Header bits 1–2 pick the stream size the decoder is opened for: 0 is the pictures'
        // own 128 × 96, 1 a smaller 64 × 48.
        files += write(name + "-stream", c, units);
        files += write(name + "-key", c, {units[0]});
        files += write(name + "-cut", c, cut);
        files += write(name + "-damaged", c, damaged);
        files += write(name + "-larger-than-announced", c | 2, units);
    }
    return files == 10 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "corpus") return write_corpus(argv[2]);
    std::fprintf(stderr, "usage: %s corpus <dir>\n", argv[0]);
    return 2;
}

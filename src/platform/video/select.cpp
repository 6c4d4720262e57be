#include "platform/video/select.h"

#include "core/log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace quillomare::platform::video::select {

namespace {

auto select_log() { return core::log::get("quillomare_platform::video::select"); }

std::string triple(std::uint32_t w, std::uint32_t h, std::uint32_t fps) { return fmt::format("{}x{}@{}", w, h, fps); }

}  // namespace

std::expected<std::unique_ptr<VideoEncoder>, std::string> open_encoder(const EncoderFactory& factory,
                                                                       std::uint32_t width, std::uint32_t height,
                                                                       std::uint32_t fps, std::uint32_t bitrate,
                                                                       Strictness strictness) {
    auto attempt = [&](std::uint32_t rate) {
        return factory(EncoderRequest{width, height, rate, bitrate, strictness, core::VideoCodec::H264});
    };
    if (fps != 30) {
        if (auto first = attempt(fps)) return std::move(*first);
    }
    auto second = attempt(30);
    if (!second) return std::unexpected(second.error().to_string());
    if (fps != 30) select_log()->warn("the encoder refused the requested frame rate refused={} using={}", fps, 30);
    return std::move(*second);
}

Size fit_1080p(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t w = std::max<std::uint32_t>(width, 2);
    const std::uint64_t h = std::max<std::uint32_t>(height, 2);
    auto even = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::max<std::uint64_t>(v & ~1ull, 2)); };
    if (w * 1080 < h * 1920) return {even(w * 1080 / h), 1080};
    return {1920, even(h * 1920 / w)};
}

std::expected<StreamChoice, std::string> choose_stream(const EncoderFactory& factory, std::uint32_t width,
                                                       std::uint32_t height, std::uint32_t fps_mhz,
                                                       std::uint32_t bitrate) {
    const std::uint32_t fps = std::clamp<std::uint32_t>(fps_mhz / 1000, 30, 60);
    auto first = open_encoder(factory, width, height, fps, bitrate, Strictness::Contract);
    if (!first) return std::unexpected(first.error());
    std::unique_ptr<VideoEncoder> encoder = std::move(*first);
    if (encoder->hardware()) {
        const std::uint32_t rate = encoder->fps();
        return StreamChoice{std::move(encoder), {width, height}, rate};
    }

    std::vector<std::string> refused = encoder->notes();
    Size size{width, height};
    const bool reduced = width > 1920 || height > 1080;
    if (reduced) {
        size = fit_1080p(width, height);
        auto smaller = open_encoder(factory, size.width, size.height, fps, bitrate, Strictness::Contract);
        if (smaller && (*smaller)->hardware()) {
            const std::uint32_t rate = (*smaller)->fps();
            select_log()->warn(
                "the hardware encoder refused the receiver's size — streaming a smaller one encoder={} requested={} "
                "using={}",
                (*smaller)->name(), triple(width, height, fps), triple(size.width, size.height, rate));
            return StreamChoice{std::move(*smaller), size, rate};
        }
    }
    if (reduced || fps_mhz > 30999) {
        auto capped = open_encoder(factory, size.width, size.height, 30, bitrate, Strictness::Contract);
        if (!capped) return std::unexpected(capped.error());
        encoder = std::move(*capped);
        for (const auto& note : encoder->notes())
            if (refused.empty() || refused.back() != note) refused.push_back(note);
    }
    select_log()->warn(
        "no hardware H.264 encoder took this stream — encoding in SOFTWARE, capped refused={} "
        "requested={} using={}",
        refused, triple(width, height, fps), triple(size.width, size.height, 30));
    return StreamChoice{std::move(encoder), size, 30};
}

}  // namespace quillomare::platform::video::select

#include "platform/png_codec.h"

#include <png.h>

#include <cstring>
#include <fmt/format.h>

namespace quillomare::platform::png {
namespace {

std::expected<Decoded, std::string> decode(std::span<const std::uint8_t> bytes, std::uint64_t max_rgba_bytes,
                                           bool rgba8_only) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        std::string why = image.message;
        png_image_free(&image);
        return std::unexpected(why.empty() ? std::string("not a PNG") : why);
    }
    Decoded out;
    out.was_rgba8 = image.format == PNG_FORMAT_RGBA;
    if (rgba8_only && !out.was_rgba8) {
        png_image_free(&image);
        return std::unexpected(std::string("not an 8-bit RGBA PNG"));
    }
    const std::uint64_t need = std::uint64_t{image.width} * image.height * 4;
    if (image.width == 0 || image.height == 0 || need > max_rgba_bytes) {
        png_image_free(&image);
        return std::unexpected(fmt::format("image of {}×{} is over the {} byte limit", image.width, image.height,
                                           max_rgba_bytes));
    }
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(need);
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        return std::unexpected(why);
    }
    return out;
}

}  // namespace

std::optional<Size> size_of(std::span<const std::uint8_t> bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        png_image_free(&image);
        return std::nullopt;
    }
    const Size size{image.width, image.height};
    png_image_free(&image);
    return size;
}

std::expected<Decoded, std::string> decode_to_rgba(std::span<const std::uint8_t> png, std::uint64_t max_rgba_bytes) {
    return decode(png, max_rgba_bytes, false);
}

std::expected<Decoded, std::string> decode_rgba8(std::span<const std::uint8_t> png, std::uint64_t max_rgba_bytes) {
    return decode(png, max_rgba_bytes, true);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_rgba(std::uint32_t width, std::uint32_t height,
                                                                   std::span<const std::uint8_t> rgba) {
    if (width == 0 || height == 0 || width > 0x7fffffffu / 4 || std::uint64_t{width} * height * 4 != rgba.size())
        return std::unexpected(std::string("pixel buffer does not match the picture's size"));
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    image.flags = PNG_IMAGE_FLAG_FAST;
    // Stored blocks bound the worst case, so one pass nearly always fits; libpng reports
    // the size it needs when it does not.
    png_alloc_size_t size = rgba.size() + height + rgba.size() / 16000 * 5 + 4096;
    std::vector<std::uint8_t> out(size);
    for (int pass = 0; pass < 2; ++pass) {
        png_alloc_size_t got = out.size();
        if (png_image_write_to_memory(&image, out.data(), &got, 0, rgba.data(), 0, nullptr)) {
            size = got;
            break;
        }
        if (got <= out.size() || pass == 1) {
            std::string why = image.message;
            png_image_free(&image);
            return std::unexpected(why);
        }
        out.resize(got);
        image.warning_or_error = 0;
    }
    out.resize(size);
    return out;
}

}  // namespace quillomare::platform::png

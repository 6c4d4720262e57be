#pragma once
// Pixel conversion of the video path, once per frame on each side: captured BGRA into NV12
// for the encoder, and the decoder's 4:2:0 pictures (NV12, or planar as libavcodec gives
// them) into RGBA for the receiver window. BT.709 with limited range on the YUV side, full
// range on the RGB side, in integer arithmetic; the picture is cut into bands of rows that
// convert in parallel.

#include "platform/video/bands.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace quillomare::platform::video {

// One plane of a picture: its bytes and the distance from one row to the next.
struct Plane {
    std::span<const std::uint8_t> bytes;
    std::size_t stride = 0;
};

// Fills `nv12` (resized, its memory reused) with the W × H × 3 / 2 bytes of the picture,
// W and H being width and height rounded down to even numbers: W × H luma bytes, then one
// row of interleaved Cb, Cr pairs per two luma rows. The bytes are all zero, unconverted,
// when the picture is below 2 × 2, the stride is shorter than a row or the source holds
// fewer than H × stride bytes.
void bgra_to_nv12(std::span<const std::uint8_t> bgra, std::size_t stride, std::uint32_t width, std::uint32_t height,
                  std::vector<std::uint8_t>& nv12, BandWorkers& workers = BandWorkers::shared());

// Converts the top-left out_width × out_height pixels of a picture of plane_width ×
// plane_height into RGBA (rows packed, alpha 255) at the front of `rgba`. `chroma` holds
// interleaved Cb, Cr pairs at half resolution. An output larger than the picture, a stride
// shorter than a row or a plane too short for the rows read leaves `rgba` untouched and
// says why.
std::expected<void, std::string> nv12_to_rgba(Plane luma, Plane chroma, std::uint32_t plane_width,
                                              std::uint32_t plane_height, std::uint32_t out_width,
                                              std::uint32_t out_height, std::span<std::uint8_t> rgba,
                                              BandWorkers& workers = BandWorkers::shared());

// The same from planar 4:2:0 (Cb and Cr in planes of their own), the decoder's usual output.
std::expected<void, std::string> i420_to_rgba(Plane luma, Plane cb, Plane cr, std::uint32_t plane_width,
                                              std::uint32_t plane_height, std::uint32_t out_width,
                                              std::uint32_t out_height, std::span<std::uint8_t> rgba,
                                              BandWorkers& workers = BandWorkers::shared());

}  // namespace quillomare::platform::video

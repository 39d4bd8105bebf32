// Photo images: recognising a format by its first bytes, decoding PNG, JPEG and WebP within fixed
// limits (sizes are read from the headers before any pixel buffer is allocated), the triangle
// resize, laying alpha on white and JPEG encoding. At most two decodes run at once in the whole
// process (each may take up to 256 MiB); further callers wait. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace till::photos {

enum class ImageType { WebP, Jpeg, Png, Gif };

// The type named by the first bytes, tested in the order WebP, JPEG, PNG, GIF.
std::optional<ImageType> sniff_image_type(std::string_view bytes);
// "image/webp", "image/jpeg", "image/png", "image/gif".
const char* image_content_type(ImageType type);

struct DecodeLimits {
  std::uint32_t max_side = 8000;
  std::uint64_t max_bytes = 268435456;   // 256 MiB of decoded pixels
  int max_jpeg_scans = 100;              // a progressive JPEG with more scans is refused
  std::size_t max_png_chunk = 8u << 20;  // largest inflated ancillary chunk libpng may hold
};

// 8-bit RGBA pixels, rows top to bottom.
struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Decodes PNG, JPEG or WebP; nothing for any failure or any other format.
std::optional<Rgba> decode_image(std::string_view bytes, const DecodeLimits& limits = {});

// Resizes with a linear (triangle) filter to exactly width × height.
Rgba resize_triangle(const Rgba& image, std::uint32_t width, std::uint32_t height);

// RGB bytes with each channel c of alpha a laid on white: floor((c·a + (255−a)·255) / 255).
std::vector<std::uint8_t> flatten_on_white(const Rgba& image);

// Baseline JPEG of an RGB image at this quality, or the encoder's failure text.
Result<std::string> encode_jpeg(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                std::uint32_t height, int quality);

// The size a variant of width limit `limit` has: unchanged when the image is not wider, else
// limit × max(1, floor(limit × height / width)).
std::pair<std::uint32_t, std::uint32_t> variant_size(std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t limit);

}  // namespace till::photos

// The photo decoders (PNG, JPEG, WebP) over downloaded bytes, under small limits so a campaign
// meets both sides of each one. Checked: the sniffed type agrees with what decodes; a decoded
// image is never wider or taller than the side limit, never holds more pixel bytes than the byte
// limit, and carries exactly width × height RGBA pixels; the resize and the laying on white give
// buffers of the sizes they promise.
#include <algorithm>

#include "fuzz/check.h"
#include "photos/image.h"

using namespace till;
using namespace till::photos;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const auto type = sniff_image_type(bytes);
  DecodeLimits limits;
  limits.max_side = 1024;
  limits.max_bytes = 1024 * 768 * 4;
  limits.max_jpeg_scans = 20;
  limits.max_png_chunk = 64 * 1024;
  auto image = decode_image(bytes, limits);
  if (!image) return 0;
  FUZZ_CHECK(type && *type != ImageType::Gif, "an image decoded that was not sniffed as decodable");
  FUZZ_CHECK(image->width >= 1 && image->height >= 1, "an empty image decoded");
  FUZZ_CHECK(image->width <= limits.max_side && image->height <= limits.max_side,
             "a decoded image is larger than the side limit");
  const std::uint64_t pixel_bytes = std::uint64_t{image->width} * image->height * 4;
  FUZZ_CHECK(pixel_bytes <= limits.max_bytes, "a decoded image is larger than the byte limit");
  FUZZ_CHECK(image->pixels.size() == pixel_bytes, "a decoded image's buffer has another size");

  auto [w, h] = variant_size(image->width, image->height, 64);
  FUZZ_CHECK(w >= 1 && h >= 1 && w <= std::max<std::uint32_t>(image->width, 64),
             "a variant size out of range");
  Rgba small = resize_triangle(*image, w, h);
  FUZZ_CHECK(small.width == w && small.height == h && small.pixels.size() == std::size_t{w} * h * 4,
             "a resized image has another size");
  FUZZ_CHECK(flatten_on_white(small).size() == std::size_t{w} * h * 3,
             "an image laid on white has another size");
  return 0;
}

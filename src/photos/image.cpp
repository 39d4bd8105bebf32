#include "photos/image.h"

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <semaphore>

namespace till::photos {

namespace {

// Two decodes at once in the whole process; a decode may hold 256 MiB.
std::counting_semaphore<2> decode_slots(2);

struct DecodeSlot {
  DecodeSlot() { decode_slots.acquire(); }
  ~DecodeSlot() { decode_slots.release(); }
  DecodeSlot(const DecodeSlot&) = delete;
  DecodeSlot& operator=(const DecodeSlot&) = delete;
};

bool fits(std::uint64_t w, std::uint64_t h, const DecodeLimits& limits) {
  return w >= 1 && h >= 1 && w <= limits.max_side && h <= limits.max_side &&
         w * h * 4 <= limits.max_bytes;
}

// ---- PNG ----

struct PngSource {
  std::string_view bytes;
  std::size_t offset = 0;
};

void png_read_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > src->bytes.size() - src->offset) png_error(png, "truncated");
  std::memcpy(out, src->bytes.data() + src->offset, length);
  src->offset += length;
}

void png_quiet_warning(png_structp, png_const_charp) {}
// Errors end the decode without a word on stderr (the caller answers its own failure text).
[[noreturn]] void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Decodes into `out`; everything that changes after setjmp lives in the caller's frame.
bool decode_png_into(std::string_view bytes, const DecodeLimits& limits, Rgba& out,
                     std::vector<png_bytep>& rows, PngSource& src) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  src = PngSource{bytes, 0};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &src, png_read_memory);
  png_set_user_limits(png, limits.max_side, limits.max_side);
  png_set_chunk_malloc_max(png, limits.max_png_chunk);
  png_set_chunk_cache_max(png, 128);
  png_read_info(png, info);
  if (!fits(png_get_image_width(png, info), png_get_image_height(png, info), limits)) {
    png_error(png, "too large");
  }
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  if (png_get_rowbytes(png, info) != static_cast<std::size_t>(out.width) * 4) {
    png_error(png, "layout");
  }
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  rows.resize(out.height);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    rows[y] = out.pixels.data() + static_cast<std::size_t>(y) * out.width * 4;
  }
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

std::optional<Rgba> decode_png(std::string_view bytes, const DecodeLimits& limits) {
  Rgba out;
  std::vector<png_bytep> rows;
  PngSource src;
  if (!decode_png_into(bytes, limits, out, rows, src)) return std::nullopt;
  return out;
}

// ---- JPEG ----

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}

struct ScanLimit {
  jpeg_progress_mgr mgr;
  int max_scans = 100;
};

void jpeg_count_scans(j_common_ptr cinfo) {
  auto* limit = reinterpret_cast<ScanLimit*>(cinfo->progress);
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > limit->max_scans) cinfo->err->error_exit(cinfo);
}

struct JpegDecode {
  jpeg_decompress_struct cinfo;
  JpegError err;
  ScanLimit scans;
};

bool decode_jpeg_into(std::string_view bytes, const DecodeLimits& limits, Rgba& out,
                      JpegDecode& d) {
  jpeg_decompress_struct& cinfo = d.cinfo;
  cinfo.err = jpeg_std_error(&d.err.mgr);
  d.err.mgr.error_exit = jpeg_fail;
  d.err.mgr.emit_message = jpeg_quiet;
  if (setjmp(d.err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = static_cast<long>(limits.max_bytes);
  d.scans.mgr.progress_monitor = jpeg_count_scans;
  d.scans.max_scans = limits.max_jpeg_scans;
  cinfo.progress = &d.scans.mgr;
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (!fits(cinfo.image_width, cinfo.image_height, limits)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row =
        out.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (cmyk) {
    // Adobe writes CMYK inverted: each stored value is 255 - ink, so colour = value x k / 255.
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      unsigned k = out.pixels[i + 3];
      for (int c = 0; c < 3; ++c) {
        out.pixels[i + c] = static_cast<std::uint8_t>(out.pixels[i + c] * k / 255);
      }
      out.pixels[i + 3] = 255;
    }
  }
  return true;
}

std::optional<Rgba> decode_jpeg(std::string_view bytes, const DecodeLimits& limits) {
  Rgba out;
  auto d = std::make_unique<JpegDecode>();
  if (!decode_jpeg_into(bytes, limits, out, *d)) return std::nullopt;
  return out;
}

// ---- WebP ----

std::optional<Rgba> decode_webp(std::string_view bytes, const DecodeLimits& limits) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (features.has_animation || !fits(features.width, features.height, limits)) return std::nullopt;
  Rgba out;
  out.width = static_cast<std::uint32_t>(features.width);
  out.height = static_cast<std::uint32_t>(features.height);
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  int stride = static_cast<int>(out.width * 4);
  if (!WebPDecodeRGBAInto(data, bytes.size(), out.pixels.data(), out.pixels.size(), stride)) {
    return std::nullopt;
  }
  return out;
}

// One output sample's source range and weights.
struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

std::vector<Taps> triangle_taps(std::uint32_t from, std::uint32_t to) {
  std::vector<Taps> taps(to);
  double scale = static_cast<double>(from) / to;
  double support = std::max(scale, 1.0);
  for (std::uint32_t i = 0; i < to; ++i) {
    double center = (i + 0.5) * scale;
    auto lo = static_cast<std::int64_t>(std::floor(center - support));
    auto hi = static_cast<std::int64_t>(std::ceil(center + support));
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min<std::int64_t>(hi, from);
    double sum = 0;
    std::vector<double> w;
    for (std::int64_t j = lo; j < hi; ++j) {
      double d = std::abs((j + 0.5 - center) / support);
      double v = d < 1.0 ? 1.0 - d : 0.0;
      w.push_back(v);
      sum += v;
    }
    Taps& t = taps[i];
    t.first = static_cast<std::uint32_t>(lo);
    if (sum <= 0) {  // cannot happen for a centre inside the source; keep the nearest sample
      t.first = static_cast<std::uint32_t>(std::min<double>(std::floor(center), from - 1));
      t.weights = {1.0f};
      continue;
    }
    for (double v : w) t.weights.push_back(static_cast<float>(v / sum));
  }
  return taps;
}

std::uint8_t clamp8(float v) {
  float r = std::round(v);
  return static_cast<std::uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

}  // namespace

std::optional<ImageType> sniff_image_type(std::string_view b) {
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP")
    return ImageType::WebP;
  if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF &&
      static_cast<unsigned char>(b[1]) == 0xD8 && static_cast<unsigned char>(b[2]) == 0xFF) {
    return ImageType::Jpeg;
  }
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
    return ImageType::Png;
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
    return ImageType::Gif;
  return std::nullopt;
}

const char* image_content_type(ImageType type) {
  switch (type) {
    case ImageType::WebP:
      return "image/webp";
    case ImageType::Jpeg:
      return "image/jpeg";
    case ImageType::Png:
      return "image/png";
    case ImageType::Gif:
      return "image/gif";
  }
  return "application/octet-stream";
}

std::optional<Rgba> decode_image(std::string_view bytes, const DecodeLimits& limits) {
  auto type = sniff_image_type(bytes);
  if (!type) return std::nullopt;
  DecodeSlot slot;
  switch (*type) {
    case ImageType::Png:
      return decode_png(bytes, limits);
    case ImageType::Jpeg:
      return decode_jpeg(bytes, limits);
    case ImageType::WebP:
      return decode_webp(bytes, limits);
    case ImageType::Gif:
      return std::nullopt;
  }
  return std::nullopt;
}

Rgba resize_triangle(const Rgba& image, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t sw = image.width, sh = image.height;
  auto across = triangle_taps(sw, width);
  auto down = triangle_taps(sh, height);
  // Across first, into floats: width × sh.
  std::vector<float> mid(static_cast<std::size_t>(width) * sh * 4);
  for (std::uint32_t y = 0; y < sh; ++y) {
    const std::uint8_t* src = image.pixels.data() + static_cast<std::size_t>(y) * sw * 4;
    float* dst = mid.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps& t = across[x];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const std::uint8_t* p = src + (static_cast<std::size_t>(t.first) + k) * 4;
        float w = t.weights[k];
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * w;
      }
      for (int c = 0; c < 4; ++c) dst[x * 4 + c] = acc[c];
    }
  }
  Rgba out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  std::vector<float> row(static_cast<std::size_t>(width) * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Taps& t = down[y];
    std::fill(row.begin(), row.end(), 0.0f);
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      const float* src = mid.data() + (static_cast<std::size_t>(t.first) + k) * width * 4;
      float w = t.weights[k];
      for (std::size_t i = 0; i < row.size(); ++i) row[i] += src[i] * w;
    }
    std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::size_t i = 0; i < row.size(); ++i) dst[i] = clamp8(row[i]);
  }
  return out;
}

std::vector<std::uint8_t> flatten_on_white(const Rgba& image) {
  std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  std::vector<std::uint8_t> rgb(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned a = image.pixels[i * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      unsigned v = image.pixels[i * 4 + c];
      rgb[i * 3 + c] = static_cast<std::uint8_t>((v * a + (255 - a) * 255) / 255);
    }
  }
  return rgb;
}

namespace {

struct JpegEncode {
  jpeg_compress_struct cinfo;
  JpegError err;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::string failure;
  ~JpegEncode() { std::free(buffer); }
};

bool encode_jpeg_into(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                      std::uint32_t height, int quality, JpegEncode& e) {
  jpeg_compress_struct& cinfo = e.cinfo;
  cinfo.err = jpeg_std_error(&e.err.mgr);
  e.err.mgr.error_exit = jpeg_fail;
  e.err.mgr.emit_message = jpeg_quiet;
  if (setjmp(e.err.jump)) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), message);
    e.failure = message;
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &e.buffer, &e.size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(rgb.data()) +
                   static_cast<std::size_t>(cinfo.next_scanline) * width * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

Result<std::string> encode_jpeg(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                std::uint32_t height, int quality) {
  auto e = std::make_unique<JpegEncode>();
  if (!encode_jpeg_into(rgb, width, height, quality, *e)) return fail(e->failure);
  return std::string(reinterpret_cast<const char*>(e->buffer), e->size);
}

std::pair<std::uint32_t, std::uint32_t> variant_size(std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t limit) {
  if (width <= limit) return {width, height};
  std::uint64_t h = static_cast<std::uint64_t>(limit) * height / width;
  return {limit, static_cast<std::uint32_t>(std::max<std::uint64_t>(1, h))};
}

}  // namespace till::photos

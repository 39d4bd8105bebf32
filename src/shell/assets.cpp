#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace till::shell {

AssetProvider::AssetProvider(AssetDescription description) : description_(std::move(description)) {}

const AssetEntry* AssetProvider::find(std::string_view path) const {
  auto table = description_.table;
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it != table.end() && it->path == path) return &*it;
  // The packer sorts the table; a table built by hand may not be, so fall back to a scan.
  for (const auto& e : table)
    if (e.path == path) return &e;
  return nullptr;
}

std::optional<std::string> AssetProvider::get(std::string_view path) const {
  const AssetEntry* e = find(path);
  if (e == nullptr) return std::nullopt;
  return brotli_decompress(e->compressed, e->compressed_size);
}

std::vector<std::string> AssetProvider::script_hashes(std::string_view path) const {
  std::vector<std::string> out = description_.global_script_hashes;
  auto it = description_.document_script_hashes.find(path);
  if (it != description_.document_script_hashes.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size,
                                             std::size_t max_plain) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t avail_in = size;
  const uint8_t* next_in = data;
  unsigned char buffer[16384];
  for (;;) {
    std::size_t avail_out = sizeof buffer;
    uint8_t* next_out = buffer;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    if (out.size() > max_plain) return std::nullopt;
    if (r == BROTLI_DECODER_RESULT_SUCCESS)
      return avail_in == 0 ? std::optional(out) : std::nullopt;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // error, or the input ended before the stream did
  }
}

std::string_view content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "ico") return "image/x-icon";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

}  // namespace till::shell

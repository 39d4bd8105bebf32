/*
 * Serves the page's files from a table of brotli-compressed entries, and unpacks the start
 * document's files ahead of time on a background thread. AssetProvider finds an entry and
 * decompresses it on request. WarmAssets fetches the document through it, scans the text for the
 * paths it names, then unpacks those one by one, while take hands each result over once and waits
 * if it is still being made. The mutex guards the plan and the results shared by the two threads.
 * The provider must outlive the WarmAssets that uses it.
 */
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
  // lower_bound gives the first path not below the wanted one, so equality still has to be
  // checked: "/b" among "/a" and "/c" lands on "/c".
  if (it != table.end() && it->path == path) return &*it;
  // The packer sorts the table; a table built by hand may not be, so fall back to a scan.
  for (const auto& e : table)
    if (e.path == path) return &e;
  return nullptr;
}

// Decompresses anew on each call. An unknown path and data that does not unpack both give nullopt.
std::optional<std::string> AssetProvider::get(std::string_view path) const {
  const AssetEntry* e = find(path);
  if (e == nullptr) return std::nullopt;
  return brotli_decompress(e->compressed, e->compressed_size);
}

std::vector<std::string> AssetProvider::script_hashes(std::string_view path) const {
  // The global hashes apply to every document, so a path without hashes of its own still gets
  // them.
  std::vector<std::string> out = description_.global_script_hashes;
  auto it = description_.document_script_hashes.find(path);
  if (it != description_.document_script_hashes.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

WarmAssets::WarmAssets(const AssetProvider& provider, std::string document)
    : document_(std::move(document)) {
  planned_.insert(document_);
  // Started last, when the members exist and the document is already planned.
  thread_ = std::jthread([this, &provider] { run(provider); });
}

// run does not look at a stop request, so this join waits for the remaining files to be unpacked.
WarmAssets::~WarmAssets() = default;  // the jthread joins

void WarmAssets::run(const AssetProvider& provider) {
  std::optional<std::string> document = provider.get(document_);
  std::vector<std::string> named;
  if (document) {
    for (auto& path : document_asset_paths(*document)) {
      bool in_table = false;
      for (const auto& e : provider.enumerate()) in_table = in_table || e.path == path;
      // Paths outside the table stay out of the plan, so take answers nullopt for them instead of
      // waiting. The document is skipped because it is stored separately.
      if (in_table && path != document_) named.push_back(std::move(path));
    }
  }
  {
    // The document, the full plan and the flag appear under one lock; a flag set earlier would let
    // take miss a path not yet planned. This runs even when the document could not be read, which
    // releases the waiters.
    std::lock_guard lock(mu_);
    ready_[document_] = std::move(document);
    planned_.insert(named.begin(), named.end());
    plan_known_ = true;
  }
  ready_cv_.notify_all();
  for (const auto& path : named) {
    std::optional<std::string> body = provider.get(path);
    {
      std::lock_guard lock(mu_);
      // A failed unpacking is stored as nullopt too; without an entry, a take waiting for this
      // path would not wake.
      ready_[path] = std::move(body);
    }
    ready_cv_.notify_all();
  }
}

// An empty result means the path is not planned, was already handed out, or did not unpack.
std::optional<std::string> WarmAssets::take(std::string_view path) {
  std::unique_lock lock(mu_);
  // Until the document is read, any path may turn out to be one it names.
  ready_cv_.wait(lock, [&] { return plan_known_ || ready_.count(path) > 0; });
  auto planned = planned_.find(path);
  if (planned == planned_.end()) return std::nullopt;
  ready_cv_.wait(lock, [&] { return ready_.count(path) > 0; });
  auto it = ready_.find(path);
  std::optional<std::string> body = std::move(it->second);
  ready_.erase(it);
  planned_.erase(planned);  // handed out once
  return body;
}

// A plain text scan, not an HTML parser. It keeps root-relative values once each, in order of
// appearance: "/a.js" is kept, while "a.js", "//host/a.js" and "/" are not.
std::vector<std::string> document_asset_paths(std::string_view html) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < html.size(); ++at) {
    std::size_t name_size = 0;
    if (html.substr(at, 5) == "src=\"")
      name_size = 5;
    else if (html.substr(at, 6) == "href=\"")
      name_size = 6;
    // Only whole attribute names: "data-src=" names no asset.
    if (name_size == 0 || (at > 0 && html[at - 1] != ' ' && html[at - 1] != '\t' &&
                           html[at - 1] != '\n' && html[at - 1] != '\r'))
      continue;
    const std::size_t begin = at + name_size;
    const std::size_t end = html.find('"', begin);
    if (end == std::string_view::npos) break;
    const std::string_view value = html.substr(begin, end - begin);
    if (value.size() >= 2 && value[0] == '/' && value[1] != '/' &&
        std::find(out.begin(), out.end(), value) == out.end())
      out.emplace_back(value);
    // Resumes after the closing quote, so text inside a value is not taken for another attribute.
    at = end;
  }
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
    // Only the filled part of the buffer is appended: 20000 plain bytes may arrive as 16384 and
    // then 3616.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    // Checked after each round, so the output passes the limit by at most one buffer before
    // unpacking stops.
    if (out.size() > max_plain) return std::nullopt;
    // Bytes left over after the end of the stream make the whole input invalid.
    if (r == BROTLI_DECODER_RESULT_SUCCESS)
      return avail_in == 0 ? std::optional(out) : std::nullopt;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // error, or the input ended before the stream did
  }
}

std::string_view content_type_for(std::string_view path) {
  // Uses the text after the last dot, case-sensitively: "a.PNG" or a name without a dot falls
  // through to the generic binary type.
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

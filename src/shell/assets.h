// The page's assets as they travel inside the executable: a table from absolute path
// ("/index.html",
// "/assets/...") to Brotli-compressed bytes, produced by the build's asset packer, and the provider
// that the shell asks for documents. Plain read-only data; any thread may call the provider.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace till::shell {

struct AssetEntry {
  std::string_view path;            // absolute, case-sensitive, matched exactly
  const unsigned char* compressed;  // one whole Brotli stream
  std::size_t compressed_size;
  std::size_t plain_size;
};

// What the build hands to start-up: the table sorted by path (the packer writes it so) and the
// page's script hashes for the content security policy ('sha256-...' sources).
struct AssetDescription {
  std::span<const AssetEntry> table;
  std::vector<std::string> global_script_hashes;
  std::map<std::string, std::vector<std::string>, std::less<>> document_script_hashes;
};

class AssetProvider {
 public:
  explicit AssetProvider(AssetDescription description);

  // The file's plain bytes, decompressed in full at each call; nothing when the path is not in the
  // table (exact match, no normalisation) or the stream does not decompress.
  std::optional<std::string> get(std::string_view path) const;
  // The global hashes followed by the document's own list, when it has one.
  std::vector<std::string> script_hashes(std::string_view path) const;
  // Every entry of the table.
  std::span<const AssetEntry> enumerate() const { return description_.table; }

 private:
  const AssetEntry* find(std::string_view path) const;
  AssetDescription description_;
};

// The first page's document and the assets it names (its script and style sheet), decompressed
// on a thread of their own while the web engine starts, so that the window's thread hands them
// over at once instead of decompressing the page's script (about a megabyte) while the page
// waits for it. Each warmed copy is handed out once and then dropped: later loads decompress
// again, as before.
class WarmAssets {
 public:
  // Starts at once; `provider` must outlive this object.
  WarmAssets(const AssetProvider& provider, std::string document);
  // Waits for the decompression still running.
  ~WarmAssets();
  WarmAssets(const WarmAssets&) = delete;
  WarmAssets& operator=(const WarmAssets&) = delete;

  // The warmed bytes of `path` (waiting while they are still being decompressed) the first time
  // they are asked for; nothing when the path was not warmed, was handed out already or did not
  // decompress: the caller then asks the provider.
  std::optional<std::string> take(std::string_view path);

 private:
  void run(const AssetProvider& provider);

  std::string document_;
  std::mutex mu_;
  std::condition_variable ready_cv_;
  std::set<std::string, std::less<>> planned_;  // guarded by mu_: warmed or being warmed
  bool plan_known_ = false;                     // guarded by mu_: the document was read
  std::map<std::string, std::optional<std::string>, std::less<>> ready_;  // guarded by mu_
  std::jthread thread_;  // last: started once the rest is built
};

// The absolute paths ("/assets/index.js") a document names in its src and href attributes, in
// the document's order, each once; addresses with a scheme or a host ("//…") are left out.
std::vector<std::string> document_asset_paths(std::string_view html);

// Decompresses one whole Brotli stream; nothing when it is damaged or larger than max_plain.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size,
                                             std::size_t max_plain = 64u << 20);

// The MIME type the shell sends for a table path, chosen by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace till::shell

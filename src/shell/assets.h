// The page's assets as they travel inside the executable: a table from absolute path
// ("/index.html",
// "/assets/...") to Brotli-compressed bytes, produced by the build's asset packer, and the provider
// that the shell asks for documents. Plain read-only data; any thread may call the provider.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// Decompresses one whole Brotli stream; nothing when it is damaged or larger than max_plain.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size,
                                             std::size_t max_plain = 64u << 20);

// The MIME type the shell sends for a table path, chosen by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace till::shell

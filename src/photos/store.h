// PhotoStore: the photo folder ({data folder}/photos) and its size limit, shared by the photo
// cache, the save units and the "photo" scheme. The folder is the only truth: there is no index.
// Variants "{key}-160" and "{key}-480" are JPEG files written by save_photo through a ".tmp" name
// and a rename, so readers (the scheme, the listings) take no lock and never see half a file; a
// full-size "{key}" is only ever read, counted, pruned or deleted here. save_photo runs on the
// blocking pool; any number may run at once (the save lock serialises the writing and pruning).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/poisonable_mutex.h"
#include "core/result.h"

namespace till::photos {

inline constexpr std::uint64_t kPhotoFolderLimit = 209715200;  // 200 MiB
inline constexpr std::size_t kMaxPhotoBytes = 5242880;         // 5 MiB
inline constexpr std::uint32_t kSmallWidth = 160;
inline constexpr std::uint32_t kLargeWidth = 480;

struct PhotoStore {
  PhotoStore(std::filesystem::path folder, std::uint64_t size_limit = kPhotoFolderLimit)
      : folder(std::move(folder)), size_limit(size_limit) {}
  std::filesystem::path folder;
  std::uint64_t size_limit;
  PoisonableMutex save_lock;
};

struct PhotoFileEntry {
  std::string key;
  std::string name;
  std::int64_t written = 0;  // last-write time, nanoseconds since the Unix epoch
  std::uint64_t size = 0;
};

// A decimal unsigned 32-bit number with an optional leading "+"; nothing for an empty text, a
// sign alone, any other character or an overflow.
std::optional<std::uint32_t> parse_u32_plus(std::string_view text);

std::filesystem::path photo_path(const std::filesystem::path& folder, std::string_view name);

// True when "{key}-160", "{key}-480" or "{key}" is a regular file; false for an invalid key.
bool photo_is_cached(const PhotoStore& store, std::string_view key);

// Regular files named "{key}", "{key}-160" or "{key}-480", in the order the system lists them;
// an unreadable folder lists nothing.
std::vector<PhotoFileEntry> scan_photo_folder(const std::filesystem::path& folder);

// The distinct keys of the listing, ascending by bytes.
std::vector<std::string> list_photo_keys(const PhotoStore& store);

// Deletes the least recently written files (never keep_key's) until the folder is at most 90 % of
// its limit, when it is above the limit; answers the keys left without any file.
std::vector<std::string> prune_photo_cache(const PhotoStore& store, std::string_view keep_key);

// The JPEG variants (width limit, bytes) for 160 and 480, or the failure text.
Result<std::vector<std::pair<std::uint32_t, std::string>>> make_photo_variants(
    std::string_view bytes);

// Checks, decodes and writes both variants, deletes "{key}", prunes; answers the pruned keys.
Result<std::vector<std::string>> save_photo(PhotoStore& store, std::string_view key,
                                            std::string_view bytes);

}  // namespace till::photos

// The "photo" URI scheme: photo://localhost/<key>?s=<width> answered from the photo folder. Picks
// the best cached variant for the width, names its type from its first bytes, marks the file
// recently used (pruning removes the least recently served first) and lets the web view keep the
// answer for a year. Reads without the save lock; runs on the blocking pool (any thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "photos/store.h"

namespace till::photos {

struct PhotoResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct PhotoFile {
  std::string bytes;
  std::string content_type;
};

// The path and the query (after "?", without a fragment) of a request address.
std::pair<std::string, std::optional<std::string>> split_photo_uri(std::string_view uri);

// The width of the first "&"-separated item of the query that begins with "s=", when it reads as a
// number.
std::optional<std::uint32_t> requested_width(std::optional<std::string_view> query);

// The first candidate ("{key}-160" first for a width of at most 160, else "{key}-480"; then the
// other; then "{key}") that is a regular file of at most 5 MiB whose bytes start like an image.
// The file served gets the current time as its last-write time.
std::optional<PhotoFile> read_photo_file(const PhotoStore& store, std::string_view key,
                                         std::optional<std::uint32_t> size);

// The answer for a path and query; `store` is nullptr when there is no photo cache.
PhotoResponse serve_photo_uri(const PhotoStore* store, std::string_view path,
                              std::optional<std::string_view> query);

}  // namespace till::photos

/*
 * Turns a photo request into a status, headers and bytes. An address is split into path and query,
 * the query yields a width, and the width decides the order in which a key's files are tried. The
 * first file that can be read and starts like an image is touched and returned. A candidate that
 * fails a check is passed over, so a 404 comes from a bad key, no store or no usable file.
 */
#include "photos/scheme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "photos/image.h"
#include "photos/photo_key.h"

namespace till::photos {

namespace {

// The whole file when it is a regular file (no symbolic link, FIFO or device) of at most 5 MiB.
std::optional<std::string> read_candidate(const std::filesystem::path& path) {
  // O_NOFOLLOW makes opening a symbolic link fail, and O_NONBLOCK keeps a FIFO without a writer
  // from hanging the thread.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  // Checking the open descriptor, not the path, ties the answer to the very file that is read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) <= kMaxPhotoBytes) {
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // A file that grew past the limit or shrank while read is read again next time.
    char extra;
    if (got == bytes.size() && ::read(fd, &extra, 1) == 0) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

void touch(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  ::futimens(fd, nullptr);
  ::close(fd);
}

}  // namespace

std::pair<std::string, std::optional<std::string>> split_photo_uri(std::string_view uri) {
  // The fragment goes first, so a "?" inside it is not taken for a query.
  if (auto hash = uri.find('#'); hash != std::string_view::npos) uri = uri.substr(0, hash);
  std::optional<std::string> query;
  if (auto q = uri.find('?'); q != std::string_view::npos) {
    query = std::string(uri.substr(q + 1));
    uri = uri.substr(0, q);
  }
  if (auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    uri = uri.substr(scheme + 3);
    auto slash = uri.find('/');
    uri = slash == std::string_view::npos ? std::string_view() : uri.substr(slash);
  }
  return {std::string(uri), std::move(query)};
}

std::optional<std::uint32_t> requested_width(std::optional<std::string_view> query) {
  if (!query) return std::nullopt;
  std::string_view rest = *query;
  while (true) {
    auto amp = rest.find('&');
    std::string_view item = rest.substr(0, amp);
    // The first "s=" item decides even when it is no number: "s=abc&s=160" gives no width.
    if (item.substr(0, 2) == "s=") return parse_u32_plus(item.substr(2));
    if (amp == std::string_view::npos) return std::nullopt;
    rest = rest.substr(amp + 1);
  }
}

std::optional<PhotoFile> read_photo_file(const PhotoStore& store, std::string_view key,
                                         std::optional<std::uint32_t> size) {
  // A valid key has no "/" or ".", so the names built from it stay inside the folder.
  if (!is_valid_photo_key(key)) return std::nullopt;
  std::string k(key);
  bool small_first = size && *size <= kSmallWidth;
  const std::string candidates[] = {small_first ? k + "-160" : k + "-480",
                                    small_first ? k + "-480" : k + "-160", k};
  for (const auto& name : candidates) {
    auto path = photo_path(store.folder, name);
    auto bytes = read_candidate(path);
    if (!bytes) continue;
    auto type = sniff_image_type(*bytes);
    if (!type) continue;
    touch(path);
    return PhotoFile{std::move(*bytes), image_content_type(*type)};
  }
  return std::nullopt;
}

PhotoResponse serve_photo_uri(const PhotoStore* store, std::string_view path,
                              std::optional<std::string_view> query) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  PhotoResponse r;
  // Added before the early returns, so a 404 carries it too.
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  if (store == nullptr) return r;
  auto file = read_photo_file(*store, path, requested_width(query));
  if (!file) return r;
  r.status = 200;
  r.headers.emplace_back("Content-Type", file->content_type);
  r.headers.emplace_back("Cache-Control", "max-age=31536000, immutable");
  r.body = std::move(file->bytes);
  return r;
}

}  // namespace till::photos

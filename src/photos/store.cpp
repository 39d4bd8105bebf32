/*
 * Keeps the photo folder: parses its file names, lists it, writes new variants and deletes old
 * files when it grows too large. A save checks and decodes its input before taking the lock, then
 * creates the folder, puts both variants in place, removes the full-size file and prunes. Listing
 * and pruning start from a fresh scan of the folder, so they follow what is on disk and not a
 * stored count. Files with other names are ignored by the scan.
 */
#include "photos/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "applog/private_folder.h"
#include "core/utf8.h"
#include "photos/image.h"
#include "photos/photo_key.h"
#include "photos/texts.h"

namespace till::photos {

namespace fs = std::filesystem;

namespace {

constexpr int kJpegQuality = 82;

// The key a listed file name belongs to, or nothing for any other name.
std::optional<std::string> key_of_name(std::string_view name) {
  if (is_valid_photo_key(name)) return std::string(name);
  auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto key = name.substr(0, dash);
  if (!is_valid_photo_key(key)) return std::nullopt;
  // The number may carry a plus, so "{key}-+480" counts as a photo file, while "{key}-480.tmp"
  // does not parse and is left out.
  auto size = parse_u32_plus(name.substr(dash + 1));
  if (!size || (*size != kSmallWidth && *size != kLargeWidth)) return std::nullopt;
  return std::string(key);
}

// Writes the whole file; on failure `error` names the system's reason (a full disk says so).
bool write_file(const fs::path& path, const std::string& bytes, std::string& error) {
  // O_TRUNC lets a leftover temporary file of the same name be written afresh.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto failed = [&error](int e) {
    error = std::error_code(e, std::generic_category()).message();
    return false;
  };
  if (fd < 0) return failed(errno);
  std::string_view rest(bytes);
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      int e = errno;
      ::close(fd);
      return failed(e);
    }
    // A write may take just part of the bytes; the loop goes on with the remainder.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write as late as close, so its result counts too.
  if (::close(fd) != 0) return failed(errno);
  return true;
}

}  // namespace

std::optional<std::uint32_t> parse_u32_plus(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps v within 32 bits, so the next multiplication by ten cannot
    // overflow 64 bits.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

fs::path photo_path(const fs::path& folder, std::string_view name) {
  return folder / std::string(name);
}

bool photo_is_cached(const PhotoStore& store, std::string_view key) {
  if (!is_valid_photo_key(key)) return false;
  std::string k(key);
  for (const std::string& name : {k + "-160", k + "-480", k}) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a photo is no cached photo.
    if (fs::is_regular_file(fs::symlink_status(photo_path(store.folder, name), ec))) return true;
  }
  return false;
}

std::vector<PhotoFileEntry> scan_photo_folder(const fs::path& folder) {
  std::vector<PhotoFileEntry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    auto key = key_of_name(name);
    if (!key) continue;
    struct stat st {};
    // lstat judges the entry itself; one that vanished since it was listed is skipped.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    PhotoFileEntry e;
    e.key = std::move(*key);
    e.name = std::move(name);
    e.written = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    e.size = static_cast<std::uint64_t>(st.st_size);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> list_photo_keys(const PhotoStore& store) {
  // The set merges a key's several files into one entry and sorts the keys.
  std::set<std::string> keys;
  for (auto& e : scan_photo_folder(store.folder)) keys.insert(std::move(e.key));
  return {keys.begin(), keys.end()};
}

std::vector<std::string> prune_photo_cache(const PhotoStore& store, std::string_view keep_key) {
  auto entries = scan_photo_folder(store.folder);
  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.size;
  if (total <= store.size_limit) return {};
  // Going down to 90 % leaves room, so the next save need not prune again at once: a limit of
  // 209715200 gives a target of 188743680.
  auto target = static_cast<std::uint64_t>(0.9 * static_cast<double>(store.size_limit));
  // Files with equal times keep the order of the listing.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.written < b.written; });
  std::vector<std::string> dropped;
  for (const auto& e : entries) {
    if (total <= target) break;
    if (e.key == keep_key) continue;
    std::error_code ec;
    if (!fs::remove(photo_path(store.folder, e.name), ec) || ec) continue;
    total = e.size > total ? 0 : total - e.size;
    if (std::find(dropped.begin(), dropped.end(), e.key) == dropped.end()) dropped.push_back(e.key);
  }
  // A key may have lost one file and still have another, so the disk is asked again and such keys
  // are not reported.
  std::erase_if(dropped, [&](const std::string& k) { return photo_is_cached(store, k); });
  return dropped;
}

Result<std::vector<std::pair<std::uint32_t, std::string>>> make_photo_variants(
    std::string_view bytes) {
  auto image = decode_image(bytes);
  if (!image) return fail(texts::kUnreadable);
  std::vector<std::pair<std::uint32_t, std::string>> out;
  for (std::uint32_t limit : {kSmallWidth, kLargeWidth}) {
    auto [w, h] = variant_size(image->width, image->height, limit);
    // An equal width means there is nothing to shrink: a 120×90 photo is stored as 120×90 under
    // both names.
    std::vector<std::uint8_t> rgb = w == image->width
                                        ? flatten_on_white(*image)
                                        : flatten_on_white(resize_triangle(*image, w, h));
    auto jpeg = encode_jpeg(rgb, w, h, kJpegQuality);
    if (!jpeg) return fail(texts::kSaveFailed + jpeg.error());
    out.emplace_back(limit, std::move(jpeg).value());
  }
  return out;
}

Result<std::vector<std::string>> save_photo(PhotoStore& store, std::string_view key,
                                            std::string_view bytes) {
  // The cheap checks come first, and their order decides which failure is reported when several
  // apply.
  if (!is_valid_photo_key(key)) return fail(texts::kBadKey);
  if (bytes.empty() || bytes.size() > kMaxPhotoBytes) return fail(texts::kTooLarge);
  if (!sniff_image_type(bytes)) return fail(texts::kNotImage);
  // Decoding and encoding happen before the lock, so slow work does not hold up other saves, and a
  // photo that cannot be read leaves the folder untouched.
  auto variants = make_photo_variants(bytes);
  if (!variants) return fail(variants.error());

  // Locking fails once an earlier save was abandoned by an exception while holding the lock.
  auto guard = store.save_lock.lock();
  if (!guard) return fail(texts::kNoCache);
  std::error_code ec = create_private_folders(store.folder);
  if (ec) return fail(texts::kFolderFailed + ec.message());
  std::string k(key);
  for (const auto& [limit, jpeg] : *variants) {
    std::string name = k + "-" + std::to_string(limit);
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // replaces an older variant in one step.
    fs::path tmp = photo_path(store.folder, name + ".tmp");
    std::string error;
    bool written = write_file(tmp, jpeg, error);
    if (written) {
      fs::rename(tmp, photo_path(store.folder, name), ec);
      if (ec) error = ec.message();
    }
    if (!written || ec) {
      // A temporary file is never listed, counted or pruned: leave none behind.
      std::error_code ignored;
      fs::remove(tmp, ignored);
      return fail(texts::kSaveFailed + error);
    }
  }
  // Done last, so the full-size file remains available if writing a variant fails. Usually there
  // is none, so the result is ignored.
  fs::remove(photo_path(store.folder, k), ec);
  return prune_photo_cache(store, k);
}

}  // namespace till::photos

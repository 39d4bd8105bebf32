// The "photo" scheme over real files: widths, candidates and their fallbacks, signatures, the
// touch, the headers of both answers and paths that are no key.
#include "photos/scheme.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "localdb/testing/temp_dir.h"

namespace till::photos {
namespace {

namespace fs = std::filesystem;

// 32 lower-case hexadecimal digits, so the key check accepts it.
const std::string kPhotoKey = "00112233445566778899aabbccddeeff";
// The three leading bytes are enough to be recognised as JPEG; the differing words after them show
// which file was served.
const std::string kJpeg160 = "\xFF\xD8\xFF small";
const std::string kJpeg480 = "\xFF\xD8\xFF large";
const std::string kGif = "GIF89a full";

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next step reads it.
void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::optional<std::string> header(const PhotoResponse& r, const std::string& name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// "+" is accepted, 4294967296 is one above the 32-bit range, and "ss=160" shows that the item must
// begin with "s=". In "s=abc&s=160" the first match ends the search.
TEST(PhotoScheme, RequestedWidth) {
  struct Case {
    std::optional<std::string> query;
    std::optional<std::uint32_t> width;
  } cases[] = {{"s=160", 160},       {"s=0", 0},         {"s=161", 161},      {std::nullopt, {}},
               {"s=+160", 160},      {"s=-1", {}},       {"s=abc", {}},       {"s=", {}},
               {"s=4294967296", {}}, {"x=1&s=160", 160}, {"s=abc&s=160", {}}, {"", {}},
               {"ss=160", {}}};
  for (const auto& c : cases) {
    std::optional<std::string_view> q;
    // The view borrows the text held in the case, which outlives the call.
    if (c.query) q = *c.query;
    EXPECT_EQ(requested_width(q), c.width) << c.query.value_or("(none)");
  }
}

TEST(PhotoScheme, SplitsTheAddress) {
  auto [path, query] = split_photo_uri("photo://localhost/" + kPhotoKey + "?s=160#frag");
  EXPECT_EQ(path, "/" + kPhotoKey);
  EXPECT_EQ(query, "s=160");
  // Repeated slashes survive the split; serve_photo_uri strips them later.
  auto [p2, q2] = split_photo_uri("photo://localhost//" + kPhotoKey);
  EXPECT_EQ(p2, "//" + kPhotoKey);
  EXPECT_FALSE(q2);
}

class PhotoSchemeFiles : public ::testing::Test {
 protected:
  PhotoResponse get(const std::string& path, std::optional<std::string> query) {
    std::optional<std::string_view> q;
    if (query) q = *query;
    return serve_photo_uri(&store, path, q);
  }
  // Must stay above the store, whose initialiser reads the folder's path.
  testing::TempDir dir;
  PhotoStore store{dir.path()};
};

TEST_F(PhotoSchemeFiles, PicksTheVariantForTheWidth) {
  write(dir / (kPhotoKey + "-160"), kJpeg160);
  write(dir / (kPhotoKey + "-480"), kJpeg480);
  // Widths up to 160 pick the small file. 161, no query and a width that cannot be read all pick
  // the large one.
  struct Case {
    std::optional<std::string> query;
    std::string body;
  } cases[] = {{"s=160", kJpeg160},       {"s=0", kJpeg160},        {"s=+160", kJpeg160},
               {"s=161", kJpeg480},       {std::nullopt, kJpeg480}, {"s=-1", kJpeg480},
               {"s=abc&s=160", kJpeg480}, {"x=1&s=160", kJpeg160}};
  for (const auto& c : cases) {
    auto r = get("/" + kPhotoKey, c.query);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body) << c.query.value_or("(none)");
  }
}

TEST_F(PhotoSchemeFiles, FallsBackAndNamesTheType) {
  // Just the small variant exists, so a request for 480 has to fall back to it.
  write(dir / (kPhotoKey + "-160"), kJpeg160);
  auto r = get("/" + kPhotoKey, "s=480");
  EXPECT_EQ(r.body, kJpeg160);
  EXPECT_EQ(header(r, "Content-Type"), "image/jpeg");
  EXPECT_EQ(header(r, "Cache-Control"), "max-age=31536000, immutable");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");

  // This key has neither variant, so the full-size file, the last candidate, is served, and its
  // type comes from its own signature.
  std::string other = "ffeeddccbbaa99887766554433221100";
  write(dir / other, kGif);
  auto gif = get("///" + other, "s=160");
  EXPECT_EQ(gif.status, 200);
  EXPECT_EQ(header(gif, "Content-Type"), "image/gif");
}

TEST_F(PhotoSchemeFiles, SkipsFilesThatAreNoPhotos) {
  write(dir / (kPhotoKey + "-480"), "not an image");
  write(dir / (kPhotoKey + "-160"), kJpeg160);
  EXPECT_EQ(get("/" + kPhotoKey, std::nullopt).body, kJpeg160);
  // With both variants now unrecognisable and no full-size file, the candidates run out.
  write(dir / (kPhotoKey + "-160"), "neither");
  auto r = get("/" + kPhotoKey, std::nullopt);
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(header(r, "Cache-Control"));
  EXPECT_FALSE(header(r, "Content-Type"));
}

TEST_F(PhotoSchemeFiles, PathsThatAreNoKeyGetNotFound) {
  // Real photos lie at the places these paths hint at, so a 404 proves that the key rule refused
  // the path and not that a file was absent. "%2e" is not decoded, and "/" leaves an empty key.
  write(dir / (kPhotoKey + "-480"), kJpeg480);
  fs::create_directories(dir / "sub");
  write(dir / "sub" / (kPhotoKey + "-480"), kJpeg480);
  for (const std::string& path : std::vector<std::string>{
           "/" + kPhotoKey + "/x", "/" + kPhotoKey + "-480", "/ABCDEF0123456789ABCDEF0123456789",
           std::string("/../") + kPhotoKey, "/sub/" + kPhotoKey, "/%2e%2e/" + kPhotoKey,
           std::string("/")}) {
    EXPECT_EQ(get(path, std::nullopt).status, 404) << path;
  }
  EXPECT_EQ(serve_photo_uri(nullptr, "/" + kPhotoKey, std::nullopt).status, 404);
}

TEST_F(PhotoSchemeFiles, OnlyRegularFilesOfAtMostFiveMiB) {
  // A link to a photo elsewhere, a FIFO and an oversized file are all unreadable candidates.
  write(dir / "elsewhere", kJpeg480);
  fs::create_symlink(dir / "elsewhere", dir / (kPhotoKey + "-480"));
  // Nothing ever writes to this FIFO, so a blocking open would hang the test here.
  ASSERT_EQ(::mkfifo((dir / (kPhotoKey + "-160")).c_str(), 0600), 0);
  // Nine bytes above the limit; cut to exactly 5 MiB below, the same file is served.
  std::string big = kJpeg160 + std::string(kMaxPhotoBytes, 'x');
  write(dir / kPhotoKey, big);
  EXPECT_EQ(get("/" + kPhotoKey, std::nullopt).status, 404);
  fs::resize_file(dir / kPhotoKey, kMaxPhotoBytes);
  EXPECT_EQ(get("/" + kPhotoKey, std::nullopt).status, 200);
}

TEST_F(PhotoSchemeFiles, ServingTouchesTheFile) {
  auto path = dir / (kPhotoKey + "-480");
  write(path, kJpeg480);
  // A time far in the past, so that a missing touch cannot pass unnoticed.
  timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  auto before = std::time(nullptr);
  ASSERT_EQ(get("/" + kPhotoKey, std::nullopt).status, 200);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Whole seconds are compared, and the touch may fall in the same second as `before`, hence "at
  // least".
  EXPECT_GE(st.st_mtim.tv_sec, before);
}

}  // namespace
}  // namespace till::photos

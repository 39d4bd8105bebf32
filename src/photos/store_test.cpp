// The photo store over real files in a temporary folder: keys, saving with its checks and
// variants, listing, pruning and the unusable-store state.
#include "photos/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "localdb/testing/temp_dir.h"
#include "photos/image.h"
#include "photos/photo_key.h"
#include "photos/texts.h"

namespace till::photos {
namespace {

namespace fs = std::filesystem;

// Reads raw bytes, white space included. A fixture that cannot be opened yields an empty string.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TILL_TESTDATA_DIR) + "/photos/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kKey = "0123456789abcdef0123456789abcdef";

// A file of this size that takes no disk space, written at this time (seconds since the epoch).
void sparse_file(const fs::path& path, std::uint64_t size, std::int64_t mtime) {
  // ftruncate sets the length without writing data, which lets the pruning tests build 200 MiB
  // folders quickly. A failed ASSERT leaves just this helper; the calling test runs on.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

std::pair<std::uint32_t, std::uint32_t> jpeg_size(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto image = decode_image(bytes);
  // A missing or undecodable file gives 0×0, which matches none of the expected sizes.
  if (!image) return {0, 0};
  return {image->width, image->height};
}

TEST(PhotoKey, SharedVectorsAndKnownValues) {
  EXPECT_EQ(photo_key_of_url("abc"), "4664cddf317f7918ec487c9f600d8b09");
  EXPECT_EQ(photo_key_of_url(""), "027ae52ecfc796215593990d4b41437c");
  auto vectors = nlohmann::json::parse(fixture("key-vectors.json"));
  ASSERT_GE(vectors.size(), 5u);
  bool above_bmp = false;
  for (const auto& v : vectors) {
    std::string url = v["url"];
    EXPECT_EQ(photo_key_of_url(url), v["key"].get<std::string>()) << url;
    // In UTF-8 a byte from 0xF0 up starts a four-byte sequence, that is, a character above U+FFFF.
    // Such a character is hashed as two units, a branch the vectors would otherwise leave
    // untested.
    for (unsigned char c : url) above_bmp = above_bmp || c >= 0xF0;
  }
  EXPECT_TRUE(above_bmp) << "the vectors must hold a character above U+FFFF";
}

// Both ends of the length range are tested from inside and outside: 16 and 64 pass, 15 and 65
// fail.
TEST(PhotoKey, ValidKeys) {
  struct Case {
    std::string key;
    bool valid;
  } cases[] = {{std::string(16, 'a'), true},  {std::string(64, '0'), true},
               {std::string(15, 'a'), false}, {std::string(65, 'a'), false},
               {"0123456789ABCDEF", false},   {"0123456789abcdeg", false},
               {"../../etc/passwd", false},   {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_valid_photo_key(c.key), c.valid) << c.key;
}

TEST(PhotoStoreSave, RefusalsInTheirOrderWriteNothing) {
  testing::TempDir dir;
  PhotoStore store(dir / "photos");
  std::string jpeg_head = "\xFF\xD8\xFF garbage that is no JPEG";
  // Exactly the limit and without an image signature: the failure must come from the signature
  // check, which proves that the size check let it through.
  std::string exact(kMaxPhotoBytes, 'x');
  std::string over(kMaxPhotoBytes + 1, 'x');
  struct Case {
    std::string name, key, bytes, failure;
  } cases[] = {
      {"short key beats empty photo", std::string(15, 'a'), "", texts::kBadKey},
      {"upper-case key", "0123456789ABCDEF", fixture("small-120x90.jpg"), texts::kBadKey},
      {"empty photo", kKey, "", texts::kTooLarge},
      {"one byte too many", kKey, over, texts::kTooLarge},
      {"exactly the limit passes the size check", kKey, exact, texts::kNotImage},
      {"text", kKey, "hello", texts::kNotImage},
      {"JPEG signature without a JPEG", kKey, jpeg_head, texts::kUnreadable},
      {"a valid GIF", kKey, fixture("tiny-8x8.gif"), texts::kUnreadable},
      {"a side of 8001 pixels", kKey, fixture("side-8001x1.png"), texts::kUnreadable},
  };
  // The order of the checks shows in the first case, where the key and the photo are both bad and
  // the key is reported.
  for (const auto& c : cases) {
    auto r = save_photo(store, c.key, c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.failure) << c.name;
  }
  // The folder is created after the last of these checks, so a refused photo must not even leave
  // an empty folder.
  EXPECT_FALSE(fs::exists(store.folder));
}

// The height is rounded down: 1001×1000 at 160 gives 160000 / 1001 = 159.8, so 159. The 1000×2
// strip would get height 0 and is raised to 1. The limit concerns the width alone, so 100×5000
// stays as it is.
TEST(PhotoStoreSave, VariantSizes) {
  struct Case {
    std::string file;
    std::pair<std::uint32_t, std::uint32_t> small, large;
  } cases[] = {
      {"wide-1000x750.jpg", {160, 120}, {480, 360}},
      {"near-square-1001x1000.png", {160, 159}, {480, 479}},
      {"strip-1000x2.png", {160, 1}, {480, 1}},
      {"small-120x90.jpg", {120, 90}, {120, 90}},
      {"tall-100x5000.png", {100, 5000}, {100, 5000}},
      {"photo-20x10.webp", {20, 10}, {20, 10}},
      {"progressive-64x48.jpg", {64, 48}, {64, 48}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    PhotoStore store(dir / "photos");
    auto r = save_photo(store, kKey, fixture(c.file));
    ASSERT_TRUE(r) << c.file << ": " << r.error();
    // The folder is far below its limit, so no key is pruned.
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(jpeg_size(store.folder / (kKey + "-160")), c.small) << c.file;
    EXPECT_EQ(jpeg_size(store.folder / (kKey + "-480")), c.large) << c.file;
    auto listed = scan_photo_folder(store.folder);
    EXPECT_EQ(listed.size(), 2u) << c.file;
  }
}

// The cache's folder and files are readable by the till's user only, whatever the umask.
TEST(PhotoStoreSave, FilesAndFolderArePrivate) {
  // A umask of 022 removes no bits for the owner and leaves reading to others, so modes wider than
  // 0700 and 0600 would show up here. It is restored before the first assertion, so a failure
  // cannot carry it into other tests.
  const mode_t old_mask = ::umask(022);
  testing::TempDir dir;
  PhotoStore store(dir / "photos");
  auto r = save_photo(store, kKey, fixture("small-120x90.jpg"));
  ::umask(old_mask);
  ASSERT_TRUE(r) << r.error();
  struct stat st;
  ASSERT_EQ(::stat(store.folder.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* size : {"-160", "-480"}) {
    ASSERT_EQ(::stat((store.folder / (kKey + size)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << size;
  }
}

TEST(PhotoStoreSave, AlphaIsLaidOnWhite) {
  auto image = decode_image(fixture("alpha-2x1.png"));
  ASSERT_TRUE(image);
  auto rgb = flatten_on_white(*image);
  // (200,100,50) at alpha 0 becomes white; at alpha 128: floor((c·128 + 127·255) / 255).
  std::vector<std::uint8_t> want = {255, 255, 255, 227, 177, 152};
  // For the channel 200: 200·128 + 127·255 = 57985, and 57985 / 255 = 227.4, so 227.
  EXPECT_EQ(rgb, want);
  // An opaque pixel keeps its colour.
  Rgba opaque{1, 1, {10, 20, 30, 255}};
  EXPECT_EQ(flatten_on_white(opaque), (std::vector<std::uint8_t>{10, 20, 30}));
}

TEST(PhotoDecoding, LimitsAreCheckedBeforePixelsAreMade) {
  std::string progressive = fixture("progressive-64x48.jpg");
  // It must decode under the default limits first; otherwise the refusal below would prove nothing
  // about scans.
  ASSERT_TRUE(decode_image(progressive));
  // A progressive JPEG with more scans than allowed is refused.
  DecodeLimits few_scans;
  few_scans.max_jpeg_scans = 2;
  EXPECT_FALSE(decode_image(progressive, few_scans));
  // Sides and the pixel budget, for each format.
  DecodeLimits narrow;
  // The fixtures' longer sides, 120 and 1000, both exceed this.
  narrow.max_side = 100;
  DecodeLimits budget;
  // One byte less than the 800 that 20×10 RGBA pixels take.
  budget.max_bytes = 20 * 10 * 4 - 1;
  for (const char* name : {"small-120x90.jpg", "strip-1000x2.png"}) {
    EXPECT_FALSE(decode_image(fixture(name), narrow)) << name;
  }
  EXPECT_TRUE(decode_image(fixture("photo-20x10.webp")));
  EXPECT_FALSE(decode_image(fixture("photo-20x10.webp"), budget));
  // Truncated PNG and WebP files fail cleanly; a truncated JPEG decodes with its missing rows
  // grey, as libjpeg does.
  for (const char* name : {"strip-1000x2.png", "photo-20x10.webp"}) {
    std::string bytes = fixture(name);
    EXPECT_FALSE(decode_image(bytes.substr(0, bytes.size() / 2))) << name;
  }
  std::string jpeg = fixture("wide-1000x750.jpg");
  auto cut = decode_image(jpeg.substr(0, jpeg.size() / 2));
  ASSERT_TRUE(cut);
  // The width comes from the header, which lies in the half that was kept.
  EXPECT_EQ(cut->width, 1000u);
}

TEST(PhotoStoreSave, ReplacesTheFullSizeFileAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  PhotoStore store(dir / "photos");
  fs::create_directories(store.folder);
  // Stands for a full-size photo cached earlier under the same key; the save must replace it with
  // the two variants.
  std::ofstream(store.folder / kKey) << fixture("tiny-8x8.gif");
  ASSERT_TRUE(save_photo(store, kKey, fixture("small-120x90.jpg")));
  std::set<std::string> names;
  // Walks the folder directly, because scan_photo_folder would hide a leftover ".tmp" file.
  for (const auto& e : fs::directory_iterator(store.folder)) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{kKey + "-160", kKey + "-480"}));
}

TEST(PhotoStoreSave, AFailedWriteRemovesItsTemporaryFile) {
  testing::TempDir dir;
  PhotoStore store(dir / "photos");
  fs::create_directories(store.folder);
  // A folder where the variant goes makes the rename fail.
  fs::create_directories(store.folder / (kKey + "-480") / "inside");
  auto r = save_photo(store, kKey, fixture("small-120x90.jpg"));
  ASSERT_FALSE(r);
  // rfind from position 0 tests for a prefix; the system's own reason follows it and may differ.
  EXPECT_EQ(r.error().rfind(texts::kSaveFailed, 0), 0u) << r.error();
  EXPECT_FALSE(fs::exists(store.folder / (kKey + "-480.tmp")));
  EXPECT_TRUE(fs::exists(store.folder / (kKey + "-160")));  // the variant in place stays
}

TEST(PhotoStoreSave, AFolderThatCannotBeMadeIsReported) {
  testing::TempDir dir;
  std::ofstream(dir / "photos") << "a file";
  // The parent is a regular file, so no folder can be created below it.
  PhotoStore store(dir / "photos" / "inner");
  auto r = save_photo(store, kKey, fixture("small-120x90.jpg"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind(texts::kFolderFailed, 0), 0u) << r.error();
}

TEST(PhotoStoreSave, AnAbandonedSaveLeavesTheStoreUnusable) {
  testing::TempDir dir;
  PhotoStore store(dir / "photos");
  try {
    // The guard is destroyed while the exception unwinds, and that marks the lock as unusable for
    // later saves.
    auto g = store.save_lock.lock();
    throw std::runtime_error("abandoned");
  } catch (const std::exception&) {
  }
  auto r = save_photo(store, kKey, fixture("small-120x90.jpg"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), texts::kNoCache);
}

TEST(PhotoFolder, ListingTakesOnlyPhotoFiles) {
  testing::TempDir dir;
  auto f = dir.path();
  std::string a(32, 'a'), b(16, 'b'), c(32, 'c');
  // The first four names count as photos. The rest fail on a ".tmp" ending, a width that is
  // neither 160 nor 480, an empty number, upper-case digits or having no key.
  for (const std::string& name :
       {a + "-160", a + "-480", b, c + "-+480", a + "-480.tmp", a + "-320", c + "-",
        std::string("0123456789ABCDEF"), std::string("notes.txt")}) {
    std::ofstream(f / name) << "x";
  }
  // This folder and the link below have valid names, so they are left out for their file type
  // alone.
  fs::create_directories(f / (std::string(32, 'd') + "-160"));
  fs::create_symlink(f / b, f / std::string(32, 'e'));
  auto entries = scan_photo_folder(f);
  // A multiset would reveal a file listed twice.
  std::multiset<std::string> names;
  for (const auto& e : entries) names.insert(e.name);
  EXPECT_EQ(names, (std::multiset<std::string>{a + "-160", a + "-480", b, c + "-+480"}));
  PhotoStore store(f);
  // Two files of `a` make one key, and the order is by bytes, not by listing.
  EXPECT_EQ(list_photo_keys(store), (std::vector<std::string>{a, b, c}));
  EXPECT_TRUE(photo_is_cached(store, a));
  EXPECT_FALSE(photo_is_cached(store, std::string(32, 'e')));  // a link is no photo
  EXPECT_FALSE(photo_is_cached(store, "0123456789ABCDEF"));
  PhotoStore missing(f / "none");
  EXPECT_TRUE(list_photo_keys(missing).empty());
}

// 4294967295 is the largest value that fits. One plus is allowed, but a second one is an ordinary
// wrong character.
TEST(PhotoFolder, NumbersWithAPlus) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> value;
  } cases[] = {{"160", 160}, {"+160", 160}, {"0", 0},   {"4294967295", 4294967295u},
               {"", {}},     {"+", {}},     {"-1", {}}, {"4294967296", {}},
               {"abc", {}},  {"16 0", {}},  {"++1", {}}};
  for (const auto& c : cases) EXPECT_EQ(parse_u32_plus(c.text), c.value) << c.text;
}

class Pruning : public ::testing::Test {
 protected:
  // Sixteen keys of 10 MiB each, the oldest first, then `extra` bytes more in a seventeenth.
  void fill(std::uint64_t extra) {
    for (int i = 0; i < 16; ++i) {
      std::string k = key(i);
      // Every file gets its own time, with the 480 variant one second after its 160 partner, so
      // the order of deletion is fully determined.
      sparse_file(store.folder / (k + "-160"), 5u << 20, 1000 + i * 10);
      sparse_file(store.folder / (k + "-480"), 5u << 20, 1000 + i * 10 + 1);
    }
    // 160 MiB so far; the newest key brings the total to 200 MiB + extra.
    sparse_file(store.folder / (key(16) + "-160"), (40u << 20) + extra, 5000);
  }
  static std::string key(int i) { return fmt_key(i); }
  static std::string fmt_key(int i) {
    char buf[33];
    // 32 digits padded with zeros make a valid key; the 33rd byte holds the terminator. Counting
    // from 1, key(0) ends in "1".
    std::snprintf(buf, sizeof buf, "%032x", i + 1);
    return buf;
  }
  testing::TempDir dir;
  PhotoStore store{dir.path()};
};

TEST_F(Pruning, ExactlyAtTheLimitDeletesNothing) {
  fill(0);
  EXPECT_TRUE(prune_photo_cache(store, key(16)).empty());
  // 16 keys with two files and the seventeenth with one: 33.
  EXPECT_EQ(scan_photo_folder(store.folder).size(), 33u);
}

TEST_F(Pruning, OneByteMoreDeletesOldestFirstToNinetyPercent) {
  fill(1);
  // Keep the oldest key: it is skipped, the next ones go.
  auto dropped = prune_photo_cache(store, key(0));
  std::uint64_t total = 0;
  for (const auto& e : scan_photo_folder(store.folder)) total += e.size;
  // 90 % of 209715200 bytes, which is 180 MiB.
  EXPECT_LE(total, 188743680u);
  // The files deleted here are 5 MiB each, so putting one back would exceed the target.
  EXPECT_GT(total + (5u << 20), 188743680u);  // stopped as soon as it was enough
  EXPECT_TRUE(photo_is_cached(store, key(0)));
  // 200 MiB + 1 − 188 743 680 needs 21 MiB gone: keys 1 and 2 whole (20 MiB) and the -160 of
  // key 3, whose -480 remains, so key 3 is not reported.
  EXPECT_EQ(dropped, (std::vector<std::string>{key(1), key(2)}));
  EXPECT_TRUE(photo_is_cached(store, key(3)));
  EXPECT_FALSE(fs::exists(store.folder / (key(3) + "-160")));
}

TEST_F(Pruning, ASaveAboveTheLimitPrunesAndReportsTheDroppedKeys) {
  // Already one byte too large before the save. The new variants add a little, so 20 MiB are not
  // quite enough: keys 0 and 1 go whole, then the 160 variant of key 2, which keeps its other file
  // and is not reported.
  fill(1);
  std::string saved(32, 'f');
  auto r = save_photo(store, saved, fixture("small-120x90.jpg"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::string>{key(0), key(1)}));
  // The saved key is exempt from the pruning its own save sets off.
  EXPECT_TRUE(photo_is_cached(store, saved));
}

TEST_F(Pruning, TemporaryFilesAreNeitherCountedNorPruned) {
  fill(0);
  // At 50 MiB and with the oldest time, this file would push the total over the limit and be the
  // first to go if the scan included it.
  sparse_file(store.folder / (key(0) + "-480.tmp"), 50u << 20, 1);
  EXPECT_TRUE(prune_photo_cache(store, key(16)).empty());
  EXPECT_TRUE(fs::exists(store.folder / (key(0) + "-480.tmp")));
}

}  // namespace
}  // namespace till::photos

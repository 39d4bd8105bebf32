// The photo rows over a real photo folder and till.sqlite: photo_put's checks in their order,
// photo_keys, photo_want's limit, the refresh after ldb_ref_put and the menu photo decision.
#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <memory>

#include "app/commands/commands_fixture.h"
#include "app/commands/photos.h"
#include "app/lite.h"
#include "photos/photo_key.h"

namespace till::app {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TILL_TESTDATA_DIR) + "/photos/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kKey = "0123456789abcdef0123456789abcdef";

class PhotoCommands : public testing::CommandsFixture {
 protected:
  void SetUp() override {
    start();
    photos::PhotoCacheOptions o;
    o.download_threads = 0;  // nothing leaves the queue: the tests look at it
    o.blocking = &h.app.blocking();
    cache = std::make_shared<photos::PhotoCache>(
        std::make_shared<photos::PhotoStore>(dir / "photos"), o);
    manage_photos_state(h.app, cache);
  }
  std::string put(std::optional<std::string> key, std::string body, bool bytes = true) {
    Call c = testing::Harness::make_call("photo_put", bytes ? "" : "{}");
    c.bytes_payload = bytes;
    c.body = std::move(body);
    if (key) c.headers = {{"X-Photo-Key", *key}};
    Answer a = h.call(c);
    return a.ok ? a.json : "!" + a.json;
  }
  // Whether `n` URLs are queued once the refresh units nothing awaits have ended. Those units
  // were handed to the blocking pool before the call that made them answered, and the pool runs
  // units in their order: once every pool thread is inside a unit posted after them, each of
  // them has run to its end, however late the pool got to it.
  bool queued(std::size_t n) {
    const std::size_t threads = h.blocking.size();
    auto all_in = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(threads));
    for (std::size_t i = 0; i < threads; ++i)
      h.blocking.post([all_in] { all_in->arrive_and_wait(); });
    all_in->wait();
    return cache->queued() == n;
  }
  std::shared_ptr<photos::PhotoCache> cache;
};

TEST_F(PhotoCommands, PhotoPutChecksInOrder) {
  std::string jpeg = fixture("small-120x90.jpg");
  struct Case {
    std::string name;
    std::optional<std::string> key;
    std::string body;
    bool bytes;
    std::string answer;
  } cases[] = {
      {"JSON arguments", kKey, "", false, "!\"Фото передано не байтами\""},
      {"no key header", std::nullopt, jpeg, true, "!\"Нет ключа фото\""},
      {"a key with a control character", kKey + "\x01", jpeg, true, "!\"Нет ключа фото\""},
      {"a key with a non-ASCII letter", "ключ", jpeg, true, "!\"Нет ключа фото\""},
      {"an empty key header is a key", "", jpeg, true, "!\"Неверный ключ фото\""},
      {"a photo too large", kKey, std::string(5242881, '\xFF'), true, "!\"Фото слишком большое\""},
      {"saved", kKey, jpeg, true, "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(put(c.key, c.body, c.bytes), c.answer) << c.name;
  EXPECT_EQ(call("photo_keys"), "[\"" + kKey + "\"]");
}

TEST_F(PhotoCommands, PhotoWantQueuesTheFirst2000) {
  nlohmann::json urls = nlohmann::json::array();
  for (int i = 0; i < 2001; ++i) urls.push_back("https://x.kz/" + std::to_string(i) + ".jpg");
  EXPECT_EQ(call("photo_want", nlohmann::json{{"urls", urls}}.dump()), "null");
  EXPECT_EQ(cache->queued(), 2000u);
}

TEST_F(PhotoCommands, StoredReferencesQueueTheirPhotos) {
  // The settings are the defaults: menuPhotos off.
  EXPECT_EQ(call("ldb_ref_put",
                 R"({"kind":"menu","payload":[{"imageUrl":"https://x.kz/m.jpg"}],"at":1})"),
            "null");
  EXPECT_TRUE(queued(0));
  EXPECT_EQ(call("ldb_ref_put",
                 R"({"kind":"staff","payload":[{"photoUrl":"https://x.kz/s.jpg"}],"at":1})"),
            "null");
  EXPECT_TRUE(queued(1));
  EXPECT_EQ(call("ldb_ref_put", R"({"kind":"roster","payload":"not json at all","at":1})"), "null");
  EXPECT_EQ(call("ldb_ref_put",
                 R"({"kind":"floor","payload":[{"photoUrl":"https://x.kz/f.jpg"}],"at":1})"),
            "null");
  EXPECT_TRUE(queued(1));
  // The refresh reads the stored staff again; its URL is pending already.
  refresh_photos_in_background(h.app);
  EXPECT_TRUE(queued(1));
}

TEST_F(PhotoCommands, TheMenuFollowsTheSettingsAndTheCurrentLiteDecision) {
  auto config = nlohmann::json::parse(call("config_get"));
  config["menuPhotos"] = true;
  config["liteNoPhotos"] = true;
  ASSERT_EQ(call("config_set", nlohmann::json{{"config", config}}.dump()), "null");
  const std::string menu =
      R"({"kind":"menu","payload":[{"imageUrl":"https://x.kz/m.jpg"}],"at":1})";
  auto lite = h.app.state<LiteNow>();
  ASSERT_TRUE(lite);
  LiteDecision on;
  on.on = true;
  ASSERT_TRUE(lite->store(on));
  EXPECT_EQ(call("ldb_ref_put", menu), "null");
  EXPECT_TRUE(queued(0));
  ASSERT_TRUE(lite->store(LiteDecision{}));
  EXPECT_EQ(call("ldb_ref_put", menu), "null");
  EXPECT_TRUE(queued(1));
}

TEST(MenuPhotoDecision, SettingAndLiteDecision) {
  struct Case {
    bool menu_photos, lite_no_photos;
    std::optional<bool> lite_on;
    bool wanted;
  } cases[] = {
      {false, false, false, false}, {true, false, false, true}, {true, true, false, true},
      {true, true, true, false},    {true, false, true, true},  {true, true, std::nullopt, true},
      {false, true, true, false},
  };
  for (const auto& c : cases) {
    AppConfig config;
    config.menu_photos = c.menu_photos;
    config.lite_no_photos = c.lite_no_photos;
    EXPECT_EQ(menu_photos_wanted_now(config, c.lite_on), c.wanted)
        << c.menu_photos << c.lite_no_photos << c.lite_on.value_or(false);
  }
}

class NoPhotoCache : public testing::NoDbFixture {
 protected:
  void SetUp() override {
    NoDbFixture::SetUp();
    manage_photos_state(h.app, nullptr);
  }
};

TEST_F(NoPhotoCache, CommandsAnswerTheCacheIsUnavailable) {
  Call c = testing::Harness::make_call("photo_put", "");
  c.bytes_payload = true;
  c.body = fixture("small-120x90.jpg");
  c.headers = {{"x-photo-key", kKey}};
  EXPECT_EQ(h.call(c).json, "\"Кэш фото недоступен\"");
  EXPECT_EQ(call("photo_keys"), "!\"Кэш фото недоступен\"");
  EXPECT_EQ(call("photo_want", R"({"urls":["https://x.kz/a.jpg"]})"), "null");
}

}  // namespace
}  // namespace till::app

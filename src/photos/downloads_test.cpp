// Downloads against the fake cloud over TLS: the queueing rule, the two download threads, the
// retry pause, every failure text with its log line, and the change that a saved photo sends.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>

#include "bodies.h"
#include "fake_cloud.h"
#include "localdb/testing/temp_dir.h"
#include "photos/cache.h"
#include "photos/photo_key.h"
#include "photos/texts.h"

namespace till::photos {
namespace {

using namespace std::chrono_literals;
using fake_cloud::FakeCloud;
using fake_cloud::Scripted;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TILL_TESTDATA_DIR) + "/photos/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Downloads : public ::testing::Test {
 protected:
  std::unique_ptr<PhotoCache> make(std::size_t threads = 2, bool loopback = true,
                                   std::string ca_file = {}, std::string loopback_origin = {}) {
    PhotoCacheOptions o;
    o.download_threads = threads;
    o.loopback_peers = loopback;
    o.loopback_origin = std::move(loopback_origin);
    o.extra_ca_file = ca_file.empty() ? cloud.ca_file() : ca_file;
    o.total_limit = total_limit;
    o.blocking = &blocking;
    o.now = [this] { return now; };
    o.hook = [this](const PhotosChange& c) {
      std::lock_guard<std::mutex> l(mu);
      changes.push_back(c.to_json());
    };
    o.warn = [this](std::string_view m) {
      std::lock_guard<std::mutex> l(mu);
      warnings.emplace_back(m);
    };
    return std::make_unique<PhotoCache>(store, std::move(o));
  }
  std::string url(const std::string& path) { return cloud.base_url() + path; }
  // Polls until `done` holds or 20 s have passed, for a busy machine; answers `done`.
  static bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
  std::vector<std::string> warned() {
    std::lock_guard<std::mutex> l(mu);
    return warnings;
  }

  FakeCloud cloud;
  testing::TempDir dir;
  std::shared_ptr<PhotoStore> store = std::make_shared<PhotoStore>(dir / "photos");
  ThreadPool blocking{2, "blocking"};
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::chrono::milliseconds total_limit = PhotoCacheOptions{}.total_limit;
  std::mutex mu;
  std::vector<std::string> changes;
  std::vector<std::string> warnings;
};

TEST_F(Downloads, QueueingRule) {
  auto cache = make(0);
  std::vector<std::string> many;
  for (int i = 0; i < 2001; ++i) many.push_back(url("/p/" + std::to_string(i)));
  cache->want(many);
  EXPECT_EQ(cache->queued(), 2000u);

  auto fresh = make(0);
  std::string base = url("/long/");
  std::vector<std::string> urls = {
      base + std::string(2000 - base.size(), 'a'),  // kept
      base + std::string(2001 - base.size(), 'b'),  // too long
      "http://localhost/a.jpg",                     // http is for the local host only in tests
      url("/same"),
      url("/same"),  // once
  };
  fresh->want(urls);
  EXPECT_EQ(fresh->queued(), 2u);
  fresh->want({url("/same")});
  EXPECT_EQ(fresh->queued(), 2u);

  // A cached photo is not queued again.
  std::string cached = url("/cached.jpg");
  std::filesystem::create_directories(store->folder);
  std::ofstream(store->folder / (photo_key_of_url(cached) + "-480")) << "x";
  fresh->want({cached});
  EXPECT_EQ(fresh->queued(), 2u);
}

TEST_F(Downloads, ASavedPhotoIsAnnouncedAndFetchedOnce) {
  fake_cloud::serve_photo(cloud, "/menu/plov.jpg", fixture("wide-1000x750.jpg"));
  auto cache = make();
  std::string u = url("/menu/plov.jpg");
  cache->want({u, u});
  ASSERT_TRUE(cache->wait_idle(10s));
  cache->want({u});
  ASSERT_TRUE(cache->wait_idle(10s));
  EXPECT_EQ(cloud.count("GET", "/menu/plov.jpg"), 1u);
  std::string key = photo_key_of_url(u);
  EXPECT_EQ(changes, (std::vector<std::string>{R"({"saved":[")" + key + R"("],"dropped":[]})"}));
  EXPECT_TRUE(photo_is_cached(*store, key));
  EXPECT_TRUE(warned().empty());
  auto req = cloud.requests().back();
  EXPECT_EQ(req.header("user-agent"), "VelmorTill photos");
  EXPECT_FALSE(req.header("accept-encoding"));
  EXPECT_FALSE(req.header("authorization"));
}

TEST_F(Downloads, FailuresAreLoggedAndNeverSaved) {
  std::string oversize(kMaxPhotoBytes + 1, '\xFF');
  Scripted declared = fake_cloud::reply(200, "\xFF\xD8\xFF");
  declared.declared_length = kMaxPhotoBytes + 1;
  Scripted chunked = fake_cloud::reply(200, oversize);
  chunked.chunked = true;
  Scripted redirect = fake_cloud::reply(302, "");
  redirect.headers = {{"Location", "/elsewhere.jpg"}};
  fake_cloud::serve_photo(cloud, "/elsewhere.jpg", fixture("small-120x90.jpg"));
  cloud.script("GET", "/missing.jpg", fake_cloud::reply(404, ""));
  cloud.script("GET", "/declared.jpg", declared);
  cloud.script("GET", "/chunked.jpg", chunked);
  cloud.script("GET", "/empty.jpg", fake_cloud::reply(200, ""));
  cloud.script("GET", "/moved.jpg", redirect);
  cloud.script("GET", "/text.jpg", fake_cloud::reply(200, "hello"));
  struct Case {
    std::string path, failure;
  } cases[] = {
      {"/missing.jpg", "HTTP 404"},
      {"/declared.jpg", texts::kDownloadTooLarge},
      {"/chunked.jpg", texts::kDownloadTooLarge},
      {"/empty.jpg", texts::kTooLarge},
      {"/moved.jpg", "HTTP 302"},
      {"/text.jpg", texts::kNotImage},
  };
  auto cache = make(1);  // one at a time, so the log lines come in order
  std::vector<std::string> urls;
  for (const auto& c : cases) urls.push_back(url(c.path));
  cache->want(urls);
  ASSERT_TRUE(cache->wait_idle(20s));
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back("not saved: " + c.failure);
  EXPECT_EQ(warned(), expected);
  EXPECT_EQ(cloud.count("GET", "/elsewhere.jpg"), 0u);  // the redirect is not followed
  EXPECT_TRUE(changes.empty());
  EXPECT_TRUE(list_photo_keys(*store).empty());
}

TEST_F(Downloads, InwardHostsAreRefusedBeforeSending) {
  fake_cloud::serve_photo(cloud, "/inward.jpg", fixture("small-120x90.jpg"));
  auto cache = make(1, /*loopback=*/false);
  cache->want(
      {url("/inward.jpg"), "https://localhost:" + std::to_string(cloud.port()) + "/inward.jpg"});
  ASSERT_TRUE(cache->wait_idle(20s));
  EXPECT_EQ(warned(), (std::vector<std::string>{"not saved: refused inward host 127.0.0.1",
                                                "not saved: refused inward host localhost"}));
  EXPECT_EQ(cloud.count("GET", "/inward.jpg"), 0u);
}

TEST_F(Downloads, OnlyTheNamedOriginMayBeALoopbackPeer) {
  // The sample cafe's server is named; the same peer under another name or port stays refused.
  fake_cloud::serve_photo(cloud, "/demo.jpg", fixture("small-120x90.jpg"));
  auto cache = make(1, /*loopback=*/false, {}, cloud.base_url());
  std::string port = std::to_string(cloud.port());
  cache->want({url("/demo.jpg"), "https://localhost:" + port + "/other.jpg",
               "https://127.0.0.1:" + std::to_string(cloud.port() + 1) + "/other.jpg",
               "https://user@127.0.0.1:" + port + "/demo.jpg?again"});
  ASSERT_TRUE(cache->wait_idle(20s));
  EXPECT_EQ(cloud.count("GET", "/demo.jpg"), 2u);
  EXPECT_EQ(cloud.count("GET", "/other.jpg"), 0u);
  EXPECT_EQ(warned(), (std::vector<std::string>{"not saved: refused inward host localhost",
                                                "not saved: refused inward host 127.0.0.1"}));
  EXPECT_TRUE(photo_is_cached(*store, photo_key_of_url(url("/demo.jpg"))));
}

TEST_F(Downloads, UserInformationIsNeitherSentNorLogged) {
  cloud.script("GET", "/secret.jpg", fake_cloud::reply(404, ""));
  auto cache = make(1);
  std::string u = "https://user:hunter2@127.0.0.1:" + std::to_string(cloud.port()) + "/secret.jpg";
  cache->want({u});
  ASSERT_TRUE(cache->wait_idle(10s));
  ASSERT_EQ(cloud.count("GET", "/secret.jpg"), 1u);
  EXPECT_FALSE(cloud.requests().back().header("authorization"));
  for (const auto& line : warned()) EXPECT_EQ(line.find("hunter2"), std::string::npos);
}

TEST_F(Downloads, AFailedUrlWaitsForTheRetryPause) {
  cloud.script("GET", "/flaky.jpg", fake_cloud::reply(500, ""));
  fake_cloud::serve_photo(cloud, "/flaky.jpg", fixture("small-120x90.jpg"));
  auto cache = make(1);
  std::string u = url("/flaky.jpg");
  cache->want({u});
  ASSERT_TRUE(cache->wait_idle(10s));
  EXPECT_EQ(warned(), (std::vector<std::string>{"not saved: HTTP 500"}));
  now += 599s;
  cache->want({u});
  ASSERT_TRUE(cache->wait_idle(10s));
  EXPECT_EQ(cloud.count("GET", "/flaky.jpg"), 1u);
  now += 1s;
  cache->want({u});
  ASSERT_TRUE(cache->wait_idle(10s));
  EXPECT_EQ(cloud.count("GET", "/flaky.jpg"), 2u);
  EXPECT_TRUE(photo_is_cached(*store, photo_key_of_url(u)));
}

TEST_F(Downloads, WithoutAClientEveryDownloadFails) {
  auto cache = make(1, true, (dir / "no-such-ca.pem").string());
  cache->want({url("/a.jpg")});
  ASSERT_TRUE(cache->wait_idle(10s));
  auto w = warned();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].rfind("no client: ", 0), 0u) << w[0];
  EXPECT_EQ(w[1], std::string("not saved: ") + texts::kNoClient);
  EXPECT_EQ(cloud.count("GET", "/a.jpg"), 0u);
}

TEST_F(Downloads, TwoAtATime) {
  for (const char* p : {"/a.jpg", "/b.jpg", "/c.jpg"}) {
    Scripted s = fake_cloud::reply(200, "\xFF\xD8\xFF");
    s.stall = true;
    cloud.script("GET", p, s);
  }
  auto cache = make();
  cache->want({url("/a.jpg"), url("/b.jpg"), url("/c.jpg")});
  auto started = [&] { return cloud.requests().size(); };
  ASSERT_TRUE(eventually([&] { return started() >= 2; }));
  std::this_thread::sleep_for(200ms);  // time for a third that should not start
  EXPECT_EQ(started(), 2u);
  EXPECT_EQ(cache->running(), 2u);
  EXPECT_EQ(cache->queued(), 1u);
  cloud.release_stalls();
  // The third starts only when one of the first two has ended.
  EXPECT_TRUE(eventually([&] { return started() >= 3; }));
  EXPECT_EQ(started(), 3u);
  cloud.release_stalls();
  ASSERT_TRUE(cache->wait_idle(20s));
}

TEST_F(Downloads, StoppingEndsDownloadsInProgress) {
  Scripted s = fake_cloud::reply(200, "\xFF\xD8\xFF");
  s.stall = true;
  cloud.script("GET", "/slow.jpg", s);
  // The stalled body would hold the download for the whole time limit; the stop cuts it short.
  constexpr auto kLimit = std::chrono::milliseconds(60s);
  total_limit = kLimit;
  auto cache = make();
  cache->want({url("/slow.jpg")});
  ASSERT_TRUE(eventually([&] { return cloud.count("GET", "/slow.jpg") == 1; }));
  auto t0 = std::chrono::steady_clock::now();
  cache->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kLimit);
}

TEST(PhotoRefs, CollectsNestedPhotoFields) {
  auto payload = json::parse(R"({
    "items": [
      {"photoUrl": "", "imageUrl": "https://x.kz/1.jpg"},
      {"photoUrl": {"imageUrl": "https://x.kz/2.jpg"}},
      {"imageUrl": 5, "z": [{"photoUrl": "https://x.kz/3.jpg"}]},
      {"images": {"medium": "https://x.kz/not-collected.jpg"}},
      {"b": {"photoUrl": "https://x.kz/5.jpg"}, "a": {"photoUrl": "https://x.kz/4.jpg"}}
    ],
    "again": {"imageUrl": "https://x.kz/1.jpg"}
  })");
  ASSERT_TRUE(payload);
  std::vector<std::string> urls;
  collect_photo_urls(*payload, urls);
  EXPECT_EQ(urls, (std::vector<std::string>{"https://x.kz/1.jpg", "https://x.kz/1.jpg",
                                            "https://x.kz/2.jpg", "https://x.kz/3.jpg",
                                            "https://x.kz/4.jpg", "https://x.kz/5.jpg"}));
}

TEST(PhotoRefs, TheMenuDependsOnTheDecisionStaffAndRosterNever) {
  testing::TempDir dir;
  PhotoCacheOptions o;
  o.download_threads = 0;
  PhotoCache cache(std::make_shared<PhotoStore>(dir / "photos"), o);
  std::map<std::string, std::string, std::less<>> stored = {
      {"menu", R"([{"imageUrl":"https://x.kz/menu.jpg"}])"},
      {"staff", R"([{"photoUrl":"https://x.kz/staff.jpg"}])"},
      {"roster", "not json"},
  };
  auto load = [&](std::string_view kind) -> std::optional<std::string> {
    auto it = stored.find(kind);
    if (it == stored.end()) return std::nullopt;
    return it->second;
  };
  refresh_photos_from_refs(cache, load, [] { return false; });
  EXPECT_EQ(cache.queued(), 1u);  // staff only
  refresh_photos_from_refs(cache, load, [] { return true; });
  EXPECT_EQ(cache.queued(), 2u);  // the menu joins; staff is pending already
  stored["roster"] = R"({"shifts":[{"staff":{"photoUrl":"https://x.kz/roster.jpg"}}]})";
  refresh_photos_from_refs(cache, load, [] { return true; });
  EXPECT_EQ(cache.queued(), 3u);
}

}  // namespace
}  // namespace till::photos

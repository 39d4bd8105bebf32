// PhotoCache: the photo folder's store and the downloads that fill it (the managed state "photos",
// built once by setup and shared for the whole run). URLs the window wants (photo_want) and those
// named in the stored menu, staff and roster pass the address rule and wait in a first-in-first-out
// queue; two download threads of the cache's own take them one at a time, so at most two downloads
// run. A download is a GET with a client of its own (user agent "VelmorTill photos", 10 s to
// connect, 30 s in all, no redirects followed, no compressed answers, the proxy setting followed
// per URL, inward hosts refused before sending and inward peers on a direct connection); its
// photo is saved on the blocking pool and announced through the change hook. A URL that failed is
// not tried again for the retry pause (600 s). Every member may be called from any thread; the
// queue's lock is held only for short steps, never while downloading, saving or calling the hook.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/thread_pool.h"
#include "json/json.h"
#include "net/http_client.h"
#include "photos/store.h"

namespace till::photos {

inline constexpr std::size_t kMaxWantedUrls = 2000;

// The payload of "photos:changed": {"saved":[...],"dropped":[...]} in that order.
struct PhotosChange {
  std::vector<std::string> saved;
  std::vector<std::string> dropped;
  std::string to_json() const;
};

struct PhotoCacheOptions {
  std::chrono::steady_clock::duration retry_pause = std::chrono::seconds(600);
  // Lets http URLs of the local host through the queueing rule (false in the till).
  bool local_hosts = false;
  // Lets downloads connect to loopback peers (--automation and tests only).
  bool loopback_peers = false;
  // One origin (as ParsedUrl::origin gives it) whose photos may come from a loopback peer: the
  // sample cafe's own server on this machine. Every other URL keeps the rule of loopback_peers.
  std::string loopback_origin;
  // The download threads (2); tests pass 0 to look at the queue.
  std::size_t download_threads = 2;
  std::chrono::milliseconds connect_limit{10000};
  std::chrono::milliseconds total_limit{30000};
  std::string extra_ca_file;  // empty: TILL_EXTRA_CA_FILE when set
  // Which way each download goes; empty: the process's proxy setting (net/proxy_route.h).
  std::shared_ptr<const net::ProxyPolicy> proxy;
  // Told after a downloaded photo was saved; called on a download thread.
  std::function<void(const PhotosChange&)> hook;
  // Where the saves run; must outlive the cache's downloads.
  ThreadPool* blocking = nullptr;
  // The monotonic clock of the failed map.
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  // Where a failed download is reported (the log's WARN "photos" by default).
  std::function<void(std::string_view message)> warn;
};

class PhotoCache {
 public:
  // Builds the download client; a client that cannot be built is logged ("no client: …") and the
  // cache works without one (downloads then fail).
  PhotoCache(std::shared_ptr<PhotoStore> store, PhotoCacheOptions options);
  ~PhotoCache();
  PhotoCache(const PhotoCache&) = delete;
  PhotoCache& operator=(const PhotoCache&) = delete;

  const std::shared_ptr<PhotoStore>& store() const { return store_; }

  // Applies the queueing rule to the first `limit` URLs, in order, and wakes the downloads.
  void want(const std::vector<std::string>& urls, std::size_t limit = kMaxWantedUrls);

  // Quitting: ends the downloads in progress promptly and stops the download threads. Queued
  // URLs are forgotten.
  void stop();

  // For tests: the URLs waiting and the downloads in progress.
  std::size_t queued() const;
  std::size_t running() const;
  // Blocks until nothing is queued or running (or the timeout passes); true when idle.
  bool wait_idle(std::chrono::milliseconds timeout) const;

 private:
  void run_downloads(std::stop_token stop);
  // One download; the failure text, or nothing on success.
  std::optional<std::string> download(const std::string& url);
  bool queue_url(const std::string& url);

  std::shared_ptr<PhotoStore> store_;
  PhotoCacheOptions options_;
  std::shared_ptr<net::HttpClient> client_;
  // The client of loopback_origin's downloads (loopback peers allowed); none without it.
  std::shared_ptr<net::HttpClient> loopback_client_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  std::deque<std::string> queue_;
  std::set<std::string> pending_;
  std::map<std::string, std::chrono::steady_clock::time_point> failed_;
  std::uint64_t running_ = 0;
  std::vector<std::jthread> threads_;
};

// Appends the non-empty string values of members named "imageUrl" or "photoUrl", at any depth;
// objects are walked in ascending byte order of member names, arrays in order.
void collect_photo_urls(const json::Json& value, std::vector<std::string>& out);

// Queues the photos of one reference kind's payload (no limit of 2000). A "menu" payload is taken
// only when menu_wanted() says so; "staff" and "roster" always.
void want_photos_of_ref(PhotoCache& cache, std::string_view kind, const json::Json& payload,
                        const std::function<bool()>& menu_wanted);

// The refresh: for "menu", "staff" and "roster" in that order, the stored payload text (nothing
// when the kind fails or has no row), read as JSON (skipped when it is not), then
// want_photos_of_ref.
void refresh_photos_from_refs(
    PhotoCache& cache,
    const std::function<std::optional<std::string>(std::string_view kind)>& load_payload,
    const std::function<bool()>& menu_wanted);

}  // namespace till::photos

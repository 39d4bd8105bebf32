/*
 * Downloads photos in the background and saves them in the store. want filters URLs into a
 * first-in, first-out queue, worker threads take them one at a time through run_downloads and
 * download, and an optional hook hears of each save. mu_ guards queue_, pending_, failed_ and
 * running_, while downloading and saving happen outside it. pending_ holds a URL from queueing
 * until its download ends, which keeps duplicates out. The last functions gather URLs from JSON
 * payloads and hand them to want.
 */
#include "photos/cache.h"

#include <fmt/format.h>

#include "applog/applog.h"
#include "photos/photo_key.h"
#include "photos/texts.h"
#include "photos/url_rule.h"

namespace till::photos {

std::string PhotosChange::to_json() const {
  json::OrderedJson o = json::OrderedJson::object();
  o["saved"] = saved;
  o["dropped"] = dropped;
  return json::write_record(o);
}

PhotoCache::PhotoCache(std::shared_ptr<PhotoStore> store, PhotoCacheOptions options)
    : store_(std::move(store)), options_(std::move(options)) {
  // Set before the clients are built, because build reports its failures through it.
  if (!options_.warn) {
    options_.warn = [](std::string_view message) { log_warn("photos", message); };
  }
  net::HttpClientOptions client;
  client.user_agent = "VelmorTill photos";
  client.accept_encoding = false;
  client.connect_limit = options_.connect_limit;
  client.read_limit = options_.total_limit;
  client.extra_ca_file = options_.extra_ca_file;
  client.proxy = options_.proxy;
  // A direct download refuses inward peers when it connects (a name may resolve inward); through
  // a proxy (as the proxy setting answers for the photo's URL) the proxy resolves the name.
  auto build = [&](bool loopback) -> std::shared_ptr<net::HttpClient> {
    // Replaced on each call, so the two clients share every setting except this check.
    client.peer_allowed = [loopback](const ::sockaddr* a) { return is_public_peer(a, loopback); };
    auto built = net::HttpClient::build("", client);
    if (built) return std::move(built).value();
    options_.warn("no client: " + built.error());
    return nullptr;
  };
  // The clients are in place before the first thread starts, so workers read them without a lock.
  // One that cannot be built stays null, and each download that needs it fails with kNoClient.
  client_ = build(options_.loopback_peers);
  if (!options_.loopback_origin.empty()) loopback_client_ = build(true);
  for (std::size_t i = 0; i < options_.download_threads; ++i) {
    threads_.emplace_back([this](std::stop_token st) { run_downloads(st); });
  }
}

PhotoCache::~PhotoCache() { stop(); }

void PhotoCache::stop() {
  // request.stop points at this flag, so a request under way can see it before the join below
  // waits for its thread.
  stopping_ = true;
  for (auto& t : threads_) t.request_stop();
  cv_.notify_all();
  for (auto& t : threads_) {
    // joinable lets a second call, such as the destructor's after an explicit stop, find nothing
    // to do. A worker that calls stop itself skips its own thread, since a thread cannot join
    // itself.
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
}

// mu_ must be held. A URL that failed at time t is refused until t + retry_pause; its entry in
// failed_ stays until a later download succeeds.
bool PhotoCache::queue_url(const std::string& url) {
  if (!is_allowed_photo_url(url, options_.local_hosts)) return false;
  if (pending_.count(url)) return false;
  if (auto it = failed_.find(url);
      it != failed_.end() && options_.now() - it->second < options_.retry_pause) {
    return false;
  }
  if (photo_is_cached(*store_, photo_key_of_url(url))) return false;
  pending_.insert(url);
  queue_.push_back(url);
  return true;
}

void PhotoCache::want(const std::vector<std::string>& urls, std::size_t limit) {
  bool any = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    std::size_t n = std::min(limit, urls.size());
    // queue_url stands on the left so that it runs for each URL; the other way round, || would
    // skip it after the first success.
    for (std::size_t i = 0; i < n; ++i) any = queue_url(urls[i]) || any;
  }
  if (any) cv_.notify_all();
}

std::size_t PhotoCache::queued() const {
  std::lock_guard<std::mutex> l(mu_);
  return queue_.size();
}

std::size_t PhotoCache::running() const {
  std::lock_guard<std::mutex> l(mu_);
  return running_;
}

bool PhotoCache::wait_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, timeout, [&] { return queue_.empty() && running_ == 0; });
}

void PhotoCache::run_downloads(std::stop_token stop) {
  while (true) {
    std::string url;
    {
      std::unique_lock<std::mutex> l(mu_);
      if (!cv_.wait(l, stop, [&] { return !queue_.empty(); })) return;
      url = std::move(queue_.front());
      queue_.pop_front();
      // Raised under the same lock as the pop, so wait_idle cannot see an empty queue and no
      // running download in between.
      ++running_;
    }
    std::optional<std::string> failure;
    // An exception that leaves a thread's function ends the process; caught here, it becomes an
    // ordinary failure and the bookkeeping below still runs.
    try {
      failure = download(url);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // Logged before the bookkeeping, so that whoever sees the download ended sees its line.
    if (failure) options_.warn("not saved: " + *failure);
    {
      std::lock_guard<std::mutex> l(mu_);
      --running_;
      pending_.erase(url);
      if (failure) {
        failed_[url] = options_.now();
      } else {
        failed_.erase(url);
      }
    }
    cv_.notify_all();
  }
}

std::optional<std::string> PhotoCache::download(const std::string& url) {
  auto parsed = parse_web_url(url);
  if (!parsed) return std::string("not an address");  // the queueing rule let it through
  // An empty loopback_origin matches nothing. A match loosens the host rule and selects the
  // loopback client for this URL only.
  const bool demo_origin =
      !options_.loopback_origin.empty() && parsed->origin == options_.loopback_origin;
  // An inward host written in the URL is refused before anything is sent, by either route: a
  // proxy would fetch it from inside the cafe's network.
  if (!is_public_host(parsed->host, options_.loopback_peers || demo_origin)) {
    return std::string(texts::kInwardHost) + parsed->host;
  }
  const auto& client = demo_origin ? loopback_client_ : client_;
  if (!client) return std::string(texts::kNoClient);
  net::HttpRequestSpec request;
  request.method = "GET";
  request.url = parsed->href;
  request.total_limit = options_.total_limit;
  request.stop = &stopping_;
  auto sent = client->send(request);
  if (!sent) return sent.error().message;
  auto& response = *sent.value();
  if (response.status() < 200 || response.status() > 299) {
    return fmt::format("HTTP {}", response.status());
  }
  for (const auto& [name, value] : response.headers()) {
    if (name != "content-length") continue;
    auto declared = parse_u32_plus(value);
    bool numeric = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    // An all-digit value that does not parse is too big for 32 bits and is refused as well:
    // 99999999999 exceeds 4294967295. Other unparsable values are ignored and the count of
    // received bytes decides.
    if ((declared && *declared > kMaxPhotoBytes) || (numeric && !declared)) {
      return std::string(texts::kDownloadTooLarge);
    }
  }
  std::string body;
  while (true) {
    auto chunk = response.next_chunk();
    if (!chunk) return chunk.error().message;
    if (!chunk.value()) break;
    body += **chunk;
    // The header may be absent or wrong, so the real size is counted; body passes the limit by at
    // most one chunk before the transfer is cancelled.
    if (body.size() > kMaxPhotoBytes) {
      response.cancel();
      return std::string(texts::kDownloadTooLarge);
    }
  }
  if (stopping_) return std::string(texts::kSaveLost);
  std::string key = photo_key_of_url(url);
  std::optional<Result<std::vector<std::string>>> saved;
  if (options_.blocking != nullptr) {
    saved = options_.blocking->run(
        [store = store_, key, body = std::move(body)] { return save_photo(*store, key, body); });
  }
  if (!saved) return std::string(texts::kSaveLost);
  if (!*saved) return saved->error();
  if (options_.hook) options_.hook(PhotosChange{{key}, std::move(*saved).value()});
  return std::nullopt;
}

void collect_photo_urls(const json::Json& value, std::vector<std::string>& out) {
  if (value.is_array()) {
    for (const auto& v : value) collect_photo_urls(v, out);
  } else if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      if ((name == "imageUrl" || name == "photoUrl") && member.is_string() &&
          !member.get_ref<const std::string&>().empty()) {
        out.push_back(member.get<std::string>());
      } else {
        // An imageUrl or photoUrl that is an object or array also lands here, so URLs nested
        // inside it are still found.
        collect_photo_urls(member, out);
      }
    }
  }
}

void want_photos_of_ref(PhotoCache& cache, std::string_view kind, const json::Json& payload,
                        const std::function<bool()>& menu_wanted) {
  // An unset menu_wanted counts as a refusal; other kinds never ask it.
  if (kind == "menu" && !(menu_wanted && menu_wanted())) return;
  std::vector<std::string> urls;
  collect_photo_urls(payload, urls);
  cache.want(urls, urls.size());
}

void refresh_photos_from_refs(
    PhotoCache& cache,
    const std::function<std::optional<std::string>(std::string_view kind)>& load_payload,
    const std::function<bool()>& menu_wanted) {
  // Photos are queued in this order. A kind whose payload is absent or does not parse is skipped
  // without stopping the others.
  for (std::string_view kind : {"menu", "staff", "roster"}) {
    auto text = load_payload(kind);
    if (!text) continue;
    auto value = json::parse(*text);
    if (!value) continue;
    want_photos_of_ref(cache, kind, *value, menu_wanted);
  }
}

}  // namespace till::photos

// The photo rows (state "photos"): photo_put and photo_keys run on the blocking pool, photo_want
// on the window's thread and returns at once. Also the photo refresh after ldb_ref_put, after the
// boot snapshot, config_set and lite_state.
#include "app/commands/photos.h"

#include <utility>

#include "app/blocking.h"
#include "app/bridge_sources.h"
#include "app/commands/areas.h"
#include "app/commands/states.h"
#include "app/lite.h"
#include "applog/applog.h"
#include "photos/photo_key.h"
#include "photos/texts.h"
#include "photos/url_rule.h"
#include "settings/config_file.h"
#include "store/ref_cache.h"

namespace till::app {

namespace {

namespace texts = photos::texts;

// Tab and the bytes 32 to 126 pass; one control character or one byte of a UTF-8 sequence (128 and
// up) rejects the whole text. An empty text passes.
bool header_text_ok(std::string_view v) {
  for (char c : v) {
    auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 32 && u <= 126))) return false;
  }
  return true;
}

json::OrderedJson key_list(const std::vector<std::string>& keys) {
  json::OrderedJson a = json::OrderedJson::array();
  for (const auto& k : keys) a.push_back(k);
  return a;
}

// Checks in order for raw bytes, a usable key header and a cache; the first one missing is the
// answer, and no unit is posted. On success the reply lists the keys that save_photo reports as
// dropped, so the page can forget them too.
void photo_put_body(Invocation& inv) {
  const RawCall& call = inv.in.call();
  if (!call.bytes) {
    inv.reply.fail(texts::kNotBytes);
    return;
  }
  auto key = call.header("x-photo-key");
  if (!key || !header_text_ok(*key)) {
    inv.reply.fail(texts::kNoKey);
    return;
  }
  auto cache = inv.in.state<PhotosState>("photos")->cache;
  if (!cache) {
    inv.reply.fail(texts::kNoCache);
    return;
  }
  // The unit owns copies of the key and body and a share of the store, since it runs on another
  // thread and must not reach back into the call. If it does not complete, kPutLost is the answer.
  answer_from_unit(inv, NotCompleted::fixed(texts::kPutLost),
                   [store = cache->store(), key = *key, body = call.body]() -> Answer {
                     auto dropped = photos::save_photo(*store, key, body);
                     if (!dropped) return answer_failure(dropped.error());
                     return answer_value(key_list(*dropped));
                   });
}

void photo_keys_body(Invocation& inv) {
  auto cache = inv.in.state<PhotosState>("photos")->cache;
  if (!cache) {
    inv.reply.fail(texts::kNoCache);
    return;
  }
  answer_from_unit(inv, NotCompleted::fixed(texts::kKeysLost), [store = cache->store()] {
    return answer_value(key_list(photos::list_photo_keys(*store)));
  });
}

// Having no cache is no failure here, unlike in photo_put and photo_keys: the answer is null
// either way, and it says nothing about whether a photo was fetched.
void photo_want_body(Invocation& inv) {
  if (auto cache = inv.in.state<PhotosState>("photos")->cache) {
    cache->want(inv.in.get<std::vector<std::string>>("urls"));
  }
  inv.reply.ok_null();
}

}  // namespace

// With menu_photos and lite_no_photos both set, lite_on true gives false, while lite_on false or
// nothing gives true. With menu_photos off the result is false whatever the rest says.
bool menu_photos_wanted_now(const AppConfig& config, std::optional<bool> lite_on) {
  return config.menu_photos && !(lite_on.value_or(false) && config.lite_no_photos);
}

// lite_on stays empty when LiteNow is not registered or holds no decision yet. The settings are
// loaded on each call, so a saved change counts from the next call on.
bool menu_photos_wanted_now(const AppHandle& app) {
  std::optional<bool> lite_on;
  if (auto lite = app.state<LiteNow>()) {
    if (auto d = lite->load()) lite_on = d->on;
  }
  return menu_photos_wanted_now(load_settings(), lite_on);
}

// Gives nullptr both when PhotosState is not registered and when it holds no cache, so callers
// need one check.
std::shared_ptr<photos::PhotoCache> photo_cache(const AppHandle& app) {
  auto state = app.state<PhotosState>();
  return state ? state->cache : nullptr;
}

// The unit shares ownership of the cache and the store but holds the app by reference, so the app
// must outlive the pool's work.
void refresh_photos_in_background(AppHandle& app) {
  auto cache = photo_cache(app);
  auto store = till_store(app);
  if (!cache || !store) return;
  run_detached(app.blocking(), [&app, cache, store] {
    // The photo decision is passed as a function, not as a value taken now, so it is read from the
    // settings and the lite state at the time the refresh asks.
    photos::refresh_photos_from_refs(
        *cache,
        [&store](std::string_view kind) -> std::optional<std::string> {
          // The entry is a result around an optional: a failed read and an absent row both count
          // as no payload for this kind.
          auto entry = store::load_ref_entry(store->db(), std::string(kind));
          if (!entry || !*entry) return std::nullopt;
          return (*entry)->payload;
        },
        [&app] { return menu_photos_wanted_now(app); });
  });
}

void want_photos_after_ref_put(AppHandle& app, std::string kind, std::string payload) {
  auto cache = photo_cache(app);
  if (!cache) return;
  // The texts move into the unit, so parsing happens off the caller's thread; a payload that is
  // not JSON ends the unit without a word.
  run_detached(app.blocking(), [&app, cache, kind = std::move(kind), payload = std::move(payload)] {
    auto value = json::parse(payload);
    if (!value) return;
    photos::want_photos_of_ref(*cache, kind, *value,
                               [&app] { return menu_photos_wanted_now(app); });
  });
}

std::shared_ptr<photos::PhotoCache> make_photo_cache(
    AppHandle& app, const std::filesystem::path& data_folder, bool automation,
    std::string_view demo_server, std::function<void(const photos::PhotosChange&)> hook) {
  photos::PhotoCacheOptions options;
  options.local_hosts = false;
  options.loopback_peers = automation;
  // Only the origin of a parsed https address is kept. An http address or unreadable text leaves
  // loopback_origin unset and logs a warning, and the cache is still built.
  if (!demo_server.empty()) {
    auto parsed = photos::parse_web_url(demo_server);
    if (parsed && parsed->scheme == "https") {
      options.loopback_origin = parsed->origin;
    } else {
      log_warn("photos", "--demo-server is not an https address; ignored");
    }
  }
  options.retry_pause = std::chrono::seconds(600);
  // A plain pointer to the app's pool: the app has to outlive the cache.
  options.blocking = &app.blocking();
  options.hook = std::move(hook);
  return std::make_shared<photos::PhotoCache>(
      std::make_shared<photos::PhotoStore>(data_folder / "photos", photos::kPhotoFolderLimit),
      std::move(options));
}

// Both members look the cache up when called, so they may be added before PhotosState is
// registered; until then the key list is empty and the refresh does nothing.
void add_photo_sources(AppHandle& app, BridgeSources& sources) {
  sources.photo_keys = [&app]() -> std::vector<std::string> {
    auto cache = photo_cache(app);
    if (!cache) return {};
    return photos::list_photo_keys(*cache->store());
  };
  sources.refresh_photos = [&app] { refresh_photos_in_background(app); };
}

void answer_photo_request(AppHandle& app, std::string uri,
                          std::function<void(photos::PhotoResponse)> respond) {
  // Answers exactly once: a unit dropped by the pool (or never posted) answers 404.
  struct Once {
    std::function<void(photos::PhotoResponse)> respond;
    bool done = false;
    void answer(photos::PhotoResponse r) {
      done = true;
      respond(std::move(r));
    }
    // Runs when the last holder of the Once lets go. Since answer() sets done before it calls
    // respond, a unit that did run is not answered a second time here.
    ~Once() {
      if (!done && respond) respond(photos::serve_photo_uri(nullptr, "", std::nullopt));
    }
  };
  // Shared between this function and the posted unit. If the pool refuses the unit, the last share
  // ends as this function returns, so the 404 then comes on the caller's thread.
  auto once = std::make_shared<Once>();
  once->respond = std::move(respond);
  auto cache = photo_cache(app);
  app.blocking().post([cache, uri = std::move(uri), once] {
    // q is only a view of the query text, so query must stay in scope until serve_photo_uri
    // returns.
    auto [path, query] = photos::split_photo_uri(uri);
    std::optional<std::string_view> q;
    if (query) q = *query;
    once->answer(photos::serve_photo_uri(cache ? cache->store().get() : nullptr, path, q));
  });
}

// Needed even with a nullptr cache: the command bodies read the state's cache without checking the
// state itself.
void manage_photos_state(AppHandle& app, std::shared_ptr<photos::PhotoCache> cache) {
  app.states().manage(std::make_shared<PhotosState>(PhotosState{cache}), state_key::kPhotos);
}

void wire_photo_commands(CommandTable& table) {
  table.wire("photo_put", photo_put_body);
  table.wire("photo_keys", photo_keys_body);
  table.wire("photo_want", photo_want_body);
}

}  // namespace till::app

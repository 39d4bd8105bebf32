// The photo cache's managed state and the till's uses of it: PhotosState (command key "photos",
// always registered; its cache is empty when the data folder did not resolve), the menu photo
// decision, the background refresh from the stored references and the boot snapshot's key list.
// Registered once by setup on the main thread; every function may be called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/bridge_sources.h"
#include "photos/cache.h"
#include "photos/scheme.h"
#include "settings/app_config.h"

namespace till::app {

struct PhotosState {
  std::shared_ptr<photos::PhotoCache> cache;  // nullptr: no photo cache
};

// Menu photos are downloaded when menuPhotos is on and not both the current lite decision is on
// and liteNoPhotos is set. `lite_on` nothing: no decision available, counted as off.
bool menu_photos_wanted_now(const AppConfig& config, std::optional<bool> lite_on);
// The same with the settings as read and the LiteNow state of the app.
bool menu_photos_wanted_now(const AppHandle& app);

// The photo cache of the app, or nullptr.
std::shared_ptr<photos::PhotoCache> photo_cache(const AppHandle& app);

// Starts the refresh from the stored menu, staff and roster on the blocking pool, unawaited;
// nothing without a photo cache or a local store.
void refresh_photos_in_background(AppHandle& app);

// Setup: the photo cache over {data folder}/photos (200 MiB, local hosts refused, 600 s retry
// pause) with this change hook. Loopback peers are allowed under automation; otherwise only the
// photos of `demo_server` may come from one: the https address of the sample cafe's server named
// at start ("--demo-server=URL"; empty: none; any other text is logged and ignored).
std::shared_ptr<photos::PhotoCache> make_photo_cache(
    AppHandle& app, const std::filesystem::path& data_folder, bool automation,
    std::string_view demo_server, std::function<void(const photos::PhotosChange&)> hook);

// Setup: registers PhotosState with `cache` (nullptr when there is none).
void manage_photos_state(AppHandle& app, std::shared_ptr<photos::PhotoCache> cache);

// Setup: the bridge's photo members: the cached keys and the background refresh.
void add_photo_sources(AppHandle& app, BridgeSources& sources);

// The "photo" scheme: reads the answer on the blocking pool and hands it to `respond` there (a
// 404 at once when the pool no longer takes work). Called on the main thread.
void answer_photo_request(AppHandle& app, std::string uri,
                          std::function<void(photos::PhotoResponse)> respond);

}  // namespace till::app

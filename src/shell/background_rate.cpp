/*
 * Looks up each listed identifier among the features the running engine reports and disables those
 * it finds in the given settings. Identifiers without a match are collected, logged in a single
 * warning and returned to the caller.
 */
#include "shell/background_rate.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <webkit2/webkit2.h>

#include "applog/applog.h"

namespace till::shell {

std::vector<std::string> keep_full_rate_in_background(WebKitSettings* settings) {
  std::vector<std::string> missing;
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitFeatureList* all = webkit_settings_get_all_features();
  const gsize count = webkit_feature_list_get_length(all);
  for (std::string_view id : kBackgroundSlowingFeatures) {
    // Reset for each identifier; the inner loop stops at its first match, and null afterwards
    // means the engine does not know it.
    WebKitFeature* found = nullptr;
    for (gsize i = 0; i < count && found == nullptr; ++i) {
      WebKitFeature* feature = webkit_feature_list_get(all, i);
      const char* name = webkit_feature_get_identifier(feature);
      if (name != nullptr && id == name) found = feature;
    }
    if (found != nullptr)
      webkit_settings_set_feature_enabled(settings, found, FALSE);
    else
      missing.emplace_back(id);
  }
  // Released only after the loop, because the features found belong to this list.
  webkit_feature_list_unref(all);
#else
  // An engine older than 2.42 lets no program switch its features.
  (void)settings;
  // Here each identifier is reported as missing, so the warning below names them all.
  for (std::string_view id : kBackgroundSlowingFeatures) missing.emplace_back(id);
#endif
  if (!missing.empty()) {
    log_warn("window", fmt::format("the web engine has no feature {}: a hidden window's page may "
                                   "run slower",
                                   fmt::join(missing, ", ")));
  }
  return missing;
}

}  // namespace till::shell

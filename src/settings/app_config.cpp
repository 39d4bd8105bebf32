/*
 * Turns the till's settings record into JSON and back, and derives a few answers from it. Reading
 * is driven by tables that pair each key with a small reader function; read_record walks a table
 * and fills a record that starts out with its default values. Text input goes through the stricter
 * parse first and then takes the same path as an already parsed value. Both writers share
 * app_config_to_json, so the compact and pretty forms cannot differ in their fields.
 */
#include "settings/app_config.h"

#include <array>

#include "settings/message_language.h"
#include "settings/record_reading.h"

namespace till {
namespace {

using json::Json;
using json::OrderedJson;
using namespace settings_detail;

// The order of the entries matters, because the array form is read by position: [true] sets
// enabled and leaves port at its default.
const std::array<Field<StubConfig>, 2> kStubFields{{
    {"enabled", [](const Json& v, StubConfig& s) { return read_bool(v, s.enabled); }},
    {"port",
     [](const Json& v, StubConfig& s) -> Status {
       std::uint64_t n = 0;
       // The upper bound is checked before the cast, so 70000 is refused instead of being cut down
       // to 4464.
       if (auto r = read_unsigned(v, 65535, "u16", n); !r) return r;
       s.port = static_cast<std::uint16_t>(n);
       return {};
     }},
}};

const std::array<Field<ReceiptsConfig>, 2> kReceiptsFields{{
    {"autoPrint", [](const Json& v, ReceiptsConfig& r) { return read_bool(v, r.auto_print); }},
    {"printerId",
     [](const Json& v, ReceiptsConfig& r) { return read_optional_string(v, r.printer_id); }},
}};

const std::array<Field<LockConfig>, 1> kLockFields{{
    {"autoLockSeconds",
     [](const Json& v, LockConfig& l) -> Status {
       std::uint64_t n = 0;
       // The limit is the uint32 maximum, so the cast below cannot lose bits; 4294967296 is
       // refused.
       if (auto r = read_unsigned(v, 4294967295ull, "u32", n); !r) return r;
       l.auto_lock_seconds = static_cast<std::uint32_t>(n);
       return {};
     }},
}};

// Array input depends on this order, so inserting a field in the middle would shift the meaning of
// every later position. The array size must grow with each new entry; with too large a size, the
// rest would be empty entries. Keep the keys in step with app_config_to_json.
const std::array<Field<AppConfig>, 14> kFields{{
    {"serverUrl",
     [](const Json& v, AppConfig& c) { return read_optional_string(v, c.server_url); }},
    {"printers",
     [](const Json& v, AppConfig& c) -> Status {
       // Null is refused here, unlike for the optional strings; an empty list has to be given as
       // [].
       if (!v.is_array()) return fail(json::invalid_type(v, "a sequence"));
       // The list is built aside and moved in only when every element has been read, so one bad
       // printer leaves the record's list as it was.
       std::vector<PrinterConfig> printers;
       printers.reserve(v.size());
       for (const auto& element : v) {
         auto p = printer_config_from_json(element);
         if (!p) return fail(std::move(p).error());
         printers.push_back(std::move(*p));
       }
       c.printers = std::move(printers);
       return {};
     }},
    {"autostartOffered",
     [](const Json& v, AppConfig& c) { return read_bool(v, c.autostart_offered); }},
    {"stub",
     [](const Json& v, AppConfig& c) {
       return read_record<StubConfig>(v, kStubFields, "struct StubConfig", c.stub);
     }},
    {"receipts",
     [](const Json& v, AppConfig& c) {
       return read_record<ReceiptsConfig>(v, kReceiptsFields, "struct ReceiptsConfig", c.receipts);
     }},
    {"lock",
     [](const Json& v, AppConfig& c) {
       return read_record<LockConfig>(v, kLockFields, "struct LockConfig", c.lock);
     }},
    {"language", [](const Json& v, AppConfig& c) { return read_optional_string(v, c.language); }},
    {"fullscreen", [](const Json& v, AppConfig& c) { return read_optional_bool(v, c.fullscreen); }},
    {"menuPhotos", [](const Json& v, AppConfig& c) { return read_bool(v, c.menu_photos); }},
    {"floorOrders", [](const Json& v, AppConfig& c) { return read_bool(v, c.floor_orders); }},
    {"printLoopInWindow",
     [](const Json& v, AppConfig& c) { return read_bool(v, c.print_loop_in_window); }},
    {"syncInWindow", [](const Json& v, AppConfig& c) { return read_bool(v, c.sync_in_window); }},
    {"liteMode", [](const Json& v, AppConfig& c) { return read_optional_string(v, c.lite_mode); }},
    {"liteNoPhotos", [](const Json& v, AppConfig& c) { return read_bool(v, c.lite_no_photos); }},
}};

// An unset value is written as null, so its key is still present in the output.
OrderedJson optional_text(const std::optional<std::string>& s) {
  return s ? OrderedJson(*s) : OrderedJson(nullptr);
}

}  // namespace

bool AppConfig::kazakh_messages() const { return is_kazakh_language(language); }

LiteMode AppConfig::lite() const {
  // An unset optional equals neither literal and falls through to Auto. The comparison is exact,
  // so "ON" is Auto too.
  if (lite_mode == "on") return LiteMode::On;
  if (lite_mode == "off") return LiteMode::Off;
  return LiteMode::Auto;
}

bool AppConfig::menu_photos_wanted() const {
  // Only an explicit "on" lets lite_no_photos hide the photos; under Auto they stay wanted.
  return menu_photos && !(lite() == LiteMode::On && lite_no_photos);
}

std::string_view lite_mode_text(LiteMode mode) {
  switch (mode) {
    case LiteMode::On:
      return "on";
    case LiteMode::Off:
      return "off";
    case LiteMode::Auto:
      // Auto leaves the switch to share the final return, which also covers a value outside the
      // enumerators.
      break;
  }
  return "auto";
}

Result<AppConfig> app_config_from_json(const Json& v) {
  // Fields that the input does not mention keep the defaults set here. On failure this half-filled
  // record is dropped and only the message is returned.
  AppConfig config;
  if (auto s = read_record<AppConfig>(v, kFields, "struct AppConfig", config); !s) {
    return fail(std::move(s).error());
  }
  return config;
}

Result<AppConfig> app_config_from_text(std::string_view text) {
  json::ReadOptions options;
  // A repeated key can only be noticed while parsing, so it is refused here and not in
  // app_config_from_json.
  options.refuse_duplicate_keys = true;
  options.refuse_bom = true;
  auto value = json::parse(text, options);
  if (!value) return fail(std::move(value).error());
  return app_config_from_json(*value);
}

// OrderedJson keeps insertion order, so the order of these assignments is the order in the file.
// Keep it equal to the order of kFields.
OrderedJson app_config_to_json(const AppConfig& c) {
  OrderedJson o = OrderedJson::object();
  o["serverUrl"] = optional_text(c.server_url);
  o["printers"] = OrderedJson::array();
  for (const auto& p : c.printers) o["printers"].push_back(printer_config_to_json(p));
  o["autostartOffered"] = c.autostart_offered;
  OrderedJson stub = OrderedJson::object();
  stub["enabled"] = c.stub.enabled;
  stub["port"] = static_cast<std::int64_t>(c.stub.port);
  o["stub"] = std::move(stub);
  OrderedJson receipts = OrderedJson::object();
  receipts["autoPrint"] = c.receipts.auto_print;
  receipts["printerId"] = optional_text(c.receipts.printer_id);
  o["receipts"] = std::move(receipts);
  OrderedJson lock = OrderedJson::object();
  lock["autoLockSeconds"] = static_cast<std::int64_t>(c.lock.auto_lock_seconds);
  o["lock"] = std::move(lock);
  o["language"] = optional_text(c.language);
  // Unset is written as null and not as true, so that reading the file back does not turn the
  // default into a choice.
  o["fullscreen"] = c.fullscreen ? OrderedJson(*c.fullscreen) : OrderedJson(nullptr);
  o["menuPhotos"] = c.menu_photos;
  o["floorOrders"] = c.floor_orders;
  o["printLoopInWindow"] = c.print_loop_in_window;
  o["syncInWindow"] = c.sync_in_window;
  o["liteMode"] = optional_text(c.lite_mode);
  o["liteNoPhotos"] = c.lite_no_photos;
  return o;
}

std::string config_to_json(const AppConfig& config) {
  return json::write_record(app_config_to_json(config));
}

std::string config_to_pretty_json(const AppConfig& config) {
  return json::write_record_pretty(app_config_to_json(config));
}

}  // namespace till

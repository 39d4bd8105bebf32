// config.json as an earlier version or a power cut may leave it, read by load_config, and the
// printer records inside it. A file the reader refuses is set aside byte for byte as
// config.broken.json and the defaults are used; an accepted file stays as it was, and its record
// writes and reads back equal in both written forms.
#include <filesystem>

#include "fuzz/check.h"
#include "fuzz/temp_folder.h"
#include "json/json.h"
#include "settings/app_config.h"
#include "settings/config_file.h"
#include "settings/printer_config.h"

using namespace till;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const fs::path folder = fuzz::temp_folder();
  const fs::path file = folder / "config.json";
  const fs::path broken = folder / "config.broken.json";
  std::error_code ec;
  fs::remove(broken, ec);
  fuzz::write_bytes(file, text);

  const AppConfig loaded = load_config(folder);
  auto direct = app_config_from_text(text);
  if (direct) {
    FUZZ_CHECK(loaded == *direct, "load_config answers another record than the reader");
    FUZZ_CHECK(fuzz::read_bytes(file) == text, "an accepted config.json was changed");
    FUZZ_CHECK(!fs::exists(broken), "an accepted config.json was set aside");
    auto pretty = app_config_from_text(config_to_pretty_json(loaded));
    FUZZ_CHECK(pretty && *pretty == loaded, "the file form does not read back equal");
    auto compact = json::parse(config_to_json(loaded));
    FUZZ_CHECK(compact.ok(), "the compact form is not JSON");
    auto from_value = app_config_from_json(*compact);
    FUZZ_CHECK(from_value && *from_value == loaded, "the compact form does not read back equal");
  } else {
    FUZZ_CHECK(loaded == AppConfig{}, "a refused config.json did not give the defaults");
    FUZZ_CHECK(!fs::exists(file), "a refused config.json was left in place");
    FUZZ_CHECK(fuzz::read_bytes(broken) == text, "config.broken.json differs from the file");
  }

  // The printer records on their own, as config_set's argument hands them over.
  if (auto value = json::parse(text); value) {
    const json::Json* printers = json::find_key(*value, "printers");
    const json::Json& list = printers ? *printers : *value;
    if (list.is_array()) {
      for (const json::Json& item : list) {
        auto printer = printer_config_from_json(item);
        if (!printer) continue;
        auto back = printer_config_from_json(json::Json(printer_config_to_json(*printer)));
        FUZZ_CHECK(back && *back == *printer, "a printer record does not read back equal");
      }
    }
  }
  return 0;
}

/*
 * Finds a saved printer under the settings lock, encodes the lines as ESC/POS for that printer and
 * sends them on the calling thread. The test page takes the same encode and send path with the
 * caller's record. Two writers turn printer lists and health into JSON text.
 */
#include "spool/documents.h"

#include <utility>

#include "json/json.h"
#include "settings/config_file.h"
#include "settings/folders.h"
#include "spool/escpos.h"
#include "spool/texts.h"

namespace till {

namespace tx = print_texts;
using json::OrderedJson;

PrinterSettings saved_printer_settings(PoisonableMutex& settings_lock) {
  PrinterSettings s;
  // The settings hold a pointer to the caller's mutex, which has to live at least as long.
  s.lock = &settings_lock;
  s.load_printers = []() -> Result<std::vector<PrinterConfig>> {
    auto folder = settings_folder();
    if (!folder) return fail(std::move(folder).error());
    return load_config(*folder).printers;
  };
  return s;
}

Status print_document_blocking(const PrinterSettings& settings, const std::string& printer_id,
                               const std::vector<std::string>& lines,
                               const OutputTimings& timings) {
  std::optional<PrinterConfig> printer;
  {
    // A lock that cannot be taken ends the print before the settings are read. The guard's scope
    // closes before the send, so the lock is not held during printer traffic.
    auto guard = settings.lock->lock();
    if (!guard) return fail(std::move(guard).error());
    auto printers = settings.load_printers();
    if (!printers) return fail(std::move(printers).error());
    for (auto& p : *printers) {
      if (p.id == printer_id) {
        // Moving out of the list is fine, as it is a local copy dropped at the end of the block.
        printer = std::move(p);
        break;
      }
    }
  }
  if (!printer) return fail(tx::kPrinterNotInSettings);
  Bytes bytes =
      build_escpos_bytes(lines, printer->codepage, printer_code_table(*printer), printer->cut);
  return send_to_printer(*printer, bytes, timings);
}

Status print_test_blocking(const PrinterConfig& printer,
                           const std::optional<std::vector<std::string>>& stations,
                           const OutputTimings& timings) {
  auto lines = build_test_page_lines(printer, stations);
  Bytes bytes =
      build_escpos_bytes(lines, printer.codepage, printer_code_table(printer), printer.cut);
  return send_to_printer(printer, bytes, timings);
}

std::string write_system_printers(const std::vector<SystemPrinter>& list) {
  OrderedJson arr = OrderedJson::array();
  for (const auto& p : list) {
    OrderedJson o = OrderedJson::object();
    o["name"] = p.name;
    o["isDefault"] = p.is_default;
    // A missing problem becomes null, so readers always find the key.
    o["problem"] = p.problem ? OrderedJson(*p.problem) : OrderedJson();
    o["jobs"] = p.jobs;
    arr.push_back(std::move(o));
  }
  return json::write_record(arr);
}

std::string write_printer_health(const PrinterHealth& h) {
  OrderedJson o = OrderedJson::object();
  // An unset ok is written as null, distinct from false.
  o["ok"] = h.ok ? OrderedJson(*h.ok) : OrderedJson();
  o["error"] = h.error ? OrderedJson(*h.error) : OrderedJson();
  return json::write_record(o);
}

}  // namespace till

/*
 * Runs the printing commands and converts their JSON arguments and answers. A print command passes
 * its work to the blocking pool, where the printer is looked up or taken as given, the lines
 * become ESC/POS bytes and the bytes are sent. Failures travel back as texts in the result, with a
 * separate text when the pool did not complete the work.
 */
#include "spool/commands.h"

#include <fmt/format.h>

#include "settings/config_file.h"
#include "settings/folders.h"
#include "spool/escpos.h"
#include "spool/texts.h"

namespace till {

namespace tx = print_texts;
using json::Json;
using json::OrderedJson;

namespace {

// Indexed by the value of DocumentKind in both directions, so the order must match the enum. A new
// kind also needs the loop bound in kind_named and the list in unknown_kind extended.
constexpr const char* kKindNames[] = {"kitchen_ticket", "guest_receipt", "precheck", "shift_report",
                                      "test_page"};

std::optional<DocumentKind> kind_named(std::string_view name) {
  for (int i = 0; i < 5; ++i) {
    if (name == kKindNames[i]) return static_cast<DocumentKind>(i);
  }
  return std::nullopt;
}

std::string unknown_kind(std::string_view name) {
  return json::unknown_variant(
      name, {"kitchen_ticket", "guest_receipt", "precheck", "shift_report", "test_page"});
}

}  // namespace

Result<DocumentKind> document_kind_from_json(const Json& v) {
  if (v.is_string()) {
    auto name = v.get<std::string>();
    if (auto k = kind_named(name)) return *k;
    return fail(unknown_kind(name));
  }
  // The object form: {"precheck":null} gives Precheck, while {"precheck":1} is refused for its
  // value. An empty object or one with two keys falls through to the type error at the end.
  if (v.is_object() && v.size() == 1) {
    const auto& name = v.begin().key();
    auto k = kind_named(name);
    if (!k) return fail(unknown_kind(name));
    if (!v.begin().value().is_null())
      return fail(json::invalid_type(v.begin().value(), "unit variant"));
    return *k;
  }
  return fail(json::invalid_type(v, "enum DocumentKind"));
}

const char* document_kind_text(DocumentKind kind) { return kKindNames[static_cast<int>(kind)]; }

PrinterSettings saved_printer_settings(PoisonableMutex& settings_lock) {
  PrinterSettings s;
  // Only the address is kept, so the mutex must outlive the returned settings.
  s.lock = &settings_lock;
  // The file is read at each call, not here, so a later print sees printers saved in the meantime.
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
    // The lock covers only the reading and the lookup. It is released before encoding and sending,
    // so a slow printer does not hold up others who need the settings.
    auto guard = settings.lock->lock();
    if (!guard) return fail(std::move(guard).error());
    auto printers = settings.load_printers();
    if (!printers) return fail(std::move(printers).error());
    for (auto& p : *printers) {
      // Ids must match exactly, case included, and the first match wins.
      if (p.id == printer_id) {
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
  // The record comes from the caller, so neither the settings nor their lock is involved.
  auto lines = build_test_page_lines(printer, stations);
  Bytes bytes =
      build_escpos_bytes(lines, printer.codepage, printer_code_table(printer), printer.cut);
  return send_to_printer(printer, bytes, timings);
}

Status print_document(ThreadPool& blocking, const PrinterSettings& settings,
                      const std::string& printer_id, const std::vector<std::string>& lines,
                      DocumentKind, const OutputTimings& timings) {
  // The lambda captures by reference, which relies on run waiting until the work is over. The
  // result has two layers: the outer one tells whether the work completed, the inner one is the
  // print's own status.
  auto r =
      blocking.run([&] { return print_document_blocking(settings, printer_id, lines, timings); });
  if (!r) return fail(fmt::format(tx::kPrintInterrupted, tx::kUnitDidNotComplete));
  return std::move(*r);
}

Status print_test(ThreadPool& blocking, const PrinterConfig& printer,
                  const std::optional<std::vector<std::string>>& stations,
                  const OutputTimings& timings) {
  auto r = blocking.run([&] { return print_test_blocking(printer, stations, timings); });
  if (!r) return fail(fmt::format(tx::kPrintInterrupted, tx::kUnitDidNotComplete));
  return std::move(*r);
}

Result<std::vector<SystemPrinter>> system_printers(ThreadPool& blocking) {
  auto r = blocking.run([] { return list_system_printers(); });
  if (!r) return fail(fmt::format(tx::kListInterrupted, tx::kUnitDidNotComplete));
  return std::move(*r);
}

Result<PrinterHealth> printer_health(ThreadPool& blocking, const PrinterConfig& printer) {
  auto r = blocking.run([&] { return check_system_printer(printer); });
  if (!r) return fail(fmt::format(tx::kHealthInterrupted, tx::kUnitDidNotComplete));
  return std::move(*r);
}

std::string write_system_printers(const std::vector<SystemPrinter>& list) {
  OrderedJson arr = OrderedJson::array();
  for (const auto& p : list) {
    OrderedJson o = OrderedJson::object();
    o["name"] = p.name;
    o["isDefault"] = p.is_default;
    // The key is written even without a problem, as null.
    o["problem"] = p.problem ? OrderedJson(*p.problem) : OrderedJson();
    o["jobs"] = p.jobs;
    arr.push_back(std::move(o));
  }
  return json::write_record(arr);
}

std::string write_printer_health(const PrinterHealth& h) {
  OrderedJson o = OrderedJson::object();
  // Three states: true, false, or null when there is no verdict, as for a network printer.
  o["ok"] = h.ok ? OrderedJson(*h.ok) : OrderedJson();
  o["error"] = h.error ? OrderedJson(*h.error) : OrderedJson();
  return json::write_record(o);
}

}  // namespace till

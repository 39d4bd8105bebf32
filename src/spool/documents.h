// Sending a document to a printer: a document's lines to a printer saved in the settings, and the
// test page to a printer record as given, both encoded as ESC/POS and sent over its connection; and
// the JSON forms of the system printers' list and of a printer's health. The sends block (settings
// file, network or spooler), so callers run them on the blocking pool. The stub printer lives in
// stub/stub_printer.h.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/poisonable_mutex.h"
#include "core/result.h"
#include "platform/spooler/spooler.h"
#include "settings/printer_config.h"
#include "spool/printer_checks.h"
#include "spool/printer_output.h"

namespace till {

// Where a document's printer is looked up: the shell's settings lock and a reader of the printers
// of config.json (settings_folder then load_config; its failure is the folder's text).
struct PrinterSettings {
  PoisonableMutex* lock = nullptr;
  std::function<Result<std::vector<PrinterConfig>>()> load_printers;
};

// The saved settings: settings_folder() and load_config(), under the shell's settings lock.
PrinterSettings saved_printer_settings(PoisonableMutex& settings_lock);

// Prints the lines on the saved printer of that id ("Принтер не найден в настройках кассы" when
// there is none); the lock's and the settings' failures are answered as they are.
Status print_document_blocking(const PrinterSettings& settings, const std::string& printer_id,
                               const std::vector<std::string>& lines,
                               const OutputTimings& timings = {});
// Prints the test page of the printer record, naming the stations when given.
Status print_test_blocking(const PrinterConfig& printer,
                           const std::optional<std::vector<std::string>>& stations,
                           const OutputTimings& timings = {});

// JSON text, keys in declared order.
std::string write_system_printers(const std::vector<SystemPrinter>& list);
std::string write_printer_health(const PrinterHealth& health);

}  // namespace till

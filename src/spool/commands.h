// Command bodies of printing that the command table calls: print_document, print_test,
// system_printers and printer_health, with the reader of their choice argument and the writers of
// their answers. Each body hands its blocking work to the
// blocking pool it is given and waits for it, so call them from task threads, never from the
// window's thread. The stub printer's commands live in stub/stub_printer.h.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/poisonable_mutex.h"
#include "core/result.h"
#include "core/thread_pool.h"
#include "json/json.h"
#include "platform/spooler/spooler.h"
#include "settings/printer_config.h"
#include "spool/printer_checks.h"
#include "spool/printer_output.h"

namespace till {

enum class DocumentKind { KitchenTicket, GuestReceipt, Precheck, ShiftReport, TestPage };

// A JSON string naming a kind, or an object with that one key (and a null value).
Result<DocumentKind> document_kind_from_json(const json::Json& v);
const char* document_kind_text(DocumentKind kind);

// Where print_document finds the saved printers: the shell's settings lock and a reader of the
// printers of config.json (settings_folder then load_config; its failure is the folder's text).
struct PrinterSettings {
  PoisonableMutex* lock = nullptr;
  std::function<Result<std::vector<PrinterConfig>>()> load_printers;
};

// The saved settings: settings_folder() and load_config(), under the shell's settings lock.
PrinterSettings saved_printer_settings(PoisonableMutex& settings_lock);

// The blocking parts.
Status print_document_blocking(const PrinterSettings& settings, const std::string& printer_id,
                               const std::vector<std::string>& lines,
                               const OutputTimings& timings = {});
Status print_test_blocking(const PrinterConfig& printer,
                           const std::optional<std::vector<std::string>>& stations,
                           const OutputTimings& timings = {});

// Command bodies: the work runs on `blocking`; a unit that does not complete gives the
// command's own "... прервана/не получен: {error}" text.
Status print_document(ThreadPool& blocking, const PrinterSettings& settings,
                      const std::string& printer_id, const std::vector<std::string>& lines,
                      DocumentKind kind, const OutputTimings& timings = {});
Status print_test(ThreadPool& blocking, const PrinterConfig& printer,
                  const std::optional<std::vector<std::string>>& stations,
                  const OutputTimings& timings = {});
Result<std::vector<SystemPrinter>> system_printers(ThreadPool& blocking);
Result<PrinterHealth> printer_health(ThreadPool& blocking, const PrinterConfig& printer);

// Answers as JSON text, keys in declared order.
std::string write_system_printers(const std::vector<SystemPrinter>& list);
std::string write_printer_health(const PrinterHealth& health);

}  // namespace till

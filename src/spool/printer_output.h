// Printer output: sends a finished byte stream to a network printer (raw TCP) or a system printer
// (the spooler layer), and asks a network printer for its paper state. Every failure is a staff
// text that names the printer. Blocking; call from printer worker threads or the blocking pool
// only. Keeps no state between calls; calls for the same printer may overlap.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/spooler/spooler.h"
#include "settings/printer_config.h"
#include "spool/escpos.h"

namespace till {

enum class PaperStatus { Fine, NearEnd, PaperOut, Unknown };

// JSON text of a PaperStatus: "fine", "nearEnd", "paperOut", "unknown".
const char* paper_status_text(PaperStatus s);

// Time limits of printer output; the defaults are those of production.
struct OutputTimings {
  std::chrono::milliseconds connect{4000};  // per address, when printing
  std::chrono::milliseconds write{8000};    // a write that makes no progress
  // After the last byte, the longest wait for the printer's side: a close or a reset. A printer
  // that keeps the line open this long has taken the document.
  std::chrono::milliseconds printer_side{1000};
  std::chrono::milliseconds probe_connect{2000};  // the paper probe's connect
  std::chrono::milliseconds probe_io{1500};       // the paper probe's write and read
  SpoolTimings spool{};                           // the watch of a system printer's job
};

// "Принтер «{name}» ({host}:{port})" with the host trimmed.
std::string printer_label(const PrinterConfig& printer);

// A network document counts as delivered when every byte was written and the printer then
// closed its side after taking them, or kept the line open past `printer_side`; a printer that
// resets the connection (dropped unread, powered off, a second client) did not print it.
Status send_to_printer(const PrinterConfig& printer, std::string_view bytes,
                       const OutputTimings& timings = {});

Result<PaperStatus> probe_paper_status(const PrinterConfig& printer,
                                       const OutputTimings& timings = {});

// The decision on one status byte of DLE EOT 4.
PaperStatus paper_status_from_byte(unsigned char b);

}  // namespace till

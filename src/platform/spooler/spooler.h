// The system printers' spooler (CUPS): lists the printers and the default one, reads a printer's
// state as a problem text, and prints raw jobs that it watches until the printer has taken them,
// withdrawing a job the printer did not take. Texts are the detail part of a message; callers put
// the printer's name in front. Blocking; call from printer worker threads or the blocking pool
// only. Holds no state between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace till {

struct SystemPrinter {
  std::string name;
  bool is_default = false;
  std::optional<std::string> problem;
  std::uint32_t jobs = 0;
};

struct SystemPrinterStatus {
  std::optional<std::string> problem;
  std::uint32_t jobs = 0;
};

// How long a printed job is watched and how often it is looked at.
struct SpoolTimings {
  std::chrono::milliseconds watch{10000};
  std::chrono::milliseconds poll{300};
};

// Printer state flags in the spooler's classic form; the problem texts are chosen from them.
inline constexpr std::uint32_t kStatusPaused = 0x1;
inline constexpr std::uint32_t kStatusError = 0x2;
inline constexpr std::uint32_t kStatusPaperJam = 0x8;
inline constexpr std::uint32_t kStatusPaperOut = 0x10;
inline constexpr std::uint32_t kStatusPaperProblem = 0x40;
inline constexpr std::uint32_t kStatusOffline = 0x80;
inline constexpr std::uint32_t kStatusNotAvailable = 0x1000;
inline constexpr std::uint32_t kStatusUserIntervention = 0x100000;
inline constexpr std::uint32_t kStatusDoorOpen = 0x400000;
inline constexpr std::uint32_t kStatusServerOffline = 0x2000000;
inline constexpr std::uint32_t kAttributeWorkOffline = 0x400;

// The first problem text whose flags are set, or none.
std::optional<std::string> describe_printer_problem(std::uint32_t status, std::uint32_t attributes);

struct PrinterFlags {
  std::uint32_t status = 0;
  std::uint32_t attributes = 0;
};

// CUPS printer-state (3 idle, 4 processing, 5 stopped), its printer-state-reasons keywords and
// printer-is-accepting-jobs, as the flags above.
PrinterFlags cups_printer_flags(int printer_state, const std::vector<std::string>& reasons,
                                bool accepting_jobs);

// A job's fate as the watch sees it.
enum class SpoolJobState {
  Pending,    // waiting, held, processing or stopped: still in the queue
  Completed,  // the printer took it
  Cancelled,  // cancelled by someone
  Aborted,    // the spooler gave up on it
  Forgotten,  // the spooler answers that it does not know the job (it keeps no finished jobs)
  Unknown,    // the state could not be read (spooler down, connection or protocol failure)
};

// CUPS job-state (3 pending .. 9 completed) as a SpoolJobState.
SpoolJobState spool_job_state_from_ipp(int job_state);

Result<std::vector<SystemPrinter>> list_system_printers();
Result<SystemPrinterStatus> read_system_printer_status(std::string_view name);
SpoolJobState query_spool_job(std::string_view name, int job_id);

// Prints bytes as a raw job named document_name and watches it (see SpoolTimings).
Status spool_raw_job(std::string_view name, std::string_view bytes, std::string_view document_name,
                     const SpoolTimings& timings = {});

}  // namespace till

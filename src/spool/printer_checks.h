// The test page and the printer checks: the lines of the till's own test page, the spooler state
// of a system printer (printer_health) and the periodic check the printer watch runs. Blocking
// where they touch a printer; call from the blocking pool. No state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/printer_config.h"
#include "spool/printer_output.h"

namespace till {

// Answer of printer_health: ok null means "not a system printer, not checked".
struct PrinterHealth {
  std::optional<bool> ok;
  std::optional<std::string> error;
};

// A printer state for the printer watch: "ready" or "problem", with an optional reason.
struct HealthCheck {
  std::string state;
  std::optional<std::string> reason;
};

std::vector<std::string> build_test_page_lines(
    const PrinterConfig& printer, const std::optional<std::vector<std::string>>& stations);

PrinterHealth check_system_printer(const PrinterConfig& printer);

// Nothing when the printer is not covered or could not be judged.
std::optional<HealthCheck> check_printer_health(const PrinterConfig& printer,
                                                const OutputTimings& timings = {});

}  // namespace till

/*
 * Builds the text of the test page and judges whether a printer is ready. A system printer is
 * judged by its spooler status, a network printer by a paper probe and only when its settings ask
 * for it. The periodic check reuses the system printer check and turns both kinds of answer into
 * one state with an optional reason, or into nothing when there is no verdict.
 */
#include "spool/printer_checks.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/utf8.h"
#include "platform/spooler/spooler.h"
#include "spool/escpos.h"
#include "spool/texts.h"

namespace till {

namespace tx = print_texts;

// No stations value leaves out the station lines altogether, while an empty list prints a dash.
// The default line appears only together with the stations.
std::vector<std::string> build_test_page_lines(
    const PrinterConfig& printer, const std::optional<std::vector<std::string>>& stations) {
  // The rules, the ruler and the printed width use this raised value; the fixed text lines are not
  // wrapped to it.
  const std::size_t w = std::max<std::size_t>(printer.width, 24);
  std::vector<std::string> lines;
  lines.push_back(std::string(w, '='));
  lines.push_back("ПРОВЕРКА ПЕЧАТИ");
  lines.push_back("Принтер: " + printer.name);
  if (stations) {
    if (stations->empty()) {
      lines.push_back("Цеха: —");
    } else {
      lines.push_back(fmt::format("Цеха: {}", fmt::join(*stations, ", ")));
    }
    if (printer.kitchen_default) lines.push_back("По умолчанию: да (остальные цеха)");
  }
  if (printer.connection == Connection::System) {
    lines.push_back("Подключение: система, " + trim_white_space(printer.system_name));
  } else {
    lines.push_back(
        fmt::format("Подключение: сеть {}:{}", trim_white_space(printer.host), printer.port));
  }
  lines.push_back(fmt::format("Кодировка: {}, таблица {}",
                              printer.codepage == Codepage::Cp866 ? "Cp866" : "Cp1251",
                              printer_code_table(printer)));
  // Shows how the printer renders letters the code page lacks; in cp866 they come out as their
  // replacements.
  lines.push_back("Қазақша: әғқңөұүһі ӘҒҚҢӨҰҮҺІ");
  lines.push_back(fmt::format("Ширина: {} символов", w));
  lines.push_back(std::string(w, '-'));
  lines.push_back("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ");
  lines.push_back("абвгдеёжзийклмнопрстуфхцчшщъыьэюя");
  lines.push_back("0123456789 № % + - = ( )");
  std::string ruler;
  // Counts columns by their last digit: at width 24 it ends in 1234, so a wrapped ruler reveals
  // the real width.
  for (std::size_t i = 1; i <= w; ++i) ruler.push_back(static_cast<char>('0' + i % 10));
  lines.push_back(ruler);
  lines.push_back(std::string(w, '='));
  return lines;
}

PrinterHealth check_system_printer(const PrinterConfig& printer) {
  // Both fields stay null, which means "not checked" rather than "failed".
  if (printer.connection != Connection::System) return {};
  std::string name = trim_white_space(printer.system_name);
  if (name.empty()) {
    return {false, fmt::format(tx::kPrinterNamed, printer.name, tx::kNoSystemPrinter)};
  }
  auto status = read_system_printer_status(name);
  if (!status) return {false, fmt::format(tx::kPrinterNamed, printer.name, status.error())};
  if (status->problem)
    return {false, fmt::format(tx::kPrinterNamed, printer.name, *status->problem)};
  return {true, std::nullopt};
}

std::optional<HealthCheck> check_printer_health(const PrinterConfig& printer,
                                                const OutputTimings& timings) {
  if (printer.connection == Connection::System) {
    PrinterHealth h = check_system_printer(printer);
    // The null answer cannot occur here, as the connection is already known to be System.
    if (h.ok.value_or(false)) return HealthCheck{"ready", std::nullopt};
    return HealthCheck{"problem", h.error};
  }
  // Returns before any connection is opened to the printer.
  if (!printer.check_paper) return std::nullopt;
  auto probe = probe_paper_status(printer, timings);
  if (!probe) return HealthCheck{"problem", probe.error()};
  switch (*probe) {
    case PaperStatus::Fine:
      return HealthCheck{"ready", std::nullopt};
    case PaperStatus::NearEnd:
      // Low paper still prints, so the state stays ready and only the reason carries the warning.
      return HealthCheck{"ready", fmt::format(tx::kPrinterNamed, printer.name, tx::kPaperNearEnd)};
    case PaperStatus::PaperOut:
      return HealthCheck{"problem",
                         fmt::format(tx::kPrinterNamed, printer.name, tx::kProblemPaperOut)};
    // An unreadable answer gives no verdict instead of reporting a problem.
    case PaperStatus::Unknown:
      break;
  }
  return std::nullopt;
}

}  // namespace till

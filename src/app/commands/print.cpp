// Printer output rows: print_document, print_test, printer_health and system_printers run their
// work as one unit on the blocking pool (print_document looks its printer up in the settings
// under the settings lock of AppState); the stub printer's rows answer on the window's thread
// over the StubState registered at start-up. The print loop's rows (print_status, print_reprint,
// ...) are not part of this build.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/blocking.h"
#include "app/commands/areas.h"
#include "app/shell_host.h"
#include "app/texts.h"
#include "platform/spooler/spooler.h"
#include "settings/printer_config.h"
#include "spool/documents.h"
#include "spool/printer_checks.h"
#include "stub/stub_printer.h"

namespace till::app {

namespace {

// Events of the stub printer go to the page through the shell, when there is one.
class ShellEvents : public EventSink {
 public:
  explicit ShellEvents(const AppHandle& app) : app_(app) {}
  void emit(std::string_view event, std::string payload_json) override {
    if (ShellHost* shell = app_.shell()) shell->emit(event, std::move(payload_json));
  }

 private:
  const AppHandle& app_;
};

Answer from_status(const Status& s) { return s ? answer_null() : answer_failure(s.error()); }

// A stub body's outcome: its JSON text or its failure.
template <class T, class W>
void answer_stub(const Reply& reply, const Result<T>& r, W write) {
  if (!r) {
    reply.fail(r.error());
    return;
  }
  reply.ok_json(write(r.value()));
}

}  // namespace

void wire_print_commands(CommandTable& table) {
  table.record_type<PrinterConfig>("PrinterConfig",
                                   [](const json::Json& v) { return printer_config_from_json(v); });
  table.choice_type("DocumentKind",
                    {"kitchen_ticket", "guest_receipt", "precheck", "shift_report", "test_page"});
  table.choice_type("StubMode", {"normal", "noPaper", "silent", "slow"});

  table.wire("print_document", [](Invocation& inv) {
    auto state = inv.app.state<AppState>();
    if (!state) throw std::logic_error("AppState is not registered");
    // The document kind does not change what is sent.
    answer_from_unit(inv, NotCompleted::prefix(texts::kPrintInterruptedPrefix),
                     [state, id = inv.in.take<std::string>("printerId"),
                      lines = inv.in.take<std::vector<std::string>>("lines")] {
                       return from_status(print_document_blocking(
                           saved_printer_settings(state->settings_lock), id, lines));
                     });
  });
  table.wire("print_test", [](Invocation& inv) {
    answer_from_unit(inv, NotCompleted::prefix(texts::kPrintInterruptedPrefix),
                     [printer = inv.in.take<PrinterConfig>("printer"),
                      stations = inv.in.opt<std::vector<std::string>>("stations")] {
                       return from_status(print_test_blocking(printer, stations));
                     });
  });
  table.wire("printer_health", [](Invocation& inv) {
    answer_from_unit(inv, NotCompleted::prefix(texts::kPrinterStateNotReadPrefix),
                     [printer = inv.in.take<PrinterConfig>("printer")] {
                       return Answer{true, write_printer_health(check_system_printer(printer))};
                     });
  });
  table.wire("system_printers", [](Invocation& inv) {
    answer_from_unit(inv, NotCompleted::prefix(texts::kPrinterListNotReadPrefix), [] {
      auto list = list_system_printers();
      if (!list) return answer_failure(list.error());
      return Answer{true, write_system_printers(*list)};
    });
  });

  table.wire("stub_start", [](Invocation& inv) {
    std::optional<StubMode> mode;
    if (auto text = inv.in.opt<std::string>("mode")) mode = parse_stub_mode(*text);
    auto r =
        stub_start(*required_state<StubState>(inv.app), inv.in.get<std::uint16_t>("port"),
                   inv.in.opt<std::uint8_t>("cp866Table"), inv.in.opt<std::uint8_t>("cp1251Table"),
                   mode, std::make_shared<ShellEvents>(inv.app));
    answer_stub(inv.reply, r, write_stub_status);
  });
  table.wire("stub_stop", [](Invocation& inv) {
    answer_stub(inv.reply, stub_stop(*required_state<StubState>(inv.app)), write_stub_status);
  });
  table.wire("stub_status", [](Invocation& inv) {
    answer_stub(inv.reply, stub_status(*required_state<StubState>(inv.app)), write_stub_status);
  });
  table.wire("stub_receipts", [](Invocation& inv) {
    answer_stub(inv.reply, stub_receipts(*required_state<StubState>(inv.app)),
                [](const std::vector<StubReceipt>& list) { return write_stub_receipts(list); });
  });
  table.wire("stub_clear", [](Invocation& inv) {
    if (auto s = stub_clear(*required_state<StubState>(inv.app)); !s) {
      inv.reply.fail(s.error());
      return;
    }
    inv.reply.ok_null();
  });
}

}  // namespace till::app

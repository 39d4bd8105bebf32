// The print loop's rows: print_status, print_render_answer, print_render_listening and
// print_loop_wake answer on the
// window's thread; heartbeat_extras and the three local print commands run as tasks, their queue
// steps on the blocking pool, and the local prints answer from their row's result when it comes.
// Without a Printing (till.sqlite did not open) every row answers one fixed text.
#include "print_loop/print_loop.h"

#include <string>
#include <utility>
#include <vector>

#include "app/commands/areas.h"
#include "app/commands/printing_state.h"
#include "print_loop/texts.h"

namespace till::app {

namespace {

// The Printing of the call, or nullptr after answering the missing-database text.
std::shared_ptr<print_loop::Printing> printing_of(Invocation& inv) {
  auto state = inv.in.state<PrintingState>("printing");
  if (state && state->printing) return state->printing;
  inv.reply.fail(print_loop::texts::kNoDatabase);
  return nullptr;
}

print_loop::LocalAnswer answer_with(const Reply& reply) {
  return [reply](Result<print_loop::PrintResult> r) {
    if (r) {
      reply.ok_json(print_loop::print_result_to_json_text(*r));
    } else {
      reply.fail(r.error());
    }
  };
}

}  // namespace

void wire_print_loop_commands(CommandTable& table) {
  table.record_type<Variant>("Variant", [](const json::Json& v) { return variant_from_value(v); });
  table.record_type<print_loop::Extras>(
      "Extras", [](const json::Json& v) { return print_loop::extras_from_value(v); });
  table.record_type<print_loop::RenderedTicket>("RenderedTicket", [](const json::Json& v) {
    return print_loop::rendered_ticket_from_value(v);
  });
  table.record_type<print_loop::GuestDocument>("GuestDocument", [](const json::Json& v) {
    return print_loop::guest_document_from_value(v);
  });

  table.wire("print_status", [](Invocation& inv) {
    auto p = printing_of(inv);
    if (!p) return;
    inv.reply.ok_json(print_loop::write_print_status(print_loop::read_print_status(*p)));
  });
  table.wire("print_render_answer", [](Invocation& inv) {
    auto p = printing_of(inv);
    if (!p) return;
    print_loop::deliver_render_answer(*p, inv.in.get<std::string>("id"),
                                      inv.in.take<std::vector<Variant>>("variants"));
    inv.reply.ok_null();
  });
  // The page's print wiring says when its render listener is installed and when it is gone.
  table.wire("print_render_listening", [](Invocation& inv) {
    auto p = printing_of(inv);
    if (!p) return;
    print_loop::set_render_listener(*p, inv.in.get<bool>("listening"));
    inv.reply.ok_null();
  });
  table.wire("print_loop_wake", [](Invocation& inv) {
    auto p = printing_of(inv);
    if (!p) return;
    print_loop::print_loop_wake(*p);
    inv.reply.ok_null();
  });
  table.wire("heartbeat_extras", [](Invocation& inv) {
    auto state = inv.in.state<PrintingState>("printing");
    if (!state || !state->printing) {
      inv.reply.fail_app_error(net::kind::kOther, print_loop::texts::kNoDatabase);
      return;
    }
    auto r =
        print_loop::heartbeat_extras(*state->printing, inv.in.take<print_loop::Extras>("extras"),
                                     inv.in.opt<bool>("sendNow").value_or(false));
    if (!r) {
      inv.reply.fail_app_error(r.error().kind, r.error().message);
      return;
    }
    inv.reply.ok(r.value());
  });
  table.wire("print_kitchen_local", [](Invocation& inv) {
    auto p = printing_of(inv);
    if (!p) return;
    print_loop::print_kitchen_local(*p, inv.in.take<print_loop::RenderedTicket>("ticket"),
                                    answer_with(inv.reply));
  });
  table.wire("print_guest_local", [](Invocation& inv) {
    auto p = printing_of(inv);
    if (!p) return;
    print_loop::print_guest_local(*p, inv.in.take<print_loop::GuestDocument>("document"),
                                  answer_with(inv.reply));
  });
  table.wire("print_reprint", [](Invocation& inv) {
    auto p = printing_of(inv);
    if (!p) return;
    print_loop::print_reprint(*p, inv.in.get<std::string>("id"), answer_with(inv.reply));
  });
}

}  // namespace till::app

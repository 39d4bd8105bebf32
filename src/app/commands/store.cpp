// The local store's rows (state "till"): each checks that till.sqlite opened, then runs its store
// body as one unit on the blocking pool and answers the body's value or failure text unchanged.
// outbox_claim, outbox_release, outbox_reset_sending, outbox_apply and ldb_order_stream_put are
// refused while the native sync runs (after their arguments, before the database check);
// outbox_enqueue, outbox_retry and outbox_dismiss kick the native sync after a successful write.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/blocking.h"
#include "app/commands/areas.h"
#include "app/commands/states.h"
#include "store/apply.h"
#include "store/drafts.h"
#include "store/enqueue.h"
#include "store/journal.h"
#include "store/meta.h"
#include "store/mirror.h"
#include "store/numbers.h"
#include "store/outbox.h"
#include "store/outbox_row.h"
#include "store/ref_cache.h"
#include "store/till_store.h"
#include "sync/numbers.h"
#include "sync/sync_engine.h"
#include "sync/texts.h"

namespace till::app {

namespace {

using store::TillStore;

constexpr std::int64_t kDefaultOutboxListLimit = 200;

// The text must already be JSON: it becomes the answer as it stands, neither parsed nor quoted
// here.
Answer raw_json(std::string text) { return Answer{true, std::move(text)}; }

Answer from_status(const Status& s) { return s ? answer_null() : answer_failure(s.error()); }

// `write` turns the value into an Answer and is called only on success; a failure keeps its own
// text. It may be a lambda or a plain function such as raw_json.
template <class T, class W>
Answer from_result(Result<T> r, W write) {
  if (!r) return answer_failure(r.error());
  return write(std::move(r).value());
}

// An empty optional answers null, while a held 0 answers 0, so the window can tell no number from
// zero.
Answer optional_integer(std::optional<std::int64_t> v) {
  return v ? answer_value(json::OrderedJson(*v)) : answer_null();
}

Answer optional_payload(std::optional<store::CachedPayload> p) {
  return p ? raw_json(store::write_cached_payload(*p)) : answer_null();
}

// Wires a row of the local store: `make_unit(inv)` reads the arguments and returns the unit that
// runs on the blocking pool with the store.
template <class MakeUnit>
void wire_store(CommandTable& table, std::string_view name, MakeUnit make_unit) {
  // make_unit runs when the call arrives, and the unit it returns runs on the blocking pool, so a
  // unit must own its data and keep no reference into `inv`.
  table.wire(name, [make_unit](Invocation& inv) {
    // make_unit is evaluated before local_store_command is entered, so the arguments are read even
    // when the store is nullptr.
    local_store_command(inv, inv.in.state<Till>("till")->store, make_unit(inv));
  });
}

// The print entries of a call, read by the PrintEntry reader (already checked by the bridge).
Result<std::vector<store::PrintEntry>> print_entries(const std::vector<json::Json>& raw) {
  std::vector<store::PrintEntry> out;
  out.reserve(raw.size());
  // The first entry that cannot be read ends the whole list with its error; no partial list is
  // returned. An empty list gives an empty result.
  for (const auto& v : raw) {
    auto e = store::print_entry_from_json(v);
    if (!e) return fail(e.error());
    out.push_back(std::move(e).value());
  }
  return out;
}

// A row that the window may run only while the native sync does not: `refusal` while it runs.
template <class MakeUnit>
void wire_window_side(CommandTable& table, std::string_view name, const char* refusal,
                      MakeUnit make_unit) {
  table.wire(name, [make_unit, refusal](Invocation& inv) {
    auto till = inv.in.state<Till>("till");
    // Built before the check and dropped unused when the row is refused; moving it below would let
    // a refusal hide a wrong argument.
    auto unit = make_unit(inv);
    if (native_sync_runs(*till)) return inv.reply.fail(refusal);
    local_store_command(inv, till->store, std::move(unit));
  });
}

// A write row that kicks the native sync after its body succeeded.
template <class MakeUnit>
void wire_kicking(CommandTable& table, std::string_view name, bool reset, MakeUnit make_unit) {
  table.wire(name, [make_unit, reset](Invocation& inv) {
    auto till = inv.in.state<Till>("till");
    // The engine is taken into the unit as a shared_ptr, so it lives until the write is done.
    // `mutable` allows a unit whose call operator is not const.
    local_store_command(inv, till->store,
                        [unit = make_unit(inv), engine = till->sync, reset](TillStore& t) mutable {
                          Answer a = unit(t);
                          // The kick waits for the unit's answer, so the write is finished before
                          // the engine hears of it, and a failed write kicks nothing. `reset` is
                          // true for outbox_enqueue and outbox_retry and false for outbox_dismiss.
                          if (a.ok) sync::kick_sync(engine, reset);
                          return a;
                        });
  });
}

}  // namespace

void register_print_entry_record(CommandTable& table) {
  // Checked by the store's reader; held as the JSON the window sent, which is what the outbox
  // enqueue of op_submit reads.
  table.record_type<json::Json>("PrintEntry", [](const json::Json& v) -> Result<json::Json> {
    // The entry read here serves only as a check and is dropped; journal_put and outbox_enqueue
    // read their JSON again inside their units.
    if (auto e = store::print_entry_from_json(v); !e) return fail(e.error());
    return v;
  });
}

void wire_store_commands(CommandTable& table) {
  register_print_entry_record(table);

  // The rows wired through the helpers share one shape: the outer lambda reads the arguments into
  // the captures of the inner one, which does the store work and picks how the result is written.
  wire_store(table, "journal_printed", [](Invocation& inv) {
    return [key = inv.in.take<std::string>("key")](TillStore& t) {
      return from_result(store::is_journal_printed(t.db(), key),
                         [](bool v) { return answer_value(json::OrderedJson(v)); });
    };
  });
  wire_store(table, "journal_put", [](Invocation& inv) {
    return [entry = inv.in.take<json::Json>("entry")](TillStore& t) {
      // `entry` is still the JSON the window sent; it becomes a PrintEntry here, and a read
      // failure ends the unit before the journal is touched.
      auto e = store::print_entry_from_json(entry);
      if (!e) return answer_failure(e.error());
      return from_status(store::put_print_journal_entry(t, *e));
    };
  });
  wire_store(table, "ldb_counter_next", [](Invocation& inv) {
    return [day = inv.in.take<std::string>("day"),
            max = inv.in.get<std::int64_t>("max")](TillStore& t) {
      // The store may give no number for this day and max; the row then answers null, not a
      // failure.
      return from_result(store::next_local_counter(t, day, max), optional_integer);
    };
  });
  wire_store(table, "ldb_meta_get", [](Invocation& inv) {
    return [key = inv.in.take<std::string>("key")](TillStore& t) {
      // An absent key answers null and is no failure; a stored value goes out as a JSON string.
      return from_result(store::read_meta_value(t.db(), key), [](std::optional<std::string> v) {
        return v ? answer_value(json::OrderedJson(*v)) : answer_null();
      });
    };
  });
  wire_store(table, "ldb_meta_set", [](Invocation& inv) {
    // This reference is used only while the unit is being made: the capture copies the pairs into
    // a MetaEntries of its own, which the unit then owns.
    const auto& entries = inv.in.get<Entries>("entries");
    return [entries = store::MetaEntries(entries.begin(), entries.end())](TillStore& t) {
      return from_status(store::set_meta_entries(t.db(), entries));
    };
  });
  wire_store(table, "ldb_order_get", [](Invocation& inv) {
    return [id = inv.in.take<std::string>("orderId")](TillStore& t) {
      return from_result(store::load_order_entry(t.db(), id), optional_payload);
    };
  });
  wire_store(table, "ldb_order_put", [](Invocation& inv) {
    return [order = inv.in.take<json::Json>("order"), at = inv.in.get<std::int64_t>("at")](
               TillStore& t) { return from_status(store::put_server_order(t.db(), order, at)); };
  });
  wire_window_side(table, "ldb_order_stream_put", sync::texts::kNativeStream, [](Invocation& inv) {
    return [order = inv.in.take<json::Json>("order"), cursor = inv.in.take<std::string>("cursor"),
            at = inv.in.get<std::int64_t>("at")](TillStore& t) {
      return from_status(store::put_stream_order(t.db(), order, cursor, at));
    };
  });
  wire_store(table, "ldb_orders_get", [](Invocation& inv) {
    return [id = inv.in.take<std::string>("locationId")](TillStore& t) {
      return from_result(store::load_location_orders(t.db(), id), optional_payload);
    };
  });
  wire_store(table, "ldb_orders_put", [](Invocation& inv) {
    // Started as an array, so an empty list reaches the store as [] and not as null. The store
    // takes the orders as one JSON value, hence the elements are moved over one by one.
    json::Json orders = json::Json::array();
    for (auto& o : inv.in.take<std::vector<json::Json>>("orders")) orders.push_back(std::move(o));
    return [id = inv.in.take<std::string>("locationId"), orders = std::move(orders),
            at = inv.in.get<std::int64_t>("at"),
            asked_at = inv.in.opt<std::int64_t>("askedAt")](TillStore& t) {
      // askedAt may be left out; the empty optional is handed on, so the store decides what its
      // absence means.
      return from_status(store::store_location_orders(t.db(), id, orders, at, asked_at));
    };
  });
  wire_store(table, "ldb_ref_get", [](Invocation& inv) {
    return [kind = inv.in.take<std::string>("kind")](TillStore& t) {
      return from_result(store::load_ref_entry(t.db(), kind), optional_payload);
    };
  });
  // A stored menu, staff or roster also queues its photos, in a second unit nothing awaits.
  wire_store(table, "ldb_ref_put", [](Invocation& inv) {
    // The unit keeps a pointer to the app, not a copy, so the AppHandle must still exist when the
    // pool runs it.
    return [app = &inv.app, kind = inv.in.take<std::string>("kind"),
            payload = inv.in.take<std::string>("payload"),
            at = inv.in.get<std::int64_t>("at")](TillStore& t) {
      bool photo_kind = kind == "menu" || kind == "staff" || kind == "roster";
      auto stored = store::store_ref_entry(t, kind, payload, at);
      // Photos are asked for only after the entry is stored. The answer below is made from
      // `stored` alone, so it says nothing of the photos.
      if (stored && photo_kind) want_photos_after_ref_put(*app, kind, payload);
      return from_status(stored);
    };
  });
  // The taken number; fewer than refillAt left start a refill of the native sync's number blocks.
  table.wire("numbers_take", [](Invocation& inv) {
    // Wired by hand because the unit needs the sync engine as well as the store, which wire_store
    // does not pass on.
    auto till = inv.in.state<Till>("till");
    local_store_command(
        inv, till->store,
        [day = inv.in.take<std::string>("day"), refill_at = inv.in.opt<std::int64_t>("refillAt"),
         engine = till->sync](TillStore& t) {
          return from_result(sync::take_number(t, engine, day, refill_at), optional_integer);
        });
  });
  wire_window_side(table, "outbox_apply", sync::texts::kNativeSends, [](Invocation& inv) {
    return [sent = inv.in.take<std::vector<std::string>>("sent"),
            response = inv.in.take<json::Json>("response")](TillStore& t) {
      return from_result(store::apply_outbox_response(t, sent, response),
                         [](const store::SyncApplied& a) {
                           return raw_json(store::apply_result_to_json_text(a));
                         });
    };
  });
  wire_window_side(table, "outbox_claim", sync::texts::kNativeSends, [](Invocation& inv) {
    return [limit = inv.in.get<std::int64_t>("limit")](TillStore& t) {
      return from_result(store::claim_outbox_ops(t, limit), [](const std::vector<json::Json>& r) {
        return raw_json(store::outbox_rows_to_json_text(r));
      });
    };
  });
  wire_store(table, "outbox_counts", [](Invocation&) {
    return [](TillStore& t) {
      return from_result(store::count_outbox(t.db()), [](const store::OutboxCounts& c) {
        return raw_json(store::outbox_counts_to_json_text(c));
      });
    };
  });
  wire_kicking(table, "outbox_dismiss", false, [](Invocation& inv) {
    return [seq = inv.in.get<std::int64_t>("seq")](TillStore& t) {
      return from_status(store::dismiss_outbox_op(t, seq));
    };
  });
  wire_kicking(table, "outbox_enqueue", true, [](Invocation& inv) {
    return
        [op = inv.in.take<json::Json>("op"),
         print = inv.in.opt<std::vector<json::Json>>("print").value_or(std::vector<json::Json>{}),
         base = inv.in.opt<json::Json>("base")](TillStore& t) {
          // The entries are read before enqueue_op runs, so one bad entry fails the call with
          // neither the op nor its prints enqueued.
          auto entries = print_entries(print);
          if (!entries) return answer_failure(entries.error());
          return from_result(store::enqueue_op(t, op, *entries, base),
                             [](const store::EnqueueResult& r) {
                               return raw_json(store::enqueue_result_to_json_text(r));
                             });
        };
  });
  wire_store(table, "outbox_issues", [](Invocation& inv) {
    return [ids = inv.in.take<std::vector<std::string>>("opIds")](TillStore& t) {
      return from_result(store::load_sync_issues(t.db(), ids),
                         [](const std::vector<store::SyncIssue>& issues) {
                           return raw_json(store::sync_issues_to_json_text(issues));
                         });
    };
  });
  wire_store(table, "outbox_list", [](Invocation& inv) {
    return [tab = inv.in.take<std::string>("tab"),
            limit =
                inv.in.opt<std::int64_t>("limit").value_or(kDefaultOutboxListLimit)](TillStore& t) {
      // Without a limit the store is asked for 200 rows; a limit that is given is passed on
      // unchanged.
      return from_result(store::list_outbox_tab(t.db(), tab, limit),
                         [](const std::vector<json::Json>& r) {
                           return raw_json(store::outbox_rows_to_json_text(r));
                         });
    };
  });
  wire_store(table, "outbox_of_shift", [](Invocation& inv) {
    return [id = inv.in.take<std::string>("shiftId")](TillStore& t) {
      return from_result(store::list_shift_outbox(t.db(), id),
                         [](const std::vector<json::Json>& r) {
                           return raw_json(store::outbox_rows_to_json_text(r));
                         });
    };
  });
  wire_store(table, "outbox_purge", [](Invocation&) {
    return [](TillStore& t) { return from_status(store::purge_outbox(t)); };
  });
  wire_window_side(table, "outbox_release", sync::texts::kNativeSends, [](Invocation& inv) {
    return [seqs = inv.in.take<std::vector<std::int64_t>>("seqs"),
            error = inv.in.opt<std::string>("error")](TillStore& t) {
      return from_status(store::release_outbox_ops(t, seqs, error));
    };
  });
  wire_window_side(table, "outbox_reset_sending", sync::texts::kNativeSends, [](Invocation&) {
    return [](TillStore& t) { return from_status(store::reset_sending_ops(t)); };
  });
  wire_kicking(table, "outbox_retry", true, [](Invocation& inv) {
    return [seqs = inv.in.take<std::vector<std::int64_t>>("seqs")](TillStore& t) {
      return from_status(store::retry_outbox_ops(t, seqs));
    };
  });
  wire_store(table, "outbox_unsent_orders", [](Invocation& inv) {
    return [id = inv.in.take<std::string>("locationId")](TillStore& t) {
      // The store already returns JSON text, so raw_json itself serves as the writer.
      return from_result(store::load_unsent_orders(t.db(), id), raw_json);
    };
  });
  wire_store(table, "outbox_view", [](Invocation& inv) {
    return [id = inv.in.take<std::string>("orderId")](TillStore& t) {
      // An order with no view answers null. Unlike the rows that use raw_json, the value is a Json
      // that answer_json has to write out.
      return from_result(store::load_order_view(t.db(), id), [](std::optional<json::Json> v) {
        return v ? answer_json(*v) : answer_null();
      });
    };
  });
  wire_store(table, "table_drafts_load", [](Invocation&) {
    return [](TillStore& t) {
      // The drafts come as a std::map, so the writer gets them sorted by key; having no drafts is
      // an empty map and not a failure.
      return from_result(store::load_table_drafts(t.db()),
                         [](const std::map<std::string, std::string>& d) {
                           return raw_json(store::table_drafts_to_json_text(d));
                         });
    };
  });
  wire_store(table, "table_drafts_put", [](Invocation& inv) {
    return [id = inv.in.take<std::string>("tableId"), lines = inv.in.take<std::string>("lines")](
               TillStore& t) { return from_status(store::save_table_draft(t, id, lines)); };
  });
}

}  // namespace till::app

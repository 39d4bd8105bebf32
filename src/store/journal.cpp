/*
 * Turns print journal entries from JSON into a struct and from the struct into an SQL row, then
 * writes or looks up that row. The upsert builder runs nothing itself, so a caller can add its
 * statement to a batch of its own. The direct write takes the till's write lock first; the lookup
 * goes straight to the database handle.
 */
#include "store/journal.h"

#include <fmt/format.h>

namespace till::store {

using json::Json;

namespace {

// These positions match the numeric indexes used in print_entry_from_json and the element order of
// the array form, so a reordering here must be carried through there.
constexpr const char* kFields[] = {"key", "orderId", "printedAt", "printers", "ok"};

std::string wrong_type(const char* field, const Json& v, const char* expected) {
  return fmt::format("{}: {} вместо {}", field, json::write_canonical(v), expected);
}

}  // namespace

Result<PrintEntry> print_entry_from_json(const Json& v) {
  const Json* fields[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  if (v.is_object()) {
    for (int i = 0; i < 5; ++i) fields[i] = json::find_key(v, kFields[i]);
  } else if (v.is_array()) {
    // A short array leaves its tail null, so ["k","A"] fails on printedAt; elements past the fifth
    // are ignored.
    for (std::size_t i = 0; i < 5 && i < v.size(); ++i) fields[i] = &v[i];
  } else {
    return fail(fmt::format("запись журнала печати: {}", json::write_canonical(v)));
  }
  PrintEntry e;
  if (!fields[0]) return fail(std::string("нет поля key"));
  if (!fields[0]->is_string()) return fail(wrong_type("key", *fields[0], "строки"));
  e.key = fields[0]->get<std::string>();
  // Absent and null both leave order_id empty; the other four fields are required.
  if (fields[1] && !fields[1]->is_null()) {
    if (!fields[1]->is_string()) return fail(wrong_type("orderId", *fields[1], "строки"));
    e.order_id = fields[1]->get<std::string>();
  }
  if (!fields[2]) return fail(std::string("нет поля printedAt"));
  auto at = json::whole_number(*fields[2]);
  if (!at) return fail(wrong_type("printedAt", *fields[2], "целого числа"));
  e.printed_at = *at;
  if (!fields[3]) return fail(std::string("нет поля printers"));
  if (!fields[3]->is_array()) return fail(wrong_type("printers", *fields[3], "списка"));
  for (const auto& p : *fields[3]) {
    if (!p.is_string()) return fail(wrong_type("printers", p, "строки"));
    e.printers.push_back(p.get<std::string>());
  }
  if (!fields[4]) return fail(std::string("нет поля ok"));
  if (!fields[4]->is_boolean()) return fail(wrong_type("ok", *fields[4], "true или false"));
  e.ok = fields[4]->get<bool>();
  return e;
}

localdb::SqlStatement print_journal_statement(const PrintEntry& entry) {
  Json printers = Json::array();
  for (const auto& p : entry.printers) printers.push_back(p);
  // The printers go into one column as JSON text, such as ["p1","p2"], and ok as 1 or 0, which is
  // what is_journal_printed compares with.
  return {"INSERT INTO print_journal (key, order_id, printed_at, printers, ok) VALUES (?, ?, ?, ?, "
          "?)\n  ON CONFLICT (key) DO UPDATE SET printed_at = excluded.printed_at, printers = "
          "excluded.printers, ok = excluded.ok",
          {Json(entry.key), entry.order_id ? Json(*entry.order_id) : Json(),
           Json(entry.printed_at), Json(json::write_canonical(printers)), Json(entry.ok ? 1 : 0)}};
}

Status put_print_journal_entry(TillStore& till, const PrintEntry& entry) {
  auto lock = till.write_lock.lock();
  if (!lock) return fail(std::move(lock).error());
  auto done = localdb::run_statements(till.db(), {print_journal_statement(entry)});
  if (!done) return fail(std::move(done).error());
  return {};
}

// A missing row and a row with ok = 0 both give false; an error means that the query itself
// failed.
Result<bool> is_journal_printed(localdb::SharedDb& db, const std::string& key) {
  auto rows = localdb::query_rows(db, "SELECT 1 AS x FROM print_journal WHERE key = ? AND ok = 1",
                                  {Json(key)});
  if (!rows) return fail(std::move(rows).error());
  return !rows->empty();
}

}  // namespace till::store

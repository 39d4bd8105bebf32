/*
 * Turns JSON into a PrintEntry and reads or writes print_journal through cached statements. Both
 * database functions take the connection's lock before preparing. The guard is declared before the
 * Resetter, so the statement is reset while the lock is still held. A key counts as printed while
 * its row has ok = 1.
 */
#include "print_queue/journal_store.h"

#include <limits>

namespace till {

using json::Json;

Result<PrintEntry> print_entry_from_json(const Json& v) {
  // These indexes are shared by kRequired and the switch in read, so change the three together.
  static constexpr std::string_view kFields[] = {"key", "orderId", "printedAt", "printers", "ok"};
  static constexpr bool kRequired[] = {true, false, true, true, true};
  PrintEntry e;
  // Both JSON forms store their values through this reader, so they get the same type checks.
  auto read = [&](std::size_t i, const Json& f) -> Status {
    switch (i) {
      case 0:
        if (!f.is_string()) return fail(json::invalid_type(f, "a string"));
        e.key = f.get<std::string>();
        return {};
      case 1:
        // A null orderId leaves order_id empty, the same as an absent one.
        if (f.is_null()) return {};
        if (!f.is_string()) return fail(json::invalid_type(f, "a string"));
        e.order_id = f.get<std::string>();
        return {};
      case 2: {
        if (!f.is_number_integer()) return fail(json::invalid_type(f, "i64"));
        auto n = json::whole_number(f);
        if (!n) return fail(json::invalid_value(f, "i64"));
        e.printed_at = *n;
        return {};
      }
      case 3:
        if (!f.is_array()) return fail(json::invalid_type(f, "a sequence"));
        for (const auto& p : f) {
          if (!p.is_string()) return fail(json::invalid_type(p, "a string"));
          e.printers.push_back(p.get<std::string>());
        }
        return {};
      default:
        if (!f.is_boolean()) return fail(json::invalid_type(f, "a boolean"));
        e.ok = f.get<bool>();
        return {};
    }
  };
  if (v.is_array()) {
    for (std::size_t i = 0; i < v.size() && i < 5; ++i) {
      if (auto s = read(i, v[i]); !s) return fail(std::move(s).error());
    }
    // Fails at the first missing required position. Four values fail at index 4, and one value
    // passes index 1 but fails at index 2.
    for (std::size_t i = v.size(); i < 5; ++i) {
      if (kRequired[i])
        return fail(json::invalid_length(v.size(), "struct PrintEntry with 5 elements"));
    }
    // Checked after the first five values, so a wrong type among them is reported first.
    if (v.size() > 5) return fail(json::invalid_length(v.size(), "fewer elements in array"));
    return e;
  }
  if (!v.is_object()) return fail(json::invalid_type(v, "struct PrintEntry"));
  bool seen[5] = {};
  // Keys that match no field are ignored.
  for (auto it = v.begin(); it != v.end(); ++it) {
    for (std::size_t i = 0; i < 5; ++i) {
      if (kFields[i] == it.key()) {
        seen[i] = true;
        if (auto s = read(i, it.value()); !s) return fail(std::move(s).error());
      }
    }
  }
  // Reports the first gap in kFields order: an empty object names key.
  for (std::size_t i = 0; i < 5; ++i) {
    if (kRequired[i] && !seen[i]) return fail(json::missing_field(kFields[i]));
  }
  return e;
}

namespace {

// Resets the cached statement on each way out, so it does not stay mid-query and hold a read open.
struct Resetter {
  sqlite3_stmt* st;
  ~Resetter() { sqlite3_reset(st); }
};

// SQLITE_TRANSIENT makes SQLite copy the bytes, so v may go away before the step.
void bind_text(sqlite3_stmt* st, int i, std::string_view v) {
  sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

}  // namespace

Result<bool> is_journal_printed(PrintDb& db, std::string_view key) {
  auto guard = db.mu.lock();
  if (!guard) return fail(std::move(guard).error());
  auto st = db.conn->prepare_cached("SELECT 1 AS x FROM print_journal WHERE key = ? AND ok = 1");
  if (!st) return fail(std::move(st).error());
  Resetter r{*st};
  bind_text(*st, 1, key);
  int rc = sqlite3_step(*st);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(db.conn->last_error());
}

Status put_print_journal_entry(PrintDb& db, const PrintEntry& e) {
  auto guard = db.mu.lock();
  if (!guard) return fail(std::move(guard).error());
  // order_id is absent from the update list, so a second put keeps the stored one.
  auto st = db.conn->prepare_cached(
      "INSERT INTO print_journal (key, order_id, printed_at, printers, ok) VALUES (?, ?, ?, ?, "
      "?)\nON CONFLICT (key) DO UPDATE SET printed_at = excluded.printed_at, printers = "
      "excluded.printers, ok = excluded.ok");
  if (!st) return fail(std::move(st).error());
  Resetter r{*st};
  bind_text(*st, 1, e.key);
  if (e.order_id) {
    bind_text(*st, 2, *e.order_id);
  } else {
    sqlite3_bind_null(*st, 2);
  }
  sqlite3_bind_int64(*st, 3, e.printed_at);
  // Builds a JSON array by hand: two printers p1 and p2 give ["p1","p2"], none gives [].
  std::string printers = "[";
  for (std::size_t i = 0; i < e.printers.size(); ++i) {
    if (i) printers.push_back(',');
    printers += json::quote(e.printers[i]);
  }
  printers.push_back(']');
  bind_text(*st, 4, printers);
  sqlite3_bind_int(*st, 5, e.ok ? 1 : 0);
  if (sqlite3_step(*st) != SQLITE_DONE) return fail(db.conn->last_error());
  return {};
}

}  // namespace till

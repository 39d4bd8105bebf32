/*
 * Parses a fixed table of short texts into command rows when a CommandTable is constructed, then
 * serves rows, bodies and type readers by name. Each row's text is split into state keys and
 * arguments, and the parsed row is stored in rows_ with its position in index_; the describe
 * functions turn parsed inputs back into the same notation. Bodies and readers are kept in maps
 * beside the rows, and wiring a body needs its row to exist already. A malformed or repeated row
 * throws from the constructor, so such a table cannot be built. The lookups on Inputs and RawCall
 * are plain scans in stored order.
 */
#include "app/command_table.h"

#include <fmt/format.h>

#include <stdexcept>

#include "app/texts.h"

namespace till::app {

namespace {

// Holds pointers to string literals, so the whole table can be constexpr and nothing is allocated
// until parse_row copies the texts into a CommandRow.
struct RowText {
  const char* name;
  const char* states;     // "app, state" or "—"
  const char* arguments;  // "key: type; key: type" or "—"
  Runs runs;
};

// The command table: names, state inputs and arguments in gathering order, and placement.
// Argument types: text, integer, count, port, byte, boolean, pairs, JSON, JSON text, entries,
// record <Type>, choice <Type>, channel of <Type>, [T] for a list, a trailing "?" for optional;
// "the call" is the raw call.
constexpr RowText kRows[] = {
    {"app_quit", "app, state", "—", Runs::Window},
    {"attendance_code", "app, db", "step: count", Runs::TaskPool},
    {"attendance_secret_clear", "app, db", "—", Runs::TaskPool},
    {"attendance_secret_info", "app, db", "—", Runs::TaskPool},
    {"boot_snapshot", "app, net, bootState", "—", Runs::TaskPool},
    {"config_get", "app", "—", Runs::TaskPool},
    {"config_set", "app", "config: record AppConfig", Runs::TaskPool},
    {"device_forget", "app, net, db", "—", Runs::TaskPool},
    {"device_pair", "app, net, db", "server: text; code: text", Runs::TaskPool},
    {"device_status", "net", "—", Runs::Task},
    {"file_save", "—", "what: text; content: text", Runs::Window},
    {"folder_open", "—", "place: choice Place", Runs::Window},
    {"heartbeat_extras", "printing", "extras: record Extras; sendNow: boolean?", Runs::Task},
    {"journal_printed", "till", "key: text", Runs::TaskPool},
    {"journal_put", "till", "entry: record PrintEntry", Runs::TaskPool},
    {"ldb_counter_next", "till", "day: text; max: integer", Runs::TaskPool},
    {"ldb_meta_get", "till", "key: text", Runs::TaskPool},
    {"ldb_meta_set", "till", "entries: entries", Runs::TaskPool},
    {"ldb_order_get", "till", "orderId: text", Runs::TaskPool},
    {"ldb_order_put", "till", "order: JSON; at: integer", Runs::TaskPool},
    {"ldb_order_stream_put", "till", "order: JSON; cursor: text; at: integer", Runs::TaskPool},
    {"ldb_orders_get", "till", "locationId: text", Runs::TaskPool},
    {"ldb_orders_put", "till", "locationId: text; orders: [JSON]; at: integer; askedAt: integer?",
     Runs::TaskPool},
    {"ldb_ref_get", "till", "kind: text", Runs::TaskPool},
    {"ldb_ref_put", "app, till", "kind: text; payload: JSON text; at: integer", Runs::TaskPool},
    {"lite_state", "app, till", "mode: text?", Runs::TaskPool},
    {"log_save", "—", "—", Runs::Window},
    {"log_write", "—", "level: text; source: text; message: text", Runs::Window},
    {"net_request", "app, net, db", "request: record WindowRequest", Runs::Task},
    {"net_stream_close", "streams", "id: count", Runs::Window},
    {"net_stream_open", "net, streams",
     "path: text; headers: pairs; onEvent: channel of StreamEvent", Runs::Task},
    {"numbers_refill", "till", "day: text", Runs::TaskPool},
    {"numbers_take", "till", "day: text; refillAt: integer?", Runs::TaskPool},
    {"op_submit", "till, keys", "submit: record Submit; print: [record PrintEntry]?; base: JSON?",
     Runs::TaskPool},
    {"outbox_apply", "till", "sent: [text]; response: JSON", Runs::TaskPool},
    {"outbox_claim", "till", "limit: integer", Runs::TaskPool},
    {"outbox_counts", "till", "—", Runs::TaskPool},
    {"outbox_dismiss", "till", "seq: integer", Runs::TaskPool},
    {"outbox_enqueue", "till", "op: JSON; print: [record PrintEntry]?; base: JSON?",
     Runs::TaskPool},
    {"outbox_issues", "till", "opIds: [text]", Runs::TaskPool},
    {"outbox_list", "till", "tab: text; limit: integer?", Runs::TaskPool},
    {"outbox_of_shift", "till", "shiftId: text", Runs::TaskPool},
    {"outbox_purge", "till", "—", Runs::TaskPool},
    {"outbox_release", "till", "seqs: [integer]; error: text?", Runs::TaskPool},
    {"outbox_reset_sending", "till", "—", Runs::TaskPool},
    {"outbox_retry", "till", "seqs: [integer]", Runs::TaskPool},
    {"outbox_unsent_orders", "till", "locationId: text", Runs::TaskPool},
    {"outbox_view", "till", "orderId: text", Runs::TaskPool},
    {"pass_apply_roster", "db", "roster: [record RosterEntry]", Runs::TaskPool},
    {"pass_clear", "db", "—", Runs::TaskPool},
    {"pass_forget", "db", "membershipId: text", Runs::TaskPool},
    {"pass_list", "db", "—", Runs::TaskPool},
    {"pass_open", "app, db", "membershipId: text; pin: text; deviceId: text", Runs::TaskPool},
    {"pass_release", "keys", "handle: text", Runs::Window},
    {"pass_seal", "app, db", "input: record SealInput; pin: text; handle: text", Runs::TaskPool},
    {"pass_sign", "keys", "handle: text; message: text", Runs::Window},
    {"photo_keys", "photos", "—", Runs::TaskPool},
    {"photo_put", "photos", "the call", Runs::TaskPool},
    {"photo_want", "photos", "urls: [text]", Runs::Window},
    {"print_document", "app", "printerId: text; lines: [text]; documentKind: choice DocumentKind",
     Runs::TaskPool},
    {"print_guest_local", "printing", "document: record GuestDocument", Runs::TaskPool},
    {"print_kitchen_local", "printing", "ticket: record RenderedTicket", Runs::TaskPool},
    {"print_loop_wake", "printing", "—", Runs::Window},
    {"print_render_answer", "printing", "id: text; variants: [record Variant]", Runs::Window},
    {"print_render_listening", "printing", "listening: boolean", Runs::Window},
    {"print_reprint", "printing", "id: text", Runs::TaskPool},
    {"print_status", "printing", "—", Runs::Window},
    {"print_test", "—", "printer: record PrinterConfig; stations: [text]?", Runs::TaskPool},
    {"printer_health", "—", "printer: record PrinterConfig", Runs::TaskPool},
    {"stub_clear", "state", "—", Runs::Window},
    {"stub_receipts", "state", "—", Runs::Window},
    {"stub_start", "app, state",
     "port: port; cp866Table: byte?; cp1251Table: byte?; mode: choice StubMode?", Runs::Window},
    {"stub_status", "state", "—", Runs::Window},
    {"stub_stop", "state", "—", Runs::Window},
    {"sync_session", "till", "token: text?", Runs::Window},
    {"sync_state", "till", "—", Runs::Window},
    {"sync_wake", "till", "—", Runs::Window},
    {"system_info", "—", "—", Runs::Window},
    {"system_printers", "—", "—", Runs::TaskPool},
    {"table_drafts_load", "till", "—", Runs::TaskPool},
    {"table_drafts_put", "till", "tableId: text; lines: JSON text", Runs::TaskPool},
    {"window_fullscreen_default", "—", "—", Runs::Window},
    {"window_minimize", "app", "—", Runs::Window},
    {"window_show", "app, state", "—", Runs::Window},
    {"zone_rules", "—", "zone: text?", Runs::Window},
};

// Cuts s at each separator: "app, net, db" with ", " is cut at 3 and 8 and gives "app", "net" and
// "db". An empty s still gives one empty piece. The separator must not be empty, because pos would
// then stop advancing and the loop would not end.
std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    std::size_t next = s.find(sep, pos);
    // The last piece has no separator after it, so npos is passed as the length and substr takes
    // the rest.
    out.emplace_back(s.substr(pos, next == std::string_view::npos ? s.npos : next - pos));
    if (next == std::string_view::npos) break;
    pos = next + sep.size();
  }
  return out;
}

// Has to be asked before split, which would otherwise hand back the dash as if it were a key.
bool none(std::string_view s) { return s == "—"; }

// A logic_error, because the rows are fixed in the source and a bad one is a programming mistake,
// not bad input at run time.
[[noreturn]] void bad_row(std::string_view name, std::string_view why) {
  throw std::logic_error(fmt::format("command table row {}: {}", name, why));
}

// Takes the type apart from the outside in: first the trailing "?", then the brackets, then the
// name. "print: [record PrintEntry]?" becomes key "print", optional, list, type Record with
// type_name "PrintEntry". A "?" inside the brackets is left in the name, matches no type and ends
// in bad_row.
CommandInput parse_argument(std::string_view row, std::string_view text) {
  CommandInput in;
  // Tested before the colon search because this form has no "key: type" shape and would be refused
  // there. The key "call" is the one Inputs::call() asks for.
  if (text == "the call") {
    in.source = CommandInput::Source::RawCall;
    in.key = "call";
    return in;
  }
  auto colon = text.find(": ");
  if (colon == text.npos) bad_row(row, text);
  in.key = std::string(text.substr(0, colon));
  std::string_view type = text.substr(colon + 2);
  if (!type.empty() && type.back() == '?') {
    in.optional = true;
    type.remove_suffix(1);
  }
  if (type.size() >= 2 && type.front() == '[' && type.back() == ']') {
    in.list = true;
    type = type.substr(1, type.size() - 2);
  }
  // Matches a prefix and, as a side effect, stores what follows it as the type name. A prefix with
  // nothing after it gives false, so a bare "record " falls through to bad_row.
  auto named = [&](std::string_view prefix) {
    if (type.substr(0, prefix.size()) != prefix) return false;
    in.type_name = std::string(type.substr(prefix.size()));
    return !in.type_name.empty();
  };
  // Plain types are compared whole, so "JSON" and "JSON text" cannot be confused whatever the
  // order of the tests.
  if (type == "text") {
    in.type = ValueType::Text;
  } else if (type == "integer") {
    in.type = ValueType::Integer;
  } else if (type == "count") {
    in.type = ValueType::Count;
  } else if (type == "port") {
    in.type = ValueType::Port;
  } else if (type == "byte") {
    in.type = ValueType::Byte;
  } else if (type == "boolean") {
    in.type = ValueType::Boolean;
  } else if (type == "pairs") {
    in.type = ValueType::Pairs;
  } else if (type == "JSON") {
    in.type = ValueType::Json;
  } else if (type == "JSON text") {
    in.type = ValueType::JsonText;
  } else if (type == "entries") {
    in.type = ValueType::Entries;
  } else if (named("record ")) {
    in.type = ValueType::Record;
  } else if (named("choice ")) {
    in.type = ValueType::Choice;
  } else if (named("channel of ")) {
    in.type = ValueType::Channel;
  } else {
    bad_row(row, text);
  }
  return in;
}

// Appends states before arguments, which is the gathering order CommandRow promises. The
// outbox_claim row, "till" and "limit: integer", becomes two inputs: the state "till", then the
// required Integer value "limit".
CommandRow parse_row(const RowText& r) {
  CommandRow cmd;
  cmd.name = r.name;
  cmd.runs = r.runs;
  if (!none(r.states)) {
    for (auto& key : split(r.states, ", ")) {
      CommandInput in;
      // Only the exact key "app" means the application handle; every other key in this column is a
      // managed state to be found by that key.
      in.source = key == "app" ? CommandInput::Source::App : CommandInput::Source::State;
      in.key = key;
      cmd.inputs.push_back(std::move(in));
    }
  }
  if (!none(r.arguments)) {
    for (auto& arg : split(r.arguments, "; ")) cmd.inputs.push_back(parse_argument(r.name, arg));
  }
  return cmd;
}

// The reverse of the type half of parse_argument. The switch has no default, so a ValueType added
// without a case here would leave the text empty.
std::string type_text(const CommandInput& in) {
  std::string t;
  switch (in.type) {
    case ValueType::Text:
      t = "text";
      break;
    case ValueType::Integer:
      t = "integer";
      break;
    case ValueType::Count:
      t = "count";
      break;
    case ValueType::Port:
      t = "port";
      break;
    case ValueType::Byte:
      t = "byte";
      break;
    case ValueType::Boolean:
      t = "boolean";
      break;
    case ValueType::Pairs:
      t = "pairs";
      break;
    case ValueType::Json:
      t = "JSON";
      break;
    case ValueType::JsonText:
      t = "JSON text";
      break;
    case ValueType::Entries:
      t = "entries";
      break;
    case ValueType::Record:
      t = "record " + in.type_name;
      break;
    case ValueType::Choice:
      t = "choice " + in.type_name;
      break;
    case ValueType::Channel:
      t = "channel of " + in.type_name;
      break;
  }
  // Brackets go on before the question mark, the mirror of the order in which parse_argument takes
  // them off; swapped, an optional list would read "[text?]", which the parser refuses.
  if (in.list) t = "[" + t + "]";
  if (in.optional) t += "?";
  return t;
}

// serde-style list of expected names: `a`, `a` or `b`, one of `a`, `b`, `c`.
std::string expected_names(const std::vector<std::string>& names) {
  // Reached when a choice type was registered with an empty list, in which case every value is
  // refused.
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

}  // namespace

// Picks the App and State inputs out of the mixed list, while describe_arguments takes the rest.
// For attendance_code this gives "app, db" and the other gives "step: count".
std::string describe_states(const CommandRow& cmd) {
  std::string out;
  for (const auto& in : cmd.inputs) {
    if (in.source != CommandInput::Source::App && in.source != CommandInput::Source::State)
      continue;
    if (!out.empty()) out += ", ";
    out += in.key;
  }
  return out.empty() ? "—" : out;
}

std::string describe_arguments(const CommandRow& cmd) {
  std::string out;
  for (const auto& in : cmd.inputs) {
    if (in.source == CommandInput::Source::App || in.source == CommandInput::Source::State)
      continue;
    if (!out.empty()) out += "; ";
    // A raw call is written without key or type, since its key "call" is added by the parser and
    // does not appear in the table text.
    if (in.source == CommandInput::Source::RawCall) {
      out += "the call";
    } else {
      out += in.key + ": " + type_text(in);
    }
  }
  return out.empty() ? "—" : out;
}

// Folds only A to Z, independent of the locale; other bytes must match exactly.
std::optional<std::string> RawCall::header(std::string_view name) const {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& [n, v] : headers) {
    // Equal lengths are required first, which keeps name[i] in range in the loop below.
    if (n.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < n.size() && same; ++i) same = lower(n[i]) == lower(name[i]);
    if (same) return v;
  }
  return std::nullopt;
}

// Looks at the key alone, so an input stored with an empty std::any still counts as present; opt()
// is what tells an empty value apart.
bool Inputs::has(std::string_view key) const {
  for (const auto& [k, v] : values_)
    if (k == key) return true;
  return false;
}

// Returns a reference into values_, which a later put() may invalidate by growing the vector.
// put() does not check for duplicates, so the first entry stored under a key is the one found.
const std::any& Inputs::find(std::string_view key) const {
  for (const auto& [k, v] : values_)
    if (k == key) return v;
  throw std::out_of_range(fmt::format("no input {}", key));
}

// Serves take(), which moves the value out but leaves the entry in place: a second take() of the
// same key does not throw here, it gets the moved-from value.
std::any& Inputs::find_mut(std::string_view key) {
  for (auto& [k, v] : values_)
    if (k == key) return v;
  throw std::out_of_range(fmt::format("no input {}", key));
}

// The index holds positions, not pointers, because rows_ may reallocate while it grows. Once
// construction ends no method here adds rows, so pointers handed out by find() hold for the life
// of the table.
CommandTable::CommandTable() {
  for (const auto& r : kRows) {
    auto cmd = parse_row(r);
    // Without this check emplace would keep the first position, and the second row would sit in
    // rows_ unreachable by name.
    if (index_.count(cmd.name)) bad_row(cmd.name, "twice");
    // Must come before the push_back: rows_.size() is still the position the row is about to take,
    // and cmd.name has not yet been moved away.
    index_.emplace(cmd.name, rows_.size());
    rows_.push_back(std::move(cmd));
  }
}

const CommandRow* CommandTable::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &rows_[it->second];
}

// Also refuses an empty function, so a body found later can be called. All checks come before the
// emplace, and the first body wired for a name stays.
bool CommandTable::wire(std::string_view name, Body body) {
  if (!body || !find(name) || bodies_.count(name)) return false;
  bodies_.emplace(std::string(name), std::move(body));
  return true;
}

// The pointer stays valid while further bodies are wired, as std::map does not move its elements.
// A null result does not say whether the name is unknown or merely unwired; find() does.
const Body* CommandTable::body(std::string_view name) const {
  auto it = bodies_.find(name);
  return it == bodies_.end() ? nullptr : &it->second;
}

// Registering a type again replaces its earlier list, unlike wire(), which keeps the first. The
// name is not compared with the types used in the rows.
void CommandTable::choice_type(std::string name, std::vector<std::string> values) {
  choices_[std::move(name)] = std::move(values);
}

// Checks the JSON kind before calling a reader, so readers are handed objects or arrays only, and
// a type without a reader gets the same check.
Result<std::any> CommandTable::read_record(const std::string& type, const json::Json& v,
                                           bool list) const {
  auto it = records_.find(type);
  if (list) {
    if (!v.is_array()) return fail(json::invalid_type(v, "a sequence"));
    // All elements are checked before the first is read, so a number at the end of the list is
    // reported ahead of a bad field in the first element. An empty array passes and gives an empty
    // list.
    for (const auto& el : v) {
      if (!el.is_object() && !el.is_array()) return fail(json::invalid_type(el, "struct " + type));
    }
    if (it != records_.end()) return it->second.list(v);
    // Without a reader the elements are copied into a vector, so a body still finds a std::vector,
    // here of json::Json.
    return std::any(std::vector<json::Json>(v.begin(), v.end()));
  }
  if (!v.is_object() && !v.is_array()) return fail(json::invalid_type(v, "struct " + type));
  if (it != records_.end()) return it->second.one(v);
  return std::any(v);
}

// Accepts "a" or {"a": 1} for the choice a. In the object form only the key counts and the
// member's value is ignored; an empty object or one with several members fails.
Result<std::string> CommandTable::read_choice(const std::string& type, const json::Json& v) const {
  std::string named;
  if (v.is_string()) {
    named = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1) {
    named = v.begin().key();
  } else if (v.is_object()) {
    return fail(json::invalid_value(v, "map with a single key"));
  } else {
    return fail(json::invalid_type(v, "enum " + type));
  }
  // Names are checked only for a registered type. With the values a and b, the input "c" fails
  // with "unknown variant `c`, expected `a` or `b`"; for an unregistered type "c" is returned as
  // it is.
  auto it = choices_.find(type);
  if (it != choices_.end()) {
    bool known = false;
    for (const auto& name : it->second) known = known || name == named;
    if (!known)
      return fail(
          fmt::format("unknown variant `{}`, expected {}", named, expected_names(it->second)));
  }
  return named;
}

}  // namespace till::app

/*
 * Pins what the page sees of the command bridge: the table's names, inputs and placements, and the
 * exact JSON text of answers. The dispatching tests build a Harness, wire bodies into table rows,
 * register the states those rows name, then send a call and compare the answer. The fixture wires
 * an echo body that turns gathered inputs back into JSON, so one string shows both what was
 * accepted and how it was read. Wiring and registration come before the call, and a row takes one
 * body only, so a test with its own body starts from a fresh Harness.
 */
#include "app/dispatcher.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "app/blocking.h"
#include "app/command_table.h"
#include "app/test_support.h"
#include "json/json.h"

namespace till::app {
namespace {

using json::Json;
using json::OrderedJson;
using testing::Harness;

// One expected row, held as the texts that describe_arguments, describe_states and runs_text
// produce. The comparison is on whole strings, so the order of inputs and states counts as much as
// their names. A dash is the text for a row that has none.
struct TableRow {
  const char* name;
  // Inputs read "key: type", joined by "; ". Square brackets mark a list and a trailing "?" an
  // input that may be absent or null, so "print: [record PrintEntry]?" is an optional list of
  // records. "the call" marks a body that reads the raw call instead of named inputs.
  const char* arguments;
  const char* states;
  const char* runs;
};

// The command table as the page knows it: name, arguments, states, placement.
const TableRow kExpectedRows[] = {
    {"app_quit", "—", "app, state", "window"},
    {"attendance_code", "step: count", "app, db", "task+pool"},
    {"attendance_secret_clear", "—", "app, db", "task+pool"},
    {"attendance_secret_info", "—", "app, db", "task+pool"},
    {"boot_snapshot", "—", "app, net, bootState", "task+pool"},
    {"config_get", "—", "app", "task+pool"},
    {"config_set", "config: record AppConfig", "app", "task+pool"},
    {"device_forget", "—", "app, net, db", "task+pool"},
    {"device_pair", "server: text; code: text", "app, net, db", "task+pool"},
    {"device_status", "—", "net", "task"},
    {"file_save", "what: text; content: text", "—", "window"},
    {"folder_open", "place: choice Place", "—", "window"},
    {"heartbeat_extras", "extras: record Extras; sendNow: boolean?", "printing", "task"},
    {"journal_printed", "key: text", "till", "task+pool"},
    {"journal_put", "entry: record PrintEntry", "till", "task+pool"},
    {"ldb_counter_next", "day: text; max: integer", "till", "task+pool"},
    {"ldb_meta_get", "key: text", "till", "task+pool"},
    {"ldb_meta_set", "entries: entries", "till", "task+pool"},
    {"ldb_order_get", "orderId: text", "till", "task+pool"},
    {"ldb_order_put", "order: JSON; at: integer", "till", "task+pool"},
    {"ldb_order_stream_put", "order: JSON; cursor: text; at: integer", "till", "task+pool"},
    {"ldb_orders_get", "locationId: text", "till", "task+pool"},
    {"ldb_orders_put", "locationId: text; orders: [JSON]; at: integer; askedAt: integer?", "till",
     "task+pool"},
    {"ldb_ref_get", "kind: text", "till", "task+pool"},
    {"ldb_ref_put", "kind: text; payload: JSON text; at: integer", "app, till", "task+pool"},
    {"lite_state", "mode: text?", "app, till", "task+pool"},
    {"log_save", "—", "—", "window"},
    {"log_write", "level: text; source: text; message: text", "—", "window"},
    {"net_request", "request: record WindowRequest", "app, net, db", "task"},
    {"net_stream_close", "id: count", "streams", "window"},
    {"net_stream_open", "path: text; headers: pairs; onEvent: channel of StreamEvent",
     "net, streams", "task"},
    {"numbers_refill", "day: text", "till", "task+pool"},
    {"numbers_take", "day: text; refillAt: integer?", "till", "task+pool"},
    {"op_submit", "submit: record Submit; print: [record PrintEntry]?; base: JSON?", "till, keys",
     "task+pool"},
    {"outbox_apply", "sent: [text]; response: JSON", "till", "task+pool"},
    {"outbox_claim", "limit: integer", "till", "task+pool"},
    {"outbox_counts", "—", "till", "task+pool"},
    {"outbox_dismiss", "seq: integer", "till", "task+pool"},
    {"outbox_enqueue", "op: JSON; print: [record PrintEntry]?; base: JSON?", "till", "task+pool"},
    {"outbox_issues", "opIds: [text]", "till", "task+pool"},
    {"outbox_list", "tab: text; limit: integer?", "till", "task+pool"},
    {"outbox_of_shift", "shiftId: text", "till", "task+pool"},
    {"outbox_purge", "—", "till", "task+pool"},
    {"outbox_release", "seqs: [integer]; error: text?", "till", "task+pool"},
    {"outbox_reset_sending", "—", "till", "task+pool"},
    {"outbox_retry", "seqs: [integer]", "till", "task+pool"},
    {"outbox_unsent_orders", "locationId: text", "till", "task+pool"},
    {"outbox_view", "orderId: text", "till", "task+pool"},
    {"pass_apply_roster", "roster: [record RosterEntry]", "db", "task+pool"},
    {"pass_clear", "—", "db", "task+pool"},
    {"pass_forget", "membershipId: text", "db", "task+pool"},
    {"pass_list", "—", "db", "task+pool"},
    {"pass_open", "membershipId: text; pin: text; deviceId: text", "app, db", "task+pool"},
    {"pass_release", "handle: text", "keys", "window"},
    {"pass_seal", "input: record SealInput; pin: text; handle: text", "app, db", "task+pool"},
    {"pass_sign", "handle: text; message: text", "keys", "window"},
    {"photo_keys", "—", "photos", "task+pool"},
    {"photo_put", "the call", "photos", "task+pool"},
    {"photo_want", "urls: [text]", "photos", "window"},
    {"print_document", "printerId: text; lines: [text]; documentKind: choice DocumentKind", "app",
     "task+pool"},
    {"print_guest_local", "document: record GuestDocument", "printing", "task+pool"},
    {"print_kitchen_local", "ticket: record RenderedTicket", "printing", "task+pool"},
    {"print_loop_wake", "—", "printing", "window"},
    {"print_render_answer", "id: text; variants: [record Variant]", "printing", "window"},
    {"print_render_listening", "listening: boolean", "printing", "window"},
    {"print_reprint", "id: text", "printing", "task+pool"},
    {"print_status", "—", "printing", "window"},
    {"print_test", "printer: record PrinterConfig; stations: [text]?", "—", "task+pool"},
    {"printer_health", "printer: record PrinterConfig", "—", "task+pool"},
    {"stub_clear", "—", "state", "window"},
    {"stub_receipts", "—", "state", "window"},
    {"stub_start", "port: port; cp866Table: byte?; cp1251Table: byte?; mode: choice StubMode?",
     "app, state", "window"},
    {"stub_status", "—", "state", "window"},
    {"stub_stop", "—", "state", "window"},
    {"sync_session", "token: text?", "till", "window"},
    {"sync_state", "—", "till", "window"},
    {"sync_wake", "—", "till", "window"},
    {"system_info", "—", "—", "window"},
    {"system_printers", "—", "—", "task+pool"},
    {"table_drafts_load", "—", "till", "task+pool"},
    {"table_drafts_put", "tableId: text; lines: JSON text", "till", "task+pool"},
    {"window_fullscreen_default", "—", "—", "window"},
    {"window_minimize", "—", "app", "window"},
    {"window_show", "—", "app, state", "window"},
    {"zone_rules", "zone: text?", "—", "window"},
};

// The trailing "?" equals no placement text in kExpectedRows, so an enumerator without a case here
// fails the string comparison instead of passing unnoticed.
const char* runs_text(Runs r) {
  switch (r) {
    case Runs::Window:
      return "window";
    case Runs::Task:
      return "task";
    case Runs::TaskPool:
      return "task+pool";
  }
  return "?";
}

// Works in both directions: each expected name must be found in the table, and the 85 distinct
// expected names must equal the table's 85 rows, which leaves no room for an extra row. A new
// command therefore needs a row in kExpectedRows, both totals raised and one of the placement
// counts raised.
TEST(CommandTable, ListsEveryCommandWithItsInputsInOrderAndItsPlacement) {
  CommandTable table;
  ASSERT_EQ(table.rows().size(), 85u);
  // A set, so a row entered twice in kExpectedRows counts once and the final size check fails.
  std::set<std::string> names;
  for (const auto& row : kExpectedRows) {
    SCOPED_TRACE(row.name);
    const CommandRow* cmd = table.find(row.name);
    // ASSERT rather than EXPECT, because cmd is dereferenced right below; an unknown name ends the
    // test here instead of crashing it.
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(describe_arguments(*cmd), row.arguments);
    EXPECT_EQ(describe_states(*cmd), row.states);
    EXPECT_STREQ(runs_text(cmd->runs), row.runs);
    names.insert(row.name);
    // Both bounds are reached by rows of the table: "app_quit" has 8 characters and
    // "window_fullscreen_default" has 25. A shorter or longer name means widening the bound here.
    EXPECT_GE(cmd->name.size(), 8u);
    EXPECT_LE(cmd->name.size(), 25u);
  }
  // 83 rows of the bridge plus zone_rules, which gives the page the system's zone rules, and
  // print_render_listening, through which the page says it answers render requests.
  EXPECT_EQ(names.size(), 85u);
  int window = 0, task = 0, pool = 0;
  for (const auto& cmd : table.rows()) {
    // A comparison adds 1 or 0, so each row raises exactly one counter as long as these are the
    // three placements. The expected counts 26, 4 and 55 add up to the 85 rows; moving a command
    // to another placement changes two of them.
    window += cmd.runs == Runs::Window;
    task += cmd.runs == Runs::Task;
    pool += cmd.runs == Runs::TaskPool;
  }
  EXPECT_EQ(window, 26);
  EXPECT_EQ(task, 4);
  EXPECT_EQ(pool, 55);
}

// wire() reports by its result whether it took the body: true the first time, false for a row that
// already has one and false for a name outside the table. body() gives null for a row that exists
// but is unwired, which is the case RowWithoutBodyAnswersNotFound sees from the caller's side.
TEST(CommandTable, WiresEachRowOnceAndOnlyRowsThatExist) {
  CommandTable table;
  auto body = [](Invocation& inv) { inv.reply.ok_null(); };
  EXPECT_TRUE(table.wire("system_info", body));
  EXPECT_FALSE(table.wire("system_info", body));
  EXPECT_FALSE(table.wire("no_such_command", body));
  EXPECT_NE(table.body("system_info"), nullptr);
  EXPECT_EQ(table.body("config_get"), nullptr);
}

std::string quoted(const std::string& s) { return json::quote(s); }

// The failure is itself a JSON string, so the text goes through quoted(). For "nothing" the result
// is "Command nothing not found" with the double quotes included. The name is put in as sent, also
// when it is empty or carries spaces.
std::string not_found(const std::string& name) {
  return quoted(fmt::format("Command {} not found", name));
}

// Shared prefix of the input failures. The key comes before the command here, and both stand in
// backticks; the reason is appended unchanged.
std::string invalid(const std::string& key, const std::string& cmd, const std::string& reason) {
  return quoted(fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, reason));
}

// The command and key show up twice, once in the prefix and once in the reason. missing("source",
// "log_write") gives: invalid args `source` for command `log_write`: command log_write missing
// required key source.
std::string missing(const std::string& key, const std::string& cmd) {
  return invalid(key, cmd, fmt::format("command {} missing required key {}", cmd, key));
}

// Writes the gathered inputs of a call as JSON so a test can see what the body was handed.
OrderedJson render_value(const CommandInput& in, const Inputs& inputs) {
  const std::string& k = in.key;
  auto none_or = [&](auto present) -> OrderedJson {
    return present ? OrderedJson(*present) : OrderedJson("<none>");
  };
  // Optional single values are read with opt, which yields nothing for an absent input. Optional
  // lists are left to the list branch below, because their C++ type is a vector and not the
  // element type.
  if (in.optional && !in.list) {
    switch (in.type) {
      case ValueType::Text:
      case ValueType::JsonText:
      case ValueType::Choice:
        return none_or(inputs.opt<std::string>(k));
      case ValueType::Integer:
        return none_or(inputs.opt<std::int64_t>(k));
      case ValueType::Byte:
        return none_or(inputs.opt<std::uint8_t>(k));
      case ValueType::Boolean:
        return none_or(inputs.opt<bool>(k));
      case ValueType::Json: {
        // A JSON value is embedded as its canonical text, not as nested JSON. That is why expected
        // answers carry escaped quotes: a base of {"id":"o"} appears as the string
        // "{\"id\":\"o\"}".
        auto v = inputs.opt<Json>(k);
        return v ? OrderedJson(json::write_canonical(*v)) : OrderedJson("<none>");
      }
      default:
        break;
    }
  }
  if (in.list) {
    OrderedJson arr = OrderedJson::array();
    if (in.type == ValueType::Text) {
      // opt also serves required lists, such as the "sent" input of outbox_apply, so one read
      // covers both forms. Lists of integers and of JSON values use get instead, since the table
      // has no optional list of those types.
      auto v = inputs.opt<std::vector<std::string>>(k);
      if (!v) return "<none>";
      for (auto& s : *v) arr.push_back(s);
    } else if (in.type == ValueType::Integer) {
      for (auto n : inputs.get<std::vector<std::int64_t>>(k)) arr.push_back(n);
    } else if (in.type == ValueType::Json) {
      for (auto& j : inputs.get<std::vector<Json>>(k)) arr.push_back(json::write_canonical(j));
    } else if (in.type == ValueType::Record) {
      // Without a registered record reader a record is handed over as Json, which is the case in
      // the fixture. Once a table has a reader for the type, a body asks for the reader's own type
      // instead, as the record reader test does with Entry, so echo suits only tables without one.
      auto v = inputs.opt<std::vector<Json>>(k);
      if (!v) return "<none>";
      for (auto& j : *v) arr.push_back(json::write_canonical(j));
    }
    return arr;
  }
  switch (in.type) {
    case ValueType::Text:
    case ValueType::JsonText:
    case ValueType::Choice:
      return inputs.get<std::string>(k);
    case ValueType::Integer:
      return inputs.get<std::int64_t>(k);
    case ValueType::Count:
      return inputs.get<std::uint64_t>(k);
    case ValueType::Port:
      return inputs.get<std::uint16_t>(k);
    case ValueType::Json:
      return json::write_canonical(inputs.get<Json>(k));
    case ValueType::Record:
      return json::write_canonical(inputs.get<Json>(k));
    case ValueType::Pairs: {
      OrderedJson arr = OrderedJson::array();
      // Since arr is an array, the braces append one two-element array: the header pair a and 1
      // comes out as ["a","1"].
      for (auto& [a, b] : inputs.get<Pairs>(k)) arr.push_back({a, b});
      return arr;
    }
    case ValueType::Entries: {
      OrderedJson obj = OrderedJson::object();
      // A key whose value is null on the page has no text here and is written back as null. The
      // object keeps insertion order, so the answer shows the order in which Entries itself is
      // held: for b, a and Z that is Z, a, b, as capitals come first in byte order.
      for (auto& [key, v] : inputs.get<Entries>(k)) obj[key] = v ? OrderedJson(*v) : OrderedJson();
      return obj;
    }
    case ValueType::Channel:
      // A channel has no JSON form, so only its presence is shown; that it delivers is checked
      // separately with a wired body that sends.
      return inputs.get<std::shared_ptr<ChannelSender>>(k) ? "channel" : "no channel";
    default:
      return "?";
  }
}

// A body that answers its inputs: {"key": value, ...} in gathering order.
void echo(Invocation& inv) {
  OrderedJson out = OrderedJson::object();
  for (const auto& in : inv.row.inputs) {
    // Inputs from sources other than the two handled here leave no trace in the answer.
    // ldb_order_put also takes the state "till", yet its expected answer lists just "order" and
    // "at".
    if (in.source == CommandInput::Source::Value) out[in.key] = render_value(in, inv.in);
    if (in.source == CommandInput::Source::RawCall) {
      out["body"] = inv.in.call().body;
      // Asked for in lower case while the photo test sends "X-Photo-Key", which covers the
      // case-insensitive header lookup.
      auto key = inv.in.call().header("x-photo-key");
      out["key"] = key ? *key : "<none>";
    }
  }
  inv.reply.ok(out);
}

// Empty on purpose: the tests only need a distinct type and an object to point at, since echo does
// not touch the states.
struct AppStateForTest {};
struct TillForTest {};
// Each N gives a type of its own. The registry refuses a second object of a type it already holds,
// so every state key in SetUp needs a different type.
template <int N>
struct OtherState {};

// gtest builds a new fixture object for each test, so wired bodies and registered states do not
// carry over from one test to the next. Tests that need another body or a missing state leave h
// alone and create a Harness of their own, because the rows of h are already taken by echo.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& cmd : h.table.rows()) h.table.wire(cmd.name, echo);
    // The keys must match the names in the table's states column. "app" needs no registration:
    // stub_start names both "app" and "state" and succeeds with only "state" registered here.
    h.app.states().manage(std::make_shared<AppStateForTest>(), "state");
    h.app.states().manage(std::make_shared<TillForTest>(), "till");
    h.app.states().manage(std::make_shared<OtherState<1>>(), "keys");
    h.app.states().manage(std::make_shared<OtherState<2>>(), "streams");
    h.app.states().manage(std::make_shared<OtherState<3>>(), "bootState");
    h.app.states().manage(std::make_shared<OtherState<4>>(), "net");
    h.app.states().manage(std::make_shared<OtherState<5>>(), "db");
    h.app.states().manage(std::make_shared<OtherState<6>>(), "photos");
    h.app.states().manage(std::make_shared<OtherState<7>>(), "printing");
    // The order given here is the order in the failure text: "expected one of `normal`, `noPaper`,
    // `silent`, `slow`". A choice type without registered values, such as Place, accepts any name.
    h.table.choice_type("StubMode", {"normal", "noPaper", "silent", "slow"});
  }
  Harness h;
};

// The correct spelling is called first, so the refusals that follow can only come from the name.
// Case, a leading or trailing space and the empty text each count as another name, and the answer
// repeats the name as sent.
TEST_F(DispatcherTest, NamesMatchExactlyAndOthersAreNotFound) {
  EXPECT_TRUE(h.call("window_fullscreen_default").ok);
  for (std::string name : {"Window_fullscreen_default", "window_fullscreen_default ",
                           " window_fullscreen_default", "WINDOW_SHOW", "nothing", ""}) {
    SCOPED_TRACE(name);
    Answer a = h.call(name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, not_found(name));
  }
}

// config_get is a row of the table, but a row without a body is answered with the same text as an
// unknown name, so the page cannot tell the two apart.
TEST_F(DispatcherTest, RowWithoutBodyAnswersNotFound) {
  Harness bare;  // no rows wired
  Answer a = bare.call("config_get");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, not_found("config_get"));
}

// A refused caller gets the answer of an unknown command, and the body must not run. Both
// dispatchers share one app and one table, so they differ only in their options and raise the same
// counter.
TEST_F(DispatcherTest, CallersOtherThanTheMainFrameOfOurPageAreNotFound) {
  std::atomic<int> ran{0};
  Harness own;
  own.table.wire("system_info", [&](Invocation& inv) {
    ++ran;
    inv.reply.ok_null();
  });
  // A development build's dispatcher also takes the development server's page.
  Dispatcher development(own.app, own.table, DispatcherOptions{"app", "http://localhost:1420/"});
  struct Case {
    const char* origin;
    bool main_frame;
    bool accepted;              // by the released program's dispatcher
    bool accepted_development;  // by the development build's
  } cases[] = {
      {"app://localhost/index.html", true, true, true},
      {"APP://localhost/", true, true, true},
      {"app://localhost/index.html", false, false, false},
      {"https://example.com/", true, false, false},
      {"application://x/", true, false, false},
      {"ap://x/", true, false, false},
      {"", true, false, false},
      {"about:blank", true, false, false},
      {"http://localhost:1420/", true, false, true},
      {"http://localhost:1420/index.html?x#y", true, false, true},
      {"http://localhost:1420/", false, false, false},
      {"http://localhost:14200/", true, false, false},
      {"http://localhost:1420.example.com/", true, false, false},
      {"http://127.0.0.1:1420/", true, false, false},
      {"https://localhost:1420/", true, false, false},
      {"http://example.com/http://localhost:1420/", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    for (bool dev : {false, true}) {
      SCOPED_TRACE(dev ? "development build" : "released program");
      bool accepted = dev ? c.accepted_development : c.accepted;
      // Built anew in each round, because the call is moved into the dispatcher.
      Call call = Harness::make_call("system_info", "{}");
      call.origin = c.origin;
      call.main_frame = c.main_frame;
      // The counter runs on across all cases and both dispatchers, so only the difference to this
      // value says whether the present call reached the body.
      int before = ran;
      Answer a;
      if (dev) {
        // own.call() goes to the Harness's own dispatcher, so the second dispatcher is driven by
        // hand: the responder fills the box and wait() hands back the answer.
        auto box = std::make_shared<testing::AnswerBox>();
        development.dispatch(std::move(call), testing::AnswerBox::responder(box));
        a = box->wait();
      } else {
        a = own.call(std::move(call));
      }
      EXPECT_EQ(a.ok, accepted);
      if (!accepted) {
        EXPECT_EQ(a.json, not_found("system_info"));
      }
      EXPECT_EQ(ran - before, accepted ? 1 : 0);
    }
  }
}

// One call and its complete answer. The expected text is a std::string because the failure cases
// are built by missing() and invalid().
struct ArgCase {
  const char* command;
  const char* args;
  bool ok;
  std::string expected;
};

// Uses EXPECT throughout, so one failing case does not hide the ones after it; the trace names the
// command and its arguments, as all cases share these two checks.
void run_cases(Harness& h, const std::vector<ArgCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    Answer a = h.call(c.command, c.args);
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.json, c.expected);
  }
}

// Tries the edges of each number type: the lowest i64 passes and 9223372036854775808, one above
// the highest, is refused; the highest u64 passes and -1 is refused; a port ends at 65535 and a
// byte at 255. A number out of range is an "invalid value", another kind of JSON an "invalid
// type". 2.0 counts as floating point and is refused although it is whole.
TEST_F(DispatcherTest, TextIntegerCountPortByteAndBooleanInputs) {
  // For a required input, absent and null fail differently: the first is a missing key, the second
  // an invalid type. For an optional input both mean none. Members the row does not declare, like
  // "extra", are ignored. A choice may come as its name or as an object with the name as its
  // single key, so {"slow":null} reads as slow.
  run_cases(
      h,
      {
          {"log_write", R"({"level":"INFO","source":"web","message":"m","extra":1})", true,
           R"({"level":"INFO","source":"web","message":"m"})"},
          {"log_write", R"({"level":"INFO","message":"m"})", false, missing("source", "log_write")},
          {"log_write", R"({"level":"INFO","source":null,"message":"m"})", false,
           invalid("source", "log_write", "invalid type: null, expected a string")},
          {"log_write", R"({"level":5,"source":"s","message":"m"})", false,
           invalid("level", "log_write", "invalid type: integer `5`, expected a string")},
          // The first failing input is reported, in gathering order.
          {"log_write", R"({"message":5})", false, missing("level", "log_write")},
          {"ldb_counter_next", R"({"day":"2026-01-01","max":-9223372036854775808})", true,
           R"({"day":"2026-01-01","max":-9223372036854775808})"},
          {"ldb_counter_next", R"({"day":"d","max":9223372036854775808})", false,
           invalid("max", "ldb_counter_next",
                   "invalid value: integer `9223372036854775808`, expected i64")},
          {"ldb_counter_next", R"({"day":"d","max":2.0})", false,
           invalid("max", "ldb_counter_next", "invalid type: floating point `2.0`, expected i64")},
          {"ldb_counter_next", R"({"day":"d","max":null})", false,
           invalid("max", "ldb_counter_next", "invalid type: null, expected i64")},
          {"ldb_counter_next", R"({"day":"d"})", false, missing("max", "ldb_counter_next")},
          {"attendance_code", R"({"step":18446744073709551615})", true,
           R"({"step":18446744073709551615})"},
          {"attendance_code", R"({"step":-1})", false,
           invalid("step", "attendance_code", "invalid value: integer `-1`, expected u64")},
          {"attendance_code", R"({"step":"1"})", false,
           invalid("step", "attendance_code", R"(invalid type: string "1", expected u64)")},
          {"stub_start", R"({"port":9100})", true,
           R"({"port":9100,"cp866Table":"<none>","cp1251Table":"<none>","mode":"<none>"})"},
          {"stub_start", R"({"port":0,"cp866Table":null,"cp1251Table":46,"mode":null})", true,
           R"({"port":0,"cp866Table":"<none>","cp1251Table":46,"mode":"<none>"})"},
          {"stub_start", R"({"port":65535,"cp866Table":255,"mode":"noPaper"})", true,
           R"({"port":65535,"cp866Table":255,"cp1251Table":"<none>","mode":"noPaper"})"},
          {"stub_start", R"({"port":70000})", false,
           invalid("port", "stub_start", "invalid value: integer `70000`, expected u16")},
          {"stub_start", R"({"port":-1})", false,
           invalid("port", "stub_start", "invalid value: integer `-1`, expected u16")},
          {"stub_start", R"({"port":null})", false,
           invalid("port", "stub_start", "invalid type: null, expected u16")},
          {"stub_start", R"({"port":1,"cp866Table":256})", false,
           invalid("cp866Table", "stub_start", "invalid value: integer `256`, expected u8")},
          {"stub_start", R"({"port":1,"mode":"fast"})", false,
           invalid(
               "mode", "stub_start",
               "unknown variant `fast`, expected one of `normal`, `noPaper`, `silent`, `slow`")},
          {"stub_start", R"({"port":1,"mode":{"slow":null}})", true,
           R"({"port":1,"cp866Table":"<none>","cp1251Table":"<none>","mode":"slow"})"},
          {"stub_start", R"({"port":1,"mode":7})", false,
           invalid("mode", "stub_start", "invalid type: integer `7`, expected enum StubMode")},
          {"heartbeat_extras", R"({"extras":{}})", true, R"({"extras":"{}","sendNow":"<none>"})"},
          {"heartbeat_extras", R"({"extras":[],"sendNow":false})", true,
           R"({"extras":"[]","sendNow":false})"},
          {"heartbeat_extras", R"({"extras":{},"sendNow":"yes"})", false,
           invalid("sendNow", "heartbeat_extras",
                   R"(invalid type: string "yes", expected a boolean)")},
          {"sync_session", R"({"token":null})", true, R"({"token":"<none>"})"},
          {"sync_session", R"({})", true, R"({"token":"<none>"})"},
          {"sync_session", R"({"token":"t"})", true, R"({"token":"t"})"},
      });
}

// Covers inputs that carry structure. A required JSON input takes null as a value and fails only
// when absent, while an optional one reads null as none. JSON text arrives compact with sorted
// members, so [{"z":1,"a":"x"}] becomes [{"a":"x","z":1}].
TEST_F(DispatcherTest, JsonEntriesListsPairsRecordsAndChoices) {
  // A bad element fails the whole input, and the reason describes the element without its
  // position: [1,"2"] reports the string "2". A record must be an object or an array, even with no
  // reader registered. A header pair needs exactly two strings, and a choice given as an object
  // exactly one key.
  run_cases(
      h,
      {
          // JSON: null is the value null; absent fails.
          {"ldb_order_put", R"({"order":null,"at":1})", true, R"({"order":"null","at":1})"},
          {"ldb_order_put", R"({"at":1})", false, missing("order", "ldb_order_put")},
          {"ldb_order_put", R"({"order":{"b":1,"a":[2.5,-0]},"at":1})", true,
           R"({"order":"{\"a\":[2.5,-0.0],\"b\":1}","at":1})"},
          // JSON text: the member's compact text with members in byte order; null gives "null".
          {"table_drafts_put", R"({"tableId":"t1","lines":[{"z":1,"a":"x"}]})", true,
           R"({"tableId":"t1","lines":"[{\"a\":\"x\",\"z\":1}]"})"},
          {"table_drafts_put", R"({"tableId":"t1","lines":null})", true,
           R"({"tableId":"t1","lines":"null"})"},
          {"table_drafts_put", R"({"tableId":"t1"})", false, missing("lines", "table_drafts_put")},
          // JSON?: absent and null are none.
          {"outbox_enqueue", R"({"op":{}})", true,
           R"({"op":"{}","print":"<none>","base":"<none>"})"},
          {"outbox_enqueue", R"({"op":{},"print":null,"base":null})", true,
           R"({"op":"{}","print":"<none>","base":"<none>"})"},
          {"outbox_enqueue", R"({"op":{},"print":[{"key":"k"},["k2"]],"base":{"id":"o"}})", true,
           R"({"op":"{}","print":["{\"key\":\"k\"}","[\"k2\"]"],"base":"{\"id\":\"o\"}"})"},
          {"outbox_enqueue", R"({"op":{},"print":[1]})", false,
           invalid("print", "outbox_enqueue",
                   "invalid type: integer `1`, expected struct PrintEntry")},
          {"outbox_enqueue", R"({"op":{},"print":{}})", false,
           invalid("print", "outbox_enqueue", "invalid type: map, expected a sequence")},
          // Entries: strings and nulls, in byte order of keys.
          {"ldb_meta_set", R"({"entries":{"b":"2","a":null,"Z":"z"}})", true,
           R"({"entries":{"Z":"z","a":null,"b":"2"}})"},
          {"ldb_meta_set", R"({"entries":{"a":1}})", false,
           invalid("entries", "ldb_meta_set", "invalid type: integer `1`, expected a string")},
          {"ldb_meta_set", R"({"entries":null})", false,
           invalid("entries", "ldb_meta_set", "invalid type: null, expected a map")},
          {"ldb_meta_set", R"({"entries":[]})", false,
           invalid("entries", "ldb_meta_set", "invalid type: sequence, expected a map")},
          // Lists.
          {"outbox_release", R"({"seqs":[1,2],"error":"e"})", true,
           R"({"seqs":[1,2],"error":"e"})"},
          {"outbox_release", R"({"seqs":[]})", true, R"({"seqs":[],"error":"<none>"})"},
          {"outbox_release", R"({"seqs":[1,"2"]})", false,
           invalid("seqs", "outbox_release", R"(invalid type: string "2", expected i64)")},
          {"outbox_release", R"({"seqs":null})", false,
           invalid("seqs", "outbox_release", "invalid type: null, expected a sequence")},
          {"outbox_apply", R"({"sent":["a"],"response":{"results":[]}})", true,
           R"({"sent":["a"],"response":"{\"results\":[]}"})"},
          {"ldb_orders_put", R"({"locationId":"l","orders":[{"id":1},null],"at":5})", true,
           R"({"locationId":"l","orders":["{\"id\":1}","null"],"at":5,"askedAt":"<none>"})"},
          {"ldb_orders_put", R"({"locationId":"l","orders":[],"at":5,"askedAt":4})", true,
           R"({"locationId":"l","orders":[],"at":5,"askedAt":4})"},
          {"print_test", R"({"printer":{}})", true, R"({"printer":"{}","stations":"<none>"})"},
          {"print_test", R"({"printer":{},"stations":["bar"]})", true,
           R"({"printer":"{}","stations":["bar"]})"},
          {"print_test", R"({"printer":"p"})", false,
           invalid("printer", "print_test",
                   R"(invalid type: string "p", expected struct PrinterConfig)")},
          {"print_test", R"({"printer":null})", false,
           invalid("printer", "print_test", "invalid type: null, expected struct PrinterConfig")},
          // Pairs.
          {"net_stream_open", R"({"path":"/s","headers":[["a","1"]],"onEvent":"__CHANNEL__:7"})",
           true, R"({"path":"/s","headers":[["a","1"]],"onEvent":"channel"})"},
          {"net_stream_open", R"({"path":"/s","headers":[["a"]],"onEvent":"__CHANNEL__:7"})", false,
           invalid("headers", "net_stream_open", "invalid length 1, expected a tuple of size 2")},
          {"net_stream_open", R"({"path":"/s","headers":[["a",1]],"onEvent":"__CHANNEL__:7"})",
           false,
           invalid("headers", "net_stream_open", "invalid type: integer `1`, expected a string")},
          {"net_stream_open", R"({"path":"/s","headers":null,"onEvent":"__CHANNEL__:7"})", false,
           invalid("headers", "net_stream_open", "invalid type: null, expected a sequence")},
          // Choice without registered values: any named value.
          {"folder_open", R"({"place":"logs"})", true, R"({"place":"logs"})"},
          {"folder_open", R"({"place":{"logs":{}}})", true, R"({"place":"logs"})"},
          {"folder_open", R"({"place":{"a":1,"b":2}})", false,
           invalid("place", "folder_open", "invalid value: map, expected map with a single key")},
          {"folder_open", R"({"place":null})", false,
           invalid("place", "folder_open", "invalid type: null, expected enum Place")},
      });
}

// The text "__CHANNEL__:42" names the page's callback by number, and what the body sends must
// arrive at that callback in sending order.
TEST_F(DispatcherTest, ChannelInputsReachThePageCallbackInOrder) {
  Harness own;
  own.table.wire("net_stream_open", [](Invocation& inv) {
    auto ch = inv.in.get<std::shared_ptr<ChannelSender>>("onEvent");
    for (int i = 0; i < 3; ++i) ch->send(std::to_string(i));
    inv.reply.ok_null();
  });
  // The row names the states net and streams, and a state that is not registered is reported
  // before any input is read. The two types are borrowed; they only have to differ from each
  // other.
  own.app.states().manage(std::make_shared<AppStateForTest>(), "net");
  own.app.states().manage(std::make_shared<TillForTest>(), "streams");
  EXPECT_TRUE(
      own.call("net_stream_open", R"({"path":"/","headers":[],"onEvent":"__CHANNEL__:42"})").ok);
  // Must hold before the next line, which looks up channel 42 and follows the pointer it finds.
  ASSERT_TRUE(own.shell.channels.count(42));
  EXPECT_EQ(own.shell.channels[42]->sent(), (std::vector<std::string>{"0", "1", "2"}));

  // In turn: no number, a letter for the number, the prefix in lower case, no prefix at all, and a
  // space after the number. The ID has to be digits up to the end of the text. These failures have
  // a wording of their own, without the "invalid args" prefix; only a value that is not a string
  // fails in the usual form, as checked last.
  for (std::string bad :
       {"__CHANNEL__:", "__CHANNEL__:x", "__channel__:1", "42", "__CHANNEL__:1 "}) {
    SCOPED_TRACE(bad);
    Answer a =
        own.call("net_stream_open",
                 fmt::format(R"({{"path":"/","headers":[],"onEvent":{}}})", json::quote(bad)));
    EXPECT_EQ(
        a.json,
        quoted(fmt::format(
            "invalid channel value `{}`, expected a string in the `__CHANNEL__:ID` format", bad)));
  }
  Answer a = own.call("net_stream_open", R"({"path":"/","headers":[],"onEvent":1})");
  EXPECT_EQ(a.json,
            invalid("onEvent", "net_stream_open", "invalid type: integer `1`, expected a string"));
}

// The call is wrong in two ways, with no "till" registered and a number for the token. The first
// answer names the state; once it is registered, the identical call gets as far as the token.
TEST_F(DispatcherTest, StatesAreFoundByKeyAndAMissingOneIsReportedFirst) {
  Harness own;
  own.table.wire("sync_session", echo);
  Answer a = own.call("sync_session", R"({"token":5})");
  EXPECT_EQ(a.json, quoted("state not managed for field `till` on command `sync_session`. You must "
                           "call `.manage()` before using this command"));
  own.app.states().manage(std::make_shared<TillForTest>(), "till");
  a = own.call("sync_session", R"({"token":5})");
  EXPECT_EQ(a.json,
            invalid("token", "sync_session", "invalid type: integer `5`, expected a string"));
}

// Compares the pointers, so the body must receive the very object that was registered and not a
// copy. sync_wake runs on the window, hence seen is already set when the call returns.
TEST_F(DispatcherTest, StateInputIsTheRegisteredObject) {
  Harness own;
  auto till = std::make_shared<TillForTest>();
  own.app.states().manage(till, "till");
  std::shared_ptr<TillForTest> seen;
  own.table.wire("sync_wake", [&](Invocation& inv) {
    seen = inv.in.state<TillForTest>("till");
    inv.reply.ok_null();
  });
  EXPECT_EQ(own.call("sync_wake").json, "null");
  EXPECT_EQ(seen, till);
  // The registry keeps the first registration of a type or a key.
  EXPECT_FALSE(own.app.states().manage(std::make_shared<TillForTest>(), "other"));
  // The type is new to this registry but the key "till" is taken, and that alone is enough to be
  // refused. The check before it is the reverse: a new key with a type already held.
  EXPECT_FALSE(own.app.states().manage(std::make_shared<AppStateForTest>(), "till"));
}

// With a bytes payload there are no named arguments, so a row that expects some fails at its first
// input with a reason of its own instead of "missing required key". photo_put declares the raw
// call as its input and reads body and headers itself.
TEST_F(DispatcherTest, BytesPayloadsReachOnlyTheRawCall) {
  Call bytes = Harness::make_call("log_write", "");
  bytes.bytes_payload = true;
  // The length is passed because the first byte is zero; built from the literal alone, the string
  // would be empty.
  bytes.body = std::string("\x00\xff", 2);
  Answer a = h.call(bytes);
  EXPECT_EQ(a.json, invalid("level", "log_write",
                            "command log_write expected a value for key level but the IPC call "
                            "used a bytes payload"));

  Call photo = Harness::make_call("photo_put", "");
  photo.bytes_payload = true;
  photo.body = "JPEGDATA";
  photo.headers = {{"Content-Type", "image/jpeg"}, {"X-Photo-Key", "abc"}};
  a = h.call(photo);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, R"({"body":"JPEGDATA","key":"abc"})");
}

// An unreadable or non-object payload is not an error in itself; it counts as having no members. A
// command with only optional inputs therefore still runs, and one with required inputs reports its
// first key as missing.
TEST_F(DispatcherTest, PayloadThatIsNotAnObjectHasNoMembers) {
  for (std::string args : {"", "[]", "5", "not json", "null"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(h.call("log_write", args).json, missing("level", "log_write"));
    EXPECT_EQ(h.call("sync_session", args).json, R"({"token":"<none>"})");
  }
}

TEST_F(DispatcherTest, RecordReadersReadObjectsByNameAndArraysByOrder) {
  struct Entry {
    std::string key;
    std::int64_t printed_at;
  };
  Harness own;
  own.app.states().manage(std::make_shared<TillForTest>(), "till");
  // Reads one record in either form the page may send: by member name from an object, by position
  // from an array, key first and printedAt second. ["k",6] gives the key k and the time 6. A
  // position past the end becomes a null pointer, so both forms share the same checks below.
  own.table.record_type<Entry>("PrintEntry", [](const Json& v) -> Result<Entry> {
    const Json* key = v.is_array() ? (v.size() > 0 ? &v[0] : nullptr) : json::find_key(v, "key");
    const Json* at =
        v.is_array() ? (v.size() > 1 ? &v[1] : nullptr) : json::find_key(v, "printedAt");
    // Both presence checks come before the type checks because those dereference the pointers.
    // Their order also decides what is reported when several things are wrong: a missing key comes
    // before a missing printedAt.
    if (!key) return fail(json::missing_field("key"));
    if (!at) return fail(json::missing_field("printedAt"));
    if (!key->is_string()) return fail(json::invalid_type(*key, "a string"));
    auto n = json::whole_number(*at);
    if (!n) return fail(json::invalid_type(*at, "i64"));
    return Entry{key->get<std::string>(), *n};
  });
  own.table.wire("journal_put", [](Invocation& inv) {
    // The type asked for must be the one the registered reader returns. The reference points into
    // the invocation's inputs, so it is used only within the body.
    const auto& e = inv.in.get<Entry>("entry");
    inv.reply.ok(OrderedJson{{"key", e.key}, {"at", e.printed_at}});
  });
  own.table.wire("outbox_enqueue", [](Invocation& inv) {
    // The reader was registered for a single Entry, yet it also serves lists of that record,
    // applied to each element. -1 marks an absent list, which 0 could not do, as that is the size
    // of an empty one.
    auto list = inv.in.opt<std::vector<Entry>>("print");
    inv.reply.ok(OrderedJson(list ? static_cast<std::int64_t>(list->size()) : -1));
  });
  // The reader's own failure text follows the usual prefix, also when it arises inside a list. The
  // string "k" is turned down with "expected struct PrintEntry", a text the reader does not
  // contain: the kind of value is checked before the reader is asked.
  run_cases(
      own,
      {
          {"journal_put", R"({"entry":{"printedAt":5,"key":"k"}})", true, R"({"key":"k","at":5})"},
          {"journal_put", R"({"entry":["k",6]})", true, R"({"key":"k","at":6})"},
          {"journal_put", R"({"entry":{"key":"k"}})", false,
           invalid("entry", "journal_put", "missing field `printedAt`")},
          {"journal_put", R"({"entry":"k"})", false,
           invalid("entry", "journal_put",
                   R"(invalid type: string "k", expected struct PrintEntry)")},
          {"outbox_enqueue", R"({"op":{},"print":[["a",1],{"key":"b","printedAt":2}]})", true, "2"},
          {"outbox_enqueue", R"({"op":{}})", true, "-1"},
          {"outbox_enqueue", R"({"op":{},"print":[["a"]]})", false,
           invalid("print", "outbox_enqueue", "missing field `printedAt`")},
      });
}

// Goes through the ways a body can end badly and expects one usable answer for each. What a body
// throws does not reach the page; it sees "command ... did not complete" unless an answer was
// given earlier or the unit of blocking work has a text of its own.
TEST(DispatcherAnswers, EveryCallIsAnsweredExactlyOnce) {
  Harness h;
  // Plain number types serve as states here, since the bodies never read them. They have to be
  // registered for the calls to reach the bodies, and int, long and short are three distinct
  // types, as the registry demands.
  h.app.states().manage(std::make_shared<int>(1), "till");
  h.app.states().manage(std::make_shared<long>(1), "printing");
  // Window body that throws.
  h.table.wire("sync_wake", [](Invocation&) { throw std::runtime_error("boom"); });
  // Task body that throws after answering: the first answer stands.
  h.table.wire("device_status", [](Invocation& inv) {
    inv.reply.ok_null();
    throw std::runtime_error("late");
  });
  // Task body that never answers.
  h.table.wire("outbox_counts", [](Invocation&) {});
  // Body that answers twice.
  h.table.wire("sync_state", [](Invocation& inv) {
    inv.reply.ok_json("1");
    // Comes after the call is already answered and has no effect: the page gets 1.
    inv.reply.fail("second");
  });
  // Body asking for an input its row does not have.
  h.table.wire("outbox_purge", [](Invocation& inv) { (void)inv.in.get<std::string>("nope"); });
  // A unit that throws, and one that completes.
  h.table.wire("outbox_dismiss", [](Invocation& inv) {
    // A fixed text is answered as it stands, so "db gone" does not appear. The return type is
    // spelled out because a lambda that only throws would otherwise return void.
    answer_from_unit(inv, NotCompleted::fixed("Запрос к местной базе прерван"),
                     []() -> Answer { throw std::runtime_error("db gone"); });
  });
  h.table.wire("print_reprint", [](Invocation& inv) {
    // A prefix is followed by the cause: the answer is the prefix, then "the unit failed: " and
    // the text of the exception, here "spooler".
    answer_from_unit(inv, NotCompleted::prefix("Печать прервана: "),
                     []() -> Answer { throw std::runtime_error("spooler"); });
  });
  h.app.states().manage(std::make_shared<short>(1), "net");

  EXPECT_EQ(h.call("sync_wake").json, quoted("command sync_wake did not complete"));
  EXPECT_EQ(h.call("device_status").json, "null");
  EXPECT_EQ(h.call("outbox_counts").json, quoted("command outbox_counts did not complete"));
  EXPECT_EQ(h.call("sync_state").json, "1");
  // Asking for a key the row does not declare ends the body like an exception would, so a mistyped
  // key shows up as a command that did not complete.
  EXPECT_EQ(h.call("outbox_purge").json, quoted("command outbox_purge did not complete"));
  EXPECT_EQ(h.call("outbox_dismiss", R"({"seq":1})").json, quoted("Запрос к местной базе прерван"));
  EXPECT_EQ(h.call("print_reprint", R"({"id":"x"})").json,
            quoted("Печать прервана: the unit failed: spooler"));
}

// Stops the pools one after the other, from the inside out, to see which level answers. With only
// the blocking pool stopped the body still runs, and its dropped unit answers with the
// NotCompleted text.
TEST(DispatcherAnswers, DroppedUnitsAndStoppedPoolsStillAnswer) {
  Harness h;
  h.app.states().manage(std::make_shared<int>(1), "till");
  h.table.wire("outbox_dismiss", [](Invocation& inv) {
    answer_from_unit(inv, NotCompleted::fixed("Запрос к местной базе прерван"),
                     []() { return answer_null(); });
  });
  h.blocking.stop();
  EXPECT_EQ(h.call("outbox_dismiss", R"({"seq":1})").json, quoted("Запрос к местной базе прерван"));
  // Now the body cannot start either, so its NotCompleted text never comes into play and the
  // dispatcher's general text is the answer.
  h.tasks.stop();
  EXPECT_EQ(h.call("outbox_dismiss", R"({"seq":1})").json,
            quoted("command outbox_dismiss did not complete"));
}

TEST(DispatcherAnswers, WindowCommandsRunOnTheCallerAndTasksOnThePool) {
  Harness h;
  // Filled in by the bodies on their own threads and compared only after the answer has arrived. A
  // value never set equals a default thread id, which names no thread.
  std::thread::id window_thread, task_thread, unit_thread;
  h.table.wire("window_fullscreen_default", [&](Invocation& inv) {
    window_thread = std::this_thread::get_id();
    inv.reply.ok(OrderedJson(true));
  });
  h.table.wire("system_printers", [&](Invocation& inv) {
    task_thread = std::this_thread::get_id();
    // The unit runs on a third thread, away from the task that asked for it, so slow work does not
    // hold up the task pool. The capture refers to the test's locals, which outlive the call.
    answer_from_unit(inv, NotCompleted::fixed("x"), [&] {
      unit_thread = std::this_thread::get_id();
      return answer_value(OrderedJson::array());
    });
  });
  // Dispatches directly instead of through h.call(), so that the number of answers can be read
  // without any waiting.
  auto box = std::make_shared<testing::AnswerBox>();
  EXPECT_TRUE(h.dispatcher.dispatch(Harness::make_call("window_fullscreen_default", "{}"),
                                    testing::AnswerBox::responder(box)));
  EXPECT_EQ(box->count(), 1u);  // answered before dispatch returned
  EXPECT_EQ(window_thread, std::this_thread::get_id());
  EXPECT_EQ(box->answers[0].json, "true");

  EXPECT_EQ(h.call("system_printers").json, "[]");
  EXPECT_NE(task_thread, std::this_thread::get_id());
  EXPECT_NE(unit_thread, task_thread);
  // Without this check a unit that never ran would satisfy the comparison before it, since an
  // unset id also differs from the task's.
  EXPECT_NE(unit_thread, std::thread::id());
}

// Failure texts keep Cyrillic letters as they are and escape only what JSON requires, here the
// inner quotes. An application error is an object with kind first and message second.
TEST(DispatcherAnswers, FailuresAreStringsOrAppErrorObjectsInMemberOrder) {
  EXPECT_EQ(answer_failure("Сбой \"x\"").json, R"("Сбой \"x\"")");
  Answer e = answer_app_error("timeout", "no answer");
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(e.json, R"({"kind":"timeout","message":"no answer"})");
  // Built member by member with z before a, because an ordered value keeps that order in the
  // answer. The plain Json value in the last check is written in sorted order instead, so z and a
  // come out as a and z; a body that cares about member order has to answer with the ordered type.
  OrderedJson rec = OrderedJson::object();
  rec["z"] = 1;
  rec["a"] = nullptr;
  EXPECT_EQ(answer_value(rec).json, R"({"z":1,"a":null})");
  EXPECT_EQ(answer_json(Json{{"z", 1}, {"a", 2}}).json, R"({"a":2,"z":1})");
}

}  // namespace
}  // namespace till::app

// CommandTable: the 83 commands the page may call, each with its inputs in gathering order, where
// it runs and (once its area has wired it) its body. The rows are fixed here; each area wires the
// bodies of its rows from its file in app/commands (a function
// `wire_<area>_commands(CommandTable&)`), together with the readers of its record and choice types.
// A row without a body answers "Command {} not found", like a name of no command.
//
// Wiring happens once at start-up, on one thread, before the dispatcher takes its first call; after
// that the table is only read (from any thread).
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/app_handle.h"
#include "app/dispatcher.h"
#include "core/events.h"
#include "core/result.h"
#include "json/json.h"

namespace till::app {

// Where a command runs: synchronously on the window's thread, as a task on the task pool, or as a
// task whose work is a unit handed to the blocking pool.
enum class Runs { Window, Task, TaskPool };

// Value types of payload inputs.
enum class ValueType {
  Text,      // std::string
  Integer,   // std::int64_t
  Count,     // std::uint64_t
  Port,      // std::uint16_t
  Byte,      // std::uint8_t
  Boolean,   // bool
  Pairs,     // Pairs
  Json,      // json::Json (null member: the value null)
  JsonText,  // std::string: the member's compact JSON text (null member: "null")
  Entries,   // Entries
  Record,    // the record type's reader result (json::Json when no reader is registered)
  Choice,    // std::string: the named value
  Channel,   // std::shared_ptr<ChannelSender>
};

struct CommandInput {
  enum class Source {
    App,      // the application handle; always available, holds no value
    State,    // a managed state found by its command key
    Value,    // a member of the payload object
    RawCall,  // the call itself: raw body bytes and headers (RawCall)
  };
  Source source = Source::Value;
  std::string key;
  ValueType type = ValueType::Text;
  bool list = false;      // [T]: std::vector of the element's C++ type
  bool optional = false;  // T?: std::optional of the C++ type; absent and null give nothing
  std::string type_name;  // record, choice and channel types
};

struct CommandRow {
  std::string name;
  std::vector<CommandInput> inputs;  // states first, then arguments, in gathering order
  Runs runs = Runs::Task;
};

// Writes an input list as the command table writes it: states as "app, state" and arguments as
// "port: port; cp866Table: byte?" ("—" for none).
std::string describe_states(const CommandRow& cmd);
std::string describe_arguments(const CommandRow& cmd);

using Pairs = std::vector<std::pair<std::string, std::string>>;
// Key to text or none, in ascending byte order of keys.
using Entries = std::map<std::string, std::optional<std::string>, std::less<>>;

// The raw call (photo_put): its body bytes and headers.
struct RawCall {
  std::string body;
  Pairs headers;
  // True when the call came as raw body bytes (false: as JSON arguments).
  bool bytes = false;
  // The value of the first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

// The gathered inputs of one call, by key. get<T> and state<T> throw std::bad_any_cast /
// std::out_of_range when a body asks for a key or type its row does not have: a wiring mistake,
// which the dispatcher answers as a command that did not complete.
class Inputs {
 public:
  template <class T>
  const T& get(std::string_view key) const {
    return std::any_cast<const T&>(find(key));
  }
  // An optional input (T? or [T]?): nothing when the member was absent or null.
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    const std::any& a = find(key);
    if (!a.has_value()) return std::nullopt;
    if (auto* o = std::any_cast<std::optional<T>>(&a)) return *o;
    return std::any_cast<const T&>(a);
  }
  // Moves a value out (for units that take their arguments by moving them in).
  template <class T>
  T take(std::string_view key) {
    return std::any_cast<T&&>(std::move(find_mut(key)));
  }
  template <class T>
  std::shared_ptr<T> state(std::string_view key) const {
    const auto& e = std::any_cast<const StateRegistry::Entry&>(find(key));
    if (e.type != std::type_index(typeid(T))) throw std::bad_any_cast();
    return std::static_pointer_cast<T>(e.ptr);
  }
  const RawCall& call() const { return get<RawCall>("call"); }

  void put(std::string key, std::any value) {
    values_.emplace_back(std::move(key), std::move(value));
  }
  bool has(std::string_view key) const;

 private:
  const std::any& find(std::string_view key) const;
  std::any& find_mut(std::string_view key);
  std::vector<std::pair<std::string, std::any>> values_;
};

// Answers one call exactly once. Copies share one answer: the first answer wins and later ones
// are ignored; when the last copy goes away unanswered, the call is answered with
// "command {} did not complete". Any thread may answer.
class Reply {
 public:
  Reply(std::string command, Responder respond);

  void answer(Answer answer) const;
  // A result already written as JSON text.
  void ok_json(std::string json) const;
  // A record written with its members in insertion order.
  void ok(const json::OrderedJson& value) const;
  // A held value written compactly, members in ascending byte order.
  void ok(const json::Json& value) const;
  void ok_null() const;
  // A failure text, written as a JSON string.
  void fail(std::string_view text) const;
  // An AppError failure: {"kind", "message"} in that order.
  void fail_app_error(std::string_view kind, std::string_view message) const;
  bool answered() const;
  const std::string& command() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Answer builders for bodies and units that hand their outcome back as a value.
Answer answer_value(const json::OrderedJson& value);
Answer answer_json(const json::Json& value);
Answer answer_null();
Answer answer_failure(std::string_view text);
Answer answer_app_error(std::string_view kind, std::string_view message);

// One call on its way through a body.
struct Invocation {
  AppHandle& app;
  const CommandRow& row;
  Inputs in;
  Reply reply;
};

// A command's body. It answers through inv.reply, before returning (window and task rows) or
// later from a unit of blocking work (task+pool rows, see blocking.h). What it throws is caught by
// the dispatcher and answered as a command that did not complete.
using Body = std::function<void(Invocation& inv)>;

class CommandTable {
 public:
  // The 83 rows, no bodies wired.
  CommandTable();
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // The row of exactly that name (byte for byte, case-sensitive), or nullptr.
  const CommandRow* find(std::string_view name) const;
  const std::vector<CommandRow>& rows() const { return rows_; }

  // Wires the body of a row; false (and nothing changes) for a name of no row or a row already
  // wired.
  bool wire(std::string_view name, Body body);
  // The body of a row, or nullptr when the name is no row or its row is not wired.
  const Body* body(std::string_view name) const;

  // Registers the reader of a record type (an object read by field name or an array in field
  // order); R is what the input holds (std::vector<R> for a list). The reader's failure is its
  // reason text (json::missing_field(...) and the like). Without a registered reader a record
  // input holds the member as json::Json after its kind (object or array) was checked.
  template <class R>
  void record_type(std::string name, std::function<Result<R>(const json::Json&)> reader) {
    RecordReader r;
    r.one = [reader](const json::Json& v) -> Result<std::any> {
      auto got = reader(v);
      if (!got) return fail(std::move(got).error());
      return std::any(std::move(got).value());
    };
    r.list = [reader](const json::Json& arr) -> Result<std::any> {
      std::vector<R> out;
      out.reserve(arr.size());
      for (const auto& el : arr) {
        auto got = reader(el);
        if (!got) return fail(std::move(got).error());
        out.push_back(std::move(got).value());
      }
      return std::any(std::move(out));
    };
    records_[std::move(name)] = std::move(r);
  }

  // Registers the values of a choice type; without it any named value is accepted.
  void choice_type(std::string name, std::vector<std::string> values);

  // Used by the dispatcher: reads a record (or a list of records) of that type from an object or
  // array member; the failure is the reason.
  Result<std::any> read_record(const std::string& type, const json::Json& v, bool list) const;
  // Reads a choice of that type from a string or a single-member object; the failure is the reason.
  Result<std::string> read_choice(const std::string& type, const json::Json& v) const;

 private:
  struct RecordReader {
    std::function<Result<std::any>(const json::Json&)> one;
    std::function<Result<std::any>(const json::Json&)> list;
  };
  std::vector<CommandRow> rows_;
  std::map<std::string, std::size_t, std::less<>> index_;
  std::map<std::string, Body, std::less<>> bodies_;
  std::map<std::string, RecordReader, std::less<>> records_;
  std::map<std::string, std::vector<std::string>, std::less<>> choices_;
};

}  // namespace till::app

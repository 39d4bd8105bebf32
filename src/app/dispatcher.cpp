/*
 * Turns a call from the page into a run of a command body and answers the call. The dispatcher
 * checks the caller, looks up the row and its body, then runs them at once or as a posted task, as
 * the row says. Before the body starts, each input the row declares is read from the managed
 * states, the raw call or the JSON arguments and stored as a std::any of a fixed C++ type. The
 * first input that cannot be read ends the call with its text. The reader, the optional wrapper
 * and the empty value of a type must agree on that C++ type.
 */
#include "app/dispatcher.h"

#include <fmt/format.h>

#include <charconv>
#include <exception>
#include <limits>
#include <optional>

#include "app/app_handle.h"
#include "app/command_table.h"
#include "app/shell_host.h"
#include "app/texts.h"

namespace till::app {

namespace {

// A channel whose page callback is gone (or a headless run without a shell): sends nothing.
class ClosedChannel : public ChannelSender {
 public:
  bool send(std::string) override { return false; }
};

// The payload's argument object, read once on first use.
class Payload {
 public:
  explicit Payload(const Call& call) : call_(call) {}

  bool bytes() const { return call_.bytes_payload; }

  // The member under key; nullptr when absent (also when the payload is not an object).
  const json::Json* member(std::string_view key) {
    // The flag is set before parsing, so text that does not parse is tried once and leaves args_
    // untouched; its keys then count as absent. Pointers handed out stay valid while the Payload
    // lives, because args_ is assigned at most once.
    if (!read_) {
      read_ = true;
      if (!call_.args_json.empty()) {
        auto parsed = json::parse(call_.args_json);
        if (parsed) args_ = std::move(parsed).value();
      }
    }
    return json::find_key(args_, key);
  }

 private:
  const Call& call_;
  bool read_ = false;
  json::Json args_;
};

using Reason = std::string;

Result<std::any> read_text(const json::Json& v) {
  if (!v.is_string()) return fail(json::invalid_type(v, "a string"));
  return std::any(v.get<std::string>());
}

// A whole number in [lo, hi]; `name` is the Rust-like type name in the reasons.
template <class T>
Result<T> read_whole(const json::Json& v, std::string_view name) {
  // A value of the wrong kind and a whole number outside the range get different reasons: for a
  // port, "80" in quotes is an invalid type, while 70000 is above 65535 and so an invalid value.
  if (!v.is_number_integer()) return fail(json::invalid_type(v, name));
  if constexpr (std::is_signed_v<T>) {
    // The number is read at 64 bits and compared with the limits of T before the cast, which would
    // otherwise silently cut it down: 300 as a byte would become 44.
    auto n = json::whole_number(v);
    if (!n || *n < std::numeric_limits<T>::min() || *n > std::numeric_limits<T>::max())
      return fail(json::invalid_value(v, name));
    return static_cast<T>(*n);
  } else {
    auto n = json::unsigned_number(v);
    if (!n || *n > std::numeric_limits<T>::max()) return fail(json::invalid_value(v, name));
    return static_cast<T>(*n);
  }
}

template <class T>
Result<std::any> whole_any(const json::Json& v, std::string_view name) {
  auto r = read_whole<T>(v, name);
  if (!r) return fail(std::move(r).error());
  return std::any(*r);
}

// Reads [["a","b"],...] and keeps order and duplicates. The length is checked before el[0] and
// el[1] are touched, and one bad pair refuses the whole list.
Result<std::any> read_pairs(const json::Json& v) {
  if (!v.is_array()) return fail(json::invalid_type(v, "a sequence"));
  Pairs out;
  for (const auto& el : v) {
    if (!el.is_array()) return fail(json::invalid_type(el, "a tuple of size 2"));
    if (el.size() != 2) return fail(json::invalid_length(el.size(), "a tuple of size 2"));
    if (!el[0].is_string()) return fail(json::invalid_type(el[0], "a string"));
    if (!el[1].is_string()) return fail(json::invalid_type(el[1], "a string"));
    out.emplace_back(el[0].get<std::string>(), el[1].get<std::string>());
  }
  return std::any(std::move(out));
}

// A null value is kept as a key with no value, distinct from a key that is absent:
// {"a":"1","b":null} gives two entries, the second empty.
Result<std::any> read_entries(const json::Json& v) {
  if (!v.is_object()) return fail(json::invalid_type(v, "a map"));
  Entries out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.value().is_null()) {
      out.emplace(it.key(), std::nullopt);
    } else if (it.value().is_string()) {
      out.emplace(it.key(), it.value().get<std::string>());
    } else {
      return fail(json::invalid_type(it.value(), "a string"));
    }
  }
  return std::any(std::move(out));
}

// Reads one element of a list (or a single value) of a plain type.
Result<std::any> read_plain(ValueType type, const json::Json& v) {
  switch (type) {
    case ValueType::Text:
      return read_text(v);
    case ValueType::Integer:
      return whole_any<std::int64_t>(v, "i64");
    case ValueType::Count:
      return whole_any<std::uint64_t>(v, "u64");
    case ValueType::Port:
      return whole_any<std::uint16_t>(v, "u16");
    case ValueType::Byte:
      return whole_any<std::uint8_t>(v, "u8");
    case ValueType::Boolean:
      if (!v.is_boolean()) return fail(json::invalid_type(v, "a boolean"));
      return std::any(v.get<bool>());
    case ValueType::Pairs:
      return read_pairs(v);
    case ValueType::Json:
      return std::any(v);
    case ValueType::JsonText:
      // The body gets the value as canonical JSON text in a std::string, which is why JsonText
      // shares the string cases further down.
      return std::any(json::write_canonical(v));
    case ValueType::Entries:
      return read_entries(v);
    default:
      return fail(std::string("unsupported input type"));
  }
}

// A list of a plain type, as std::vector of the element's C++ type.
template <class T>
Result<std::any> read_list_of(ValueType type, const json::Json& v) {
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& el : v) {
    auto one = read_plain(type, el);
    if (!one) return fail(std::move(one).error());
    // The cast moves the element out of its std::any and throws if T is not exactly the type
    // read_plain stored, so the pairs of ValueType and T in read_list must follow read_plain.
    out.push_back(std::any_cast<T&&>(std::move(one).value()));
  }
  return std::any(std::move(out));
}

Result<std::any> read_list(ValueType type, const json::Json& v) {
  if (!v.is_array()) return fail(json::invalid_type(v, "a sequence"));
  switch (type) {
    case ValueType::Text:
      return read_list_of<std::string>(type, v);
    case ValueType::Integer:
      return read_list_of<std::int64_t>(type, v);
    case ValueType::Count:
      return read_list_of<std::uint64_t>(type, v);
    case ValueType::Json:
      return read_list_of<json::Json>(type, v);
    case ValueType::JsonText:
      return read_list_of<std::string>(type, v);
    default:
      return fail(std::string("unsupported list type"));
  }
}

// Wraps a present value into std::optional<T> when the input is optional.
template <class T>
std::any optional_of(std::any v) {
  return std::any(std::optional<T>(std::any_cast<T&&>(std::move(v))));
}

// Gives a present value the same std::optional type that none_of gives an absent one, so a body
// can ask for one type in both cases. A type added here needs its twin there.
std::any make_optional(const CommandInput& in, std::any v) {
  if (in.list) {
    switch (in.type) {
      case ValueType::Text:
        return optional_of<std::vector<std::string>>(std::move(v));
      case ValueType::Integer:
        return optional_of<std::vector<std::int64_t>>(std::move(v));
      case ValueType::Json:
        return optional_of<std::vector<json::Json>>(std::move(v));
      default:
        return v;  // records: the record's own list type, held as is
    }
  }
  switch (in.type) {
    case ValueType::Text:
    case ValueType::JsonText:
    case ValueType::Choice:
      return optional_of<std::string>(std::move(v));
    case ValueType::Integer:
      return optional_of<std::int64_t>(std::move(v));
    case ValueType::Count:
      return optional_of<std::uint64_t>(std::move(v));
    case ValueType::Port:
      return optional_of<std::uint16_t>(std::move(v));
    case ValueType::Byte:
      return optional_of<std::uint8_t>(std::move(v));
    case ValueType::Boolean:
      return optional_of<bool>(std::move(v));
    case ValueType::Json:
      return optional_of<json::Json>(std::move(v));
    default:
      return v;
  }
}

// The "nothing" of an optional input of that type.
std::any none_of(const CommandInput& in) {
  if (in.list) {
    switch (in.type) {
      case ValueType::Text:
        return std::optional<std::vector<std::string>>();
      case ValueType::Integer:
        return std::optional<std::vector<std::int64_t>>();
      case ValueType::Json:
        return std::optional<std::vector<json::Json>>();
      default:
        return std::any();  // records: an empty std::any means none
    }
  }
  switch (in.type) {
    case ValueType::Text:
    case ValueType::JsonText:
    case ValueType::Choice:
      return std::optional<std::string>();
    case ValueType::Integer:
      return std::optional<std::int64_t>();
    case ValueType::Count:
      return std::optional<std::uint64_t>();
    case ValueType::Port:
      return std::optional<std::uint16_t>();
    case ValueType::Byte:
      return std::optional<std::uint8_t>();
    case ValueType::Boolean:
      return std::optional<bool>();
    case ValueType::Json:
      return std::optional<json::Json>();
    default:
      return std::any();
  }
}

// Parses "__CHANNEL__:<number>".
std::optional<std::uint64_t> channel_id(std::string_view text) {
  std::string_view prefix = texts::kChannelPrefix;
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  // Cannot throw: the comparison above has shown that the text is at least as long as the prefix.
  std::string_view digits = text.substr(prefix.size());
  if (digits.empty()) return std::nullopt;
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The number must fill the rest of the text and fit 64 bits: "12" is accepted, while "12x" stops
  // early at the x and is refused, as are a sign and an overflow.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

std::string invalid_args(const CommandInput& in, const CommandRow& cmd, std::string_view reason) {
  return fmt::format(texts::kInvalidArgs, in.key, cmd.name, reason);
}

// Gathers every input of the row in order; the failure is the first failing input's text.
Result<Inputs> gather(AppHandle& app, const CommandTable& table, const CommandRow& cmd,
                      Call& call) {
  Inputs inputs;
  Payload payload(call);
  // The row's order decides which failure the page sees when several inputs are bad.
  for (const auto& in : cmd.inputs) {
    switch (in.source) {
      case CommandInput::Source::App:
        continue;
      case CommandInput::Source::State: {
        auto entry = app.states().find_key(in.key);
        // A missing state is answered with its own text, without the invalid-arguments wrapper,
        // since the page's arguments are not at fault.
        if (!entry) return fail(fmt::format(texts::kStateNotManaged, in.key, cmd.name));
        inputs.put(in.key, std::move(*entry));
        continue;
      }
      // Body and headers are moved out of the call, so a row can take them once. The JSON
      // arguments are left alone and can still be read by later inputs.
      case CommandInput::Source::RawCall:
        inputs.put(in.key,
                   RawCall{std::move(call.body), std::move(call.headers), call.bytes_payload});
        continue;
      case CommandInput::Source::Value:
        break;
    }
    // A bytes payload has no named members, so any Value input fails here, even an optional one;
    // rows that accept bytes must read them through RawCall.
    if (payload.bytes())
      return fail(invalid_args(in, cmd, fmt::format(texts::kBytesPayload, cmd.name, in.key)));
    const json::Json* v = payload.member(in.key);
    bool null_is_value = in.type == ValueType::Json || in.type == ValueType::JsonText;
    if (!v) {
      if (in.optional) {
        inputs.put(in.key, none_of(in));
        continue;
      }
      return fail(invalid_args(in, cmd, fmt::format(texts::kMissingKey, cmd.name, in.key)));
    }
    // Comes before the null-as-value case, so an optional Json input given null counts as none,
    // the same as an absent key.
    if (v->is_null() && in.optional) {
      inputs.put(in.key, none_of(in));
      continue;
    }
    // For a required Json or JsonText input null is a proper value, kept as JSON null or as the
    // text "null". A list is left out, so null in its place is refused by read_list as not a
    // sequence.
    if (v->is_null() && null_is_value && !in.list) {
      inputs.put(in.key, in.type == ValueType::Json ? std::any(json::Json())
                                                    : std::any(std::string("null")));
      continue;
    }
    // A placeholder that every branch below replaces or returns past.
    Result<std::any> got = fail(std::string());
    if (in.type == ValueType::Record) {
      got = table.read_record(in.type_name, *v, in.list);
    } else if (in.type == ValueType::Choice) {
      auto c = table.read_choice(in.type_name, *v);
      got = c ? Result<std::any>(std::any(std::move(c).value()))
              : Result<std::any>(fail(std::move(c).error()));
    } else if (in.type == ValueType::Channel) {
      auto text = read_text(*v);
      if (!text) return fail(invalid_args(in, cmd, text.error()));
      const auto& s = std::any_cast<const std::string&>(*text);
      auto id = channel_id(s);
      // Text of the wrong form gets the channel's own message, while a value that is not a string
      // at all is reported as invalid arguments.
      if (!id) return fail(fmt::format(texts::kInvalidChannel, s, texts::kChannelPrefix));
      std::shared_ptr<ChannelSender> sender;
      if (ShellHost* shell = app.shell()) sender = shell->channel(*id);
      // The body gets a sender in every case and needs no null check; with no shell or no such
      // channel, send just returns false.
      if (!sender) sender = std::make_shared<ClosedChannel>();
      got = std::any(std::move(sender));
    } else if (in.list) {
      got = read_list(in.type, *v);
    } else {
      got = read_plain(in.type, *v);
    }
    if (!got) return fail(invalid_args(in, cmd, got.error()));
    inputs.put(in.key,
               in.optional ? make_optional(in, std::move(got).value()) : std::move(got).value());
  }
  return inputs;
}

// Gathers the inputs and runs the body; every outcome answers the call.
void run_command(AppHandle& app, const CommandTable& table, const CommandRow& cmd, const Body& body,
                 Call& call, const Reply& reply) {
  // Catches whatever gathering or the body throws on this thread, including a failed std::any
  // cast, and turns it into an answer. Work that the body hands to another thread is outside this
  // try.
  try {
    auto inputs = gather(app, table, cmd, call);
    if (!inputs) {
      reply.fail(inputs.error());
      return;
    }
    Invocation inv{app, cmd, std::move(inputs).value(), reply};
    body(inv);
  } catch (...) {
    reply.fail(fmt::format(texts::kCommandDidNotComplete, cmd.name));
  }
}

// Accepts only the main frame, and then either an origin that begins with the additionally allowed
// page or one whose scheme is the allowed one.
bool accepted_caller(const Call& call, const DispatcherOptions& options) {
  if (!call.main_frame) return false;
  // The empty check matters: every string starts with the empty string, so without it an unset
  // option would admit every origin.
  if (!options.also_allowed_page.empty() && call.origin.starts_with(options.also_allowed_page))
    return true;
  auto colon = call.origin.find(':');
  if (colon == std::string::npos) return false;
  std::string_view scheme(call.origin.data(), colon);
  // Equal lengths keep the index into allowed_scheme within bounds and rule out a mere prefix
  // match.
  if (scheme.size() != options.allowed_scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = scheme[i];
    // Only the origin's letters are lowered, so allowed_scheme has to be given in lower case:
    // "App:" matches "app", but an option of "App" would match nothing.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != options.allowed_scheme[i]) return false;
  }
  return true;
}

}  // namespace

Dispatcher::Dispatcher(AppHandle& app, const CommandTable& table, DispatcherOptions options)
    : app_(app), table_(table), options_(std::move(options)) {}

// Returns false when no body was found for the call, and true once it was run or posted; true says
// nothing of success, which travels through the reply alone.
bool Dispatcher::dispatch(Call call, Responder respond) {
  Reply reply(call.command, std::move(respond));
  // A refused caller is treated like an unknown command and gets the same text, so the answer does
  // not reveal whether the command exists.
  const CommandRow* cmd = accepted_caller(call, options_) ? table_.find(call.command) : nullptr;
  const Body* body = cmd ? table_.body(cmd->name) : nullptr;
  if (!body) {
    reply.fail(fmt::format(texts::kCommandNotFound, call.command));
    return false;
  }
  // Window rows finish on the calling thread before dispatch returns. Other rows run later and
  // hold references to the app and the table plus pointers to the row and body, so both objects
  // must outlive the posted tasks and the table must not change after start-up. The lambda is
  // mutable because gathering moves parts out of the call.
  if (cmd->runs == Runs::Window) {
    run_command(app_, table_, *cmd, *body, call, reply);
    return true;
  }
  // The task owns the call; if the pool is stopped the task is dropped and the reply answers.
  app_.tasks().post([&app = app_, &table = table_, cmd, body, call = std::move(call),
                     reply]() mutable { run_command(app, table, *cmd, *body, call, reply); });
  return true;
}

}  // namespace till::app

// Reply and the answer builders: writing results and failures as JSON text.
#include <fmt/format.h>

#include <atomic>
#include <exception>

#include "app/command_table.h"
#include "app/texts.h"

namespace till::app {

namespace {

// The writers cannot fail for held values; a throwing writer still answers the call, with its
// message as the failure.
template <class F>
Answer written(F write) {
  try {
    return Answer{true, write()};
  } catch (const std::exception& e) {
    return Answer{false, json::quote(e.what())};
  }
}

}  // namespace

Answer answer_value(const json::OrderedJson& value) {
  return written([&] { return json::write_record(value); });
}
Answer answer_json(const json::Json& value) {
  return written([&] { return json::write_canonical(value); });
}
Answer answer_null() { return Answer{true, "null"}; }
Answer answer_failure(std::string_view text) { return Answer{false, json::quote(text)}; }
Answer answer_app_error(std::string_view kind, std::string_view message) {
  json::OrderedJson e = json::OrderedJson::object();
  e["kind"] = std::string(kind);
  e["message"] = std::string(message);
  Answer a = written([&] { return json::write_record(e); });
  a.ok = false;
  return a;
}

struct Reply::State {
  std::string command;
  Responder respond;
  std::atomic<bool> answered{false};

  void answer(Answer a) {
    if (answered.exchange(true)) return;
    try {
      respond(std::move(a));
    } catch (...) {
      // The shell's responder must not throw; a throwing one cannot be answered twice either.
    }
  }
  ~State() {
    if (!answered.load())
      answer(answer_failure(fmt::format(texts::kCommandDidNotComplete, command)));
  }
};

Reply::Reply(std::string command, Responder respond) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->respond = std::move(respond);
}

void Reply::answer(Answer answer) const { state_->answer(std::move(answer)); }
void Reply::ok_json(std::string json) const { answer(Answer{true, std::move(json)}); }
void Reply::ok(const json::OrderedJson& value) const {
  if (answered()) return;
  answer(answer_value(value));
}
void Reply::ok(const json::Json& value) const {
  if (answered()) return;
  answer(answer_json(value));
}
void Reply::ok_null() const { answer(answer_null()); }
void Reply::fail(std::string_view text) const { answer(answer_failure(text)); }
void Reply::fail_app_error(std::string_view kind, std::string_view message) const {
  answer(answer_app_error(kind, message));
}
bool Reply::answered() const { return state_->answered.load(); }
const std::string& Reply::command() const { return state_->command; }

}  // namespace till::app

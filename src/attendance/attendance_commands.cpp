/*
 * Turns the key store's results into JSON answers: a store failure travels on as its text, while
 * having no key is an ordinary null and not a failure.
 */
#include "attendance/attendance_commands.h"

namespace till::attendance_commands {

Answer attendance_code(attendance::AttendanceStore& store, std::uint64_t step) {
  auto key = attendance::load_attendance_key(store);
  if (!key) return fail(std::move(key).error());
  if (!*key) return json::OrderedJson(nullptr);
  auto code = attendance::attendance_code_for_step(**key, step);
  // A loaded key has already passed the hexadecimal check, so this covers only a key that got into
  // the cache by a direct save.
  if (!code) return json::OrderedJson(nullptr);
  return json::OrderedJson(*code);
}

Answer attendance_secret_info(attendance::AttendanceStore& store) {
  auto key = attendance::load_attendance_key(store);
  if (!key) return fail(std::move(key).error());
  if (!*key) return json::OrderedJson(nullptr);
  json::OrderedJson info = json::OrderedJson::object();
  info["publicId"] = (*key)->p;
  info["version"] = (*key)->v;
  return info;
}

Answer attendance_secret_clear(attendance::AttendanceStore& store) {
  auto r = attendance::clear_attendance_key(store);
  if (!r) return fail(std::move(r).error());
  return json::OrderedJson(nullptr);
}

}  // namespace till::attendance_commands

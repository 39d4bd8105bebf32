/*
 * Validates the payments sent with an order and builds the stored entry for an accepted one.
 * Refusals come back as values, with nullopt meaning accepted, and the first failing check decides
 * the answer. payment_entry reads its part without checking it again, so a part must pass
 * check_payment_part first.
 */
#include "payment_rules.h"

#include <set>

namespace till::fake_cloud {

using Json = nlohmann::json;

namespace {

// A fractional JSON number such as 5.0 yields nullopt, as do strings and null, so amounts are
// never rounded.
std::optional<std::int64_t> whole_amount(const Json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::optional<Refusal> check_payment_part(const Json& part) {
  static const std::set<std::string> methods = {"cash", "card", "transfer", "kaspi_qr", "halyk_qr"};
  if (!part.is_object()) return Refusal{422, "validation_failed", "Неверная оплата"};
  Json method = part.value("method", Json());
  if (!method.is_string() || methods.count(method.get<std::string>()) == 0) {
    return Refusal{422, "validation_failed", "Неизвестный способ оплаты"};
  }
  auto amount = whole_amount(part.value("amount", Json()));
  if (!amount || *amount < 1) return Refusal{422, "validation_failed", "Сумма оплаты должна быть не меньше 1"};
  // An absent received and an explicit null are treated alike: nothing more to check.
  Json received = part.value("received", Json());
  if (received.is_null()) return std::nullopt;
  if (method != "cash") {
    return Refusal{422, "validation_failed", "Полученная сумма указывается только для наличных"};
  }
  auto r = whole_amount(received);
  // Equal sums pass, giving zero change.
  if (!r || *r < *amount) return Refusal{422, "validation_failed", "Получено меньше суммы оплаты"};
  return std::nullopt;
}

std::optional<Refusal> check_creation_payments(const Json& payments, std::int64_t total) {
  if (!payments.is_array() || payments.empty() || payments.size() > 5) {
    return Refusal{422, "validation_failed", "От 1 до 5 оплат"};
  }
  std::int64_t sum = 0;
  for (const Json& p : payments) {
    // This must come before the sum, since indexing a const object by a missing key is undefined.
    if (auto refused = check_payment_part(p)) return refused;
    sum += p["amount"].get<std::int64_t>();
  }
  // Less than the total is accepted: for 1000, parts of 600 and 300 pass, while 600 and 500 are
  // refused.
  if (sum > total) return Refusal{422, "payment_total_mismatch", "Сумма больше остатка"};
  return std::nullopt;
}

Json payment_entry(const Json& part, const std::string& id, const std::string& staff_name,
                   const std::string& at) {
  std::int64_t amount = part["amount"].get<std::int64_t>();
  bool cash = part["method"] == "cash";
  // Cash without received counts as exact: 700 gives change 0, and 700 with received 1000 gives
  // change 300.
  std::int64_t received = cash ? part.value("received", amount) : 0;
  return {{"id", id},
          {"kind", "payment"},
          {"method", part["method"]},
          {"amount", amount},
          {"received", cash ? Json(received) : Json()},
          {"change", cash ? Json(received - amount) : Json()},
          {"refundOf", nullptr},
          {"reason", nullptr},
          {"staffName", staff_name},
          {"deviceId", nullptr},
          {"createdAt", at},
          {"fiscal", {{"status", "none"}, {"ref", nullptr}}}};
}

bool holds_grant(const StaffMember& member, const std::string& permission,
                 const std::string& location_id) {
  // The contains check guards the const lookup below, which needs the key to exist.
  if (!member.grants.is_object() || !member.grants.contains(permission)) return false;
  const Json& g = member.grants[permission];
  if (g == "all") return true;
  if (!g.is_array()) return false;
  for (const Json& l : g) {
    if (l == location_id) return true;
  }
  return false;
}

}  // namespace till::fake_cloud

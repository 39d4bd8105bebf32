// The fake cloud's money rules for order routes: the checks of a payment part (alone or inside an
// order's creation), the payment entries it makes, and whether a staff member holds a grant at a
// location. Used by OrderModel under its lock; pure functions.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "staff_model.h"

namespace till::fake_cloud {

struct Refusal {
  int status = 422;
  std::string code;
  std::string message;
};

// A payment part {method, amount, received (cash only)}: nullopt when acceptable.
std::optional<Refusal> check_payment_part(const nlohmann::json& part);
// The payments of an order's creation: 1 to 5 parts, each acceptable, together not above `total`.
std::optional<Refusal> check_creation_payments(const nlohmann::json& payments, std::int64_t total);

// A payment entry of the order view for an accepted part; change = received - amount for cash.
nlohmann::json payment_entry(const nlohmann::json& part, const std::string& id,
                             const std::string& staff_name, const std::string& at);

// "all", or a list holding the location.
bool holds_grant(const StaffMember& member, const std::string& permission,
                 const std::string& location_id);

}  // namespace till::fake_cloud

#include "reducer/kitchen.h"

#include "reducer/texts.h"

namespace till::reducer {

using json::Json;

KitchenTexts make_kitchen_not_printed_notice(bool kazakh) {
  if (kazakh) return {texts::kPrintedHereKk, texts::kNotPrintedKk};
  return {texts::kPrintedHereRu, texts::kNotPrintedRu};
}

Json kitchen_print_record(bool printed, const std::string& updated_at,
                          const std::string& printed_by) {
  Json record = Json::object();
  record["status"] = printed ? "printed" : "pending";
  record["reason"] = nullptr;
  record["message"] = nullptr;
  record["printedBy"] = printed ? Json(printed_by) : Json(nullptr);
  record["updatedAt"] = printed ? Json(updated_at) : Json(nullptr);
  return record;
}

}  // namespace till::reducer

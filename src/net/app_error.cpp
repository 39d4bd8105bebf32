/*
 * Joins the JSON by hand, quoting both values, so kind precedes message.
 */
#include "net/app_error.h"

#include "net/json_io.h"

namespace till::net {

std::string app_error_to_json(const AppError& error) {
  return "{\"kind\":" + quote_json(error.kind) + ",\"message\":" + quote_json(error.message) + "}";
}

}  // namespace till::net

/*
 * Teaches the command table to read a JSON value as a Submit.
 */
#include "ops/ops_commands.h"

namespace till::ops {

void register_ops_records(app::CommandTable& table) {
  table.record_type<Submit>("Submit", [](const json::Json& v) { return read_submit(v); });
}

}  // namespace till::ops

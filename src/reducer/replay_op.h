// ReplayOp: what the order reducer takes of one operation (kind, payload, display hints, client
// time), read from an outbox row's JSON form or from an operation envelope. A plain value; any
// thread may build and read it.
#pragma once

#include <cstdint>
#include <string>

#include "json/json.h"

namespace till::reducer {

struct ReplayOp {
  std::string kind;              // the empty text when the row has none
  json::Json payload;            // JSON null when absent
  json::Json display;            // JSON null when absent
  std::int64_t client_time = 0;  // milliseconds since the Unix epoch
};

// Reads a ReplayOp from an outbox row in its JSON form or from an envelope: `kind` when it is a
// string (else ""), `payload` and `display` (null when absent), `clientTime` when it is an integer
// in the signed 64-bit range (else 0; a floating number also gives 0). Never fails.
ReplayOp replay_op_from_row(const json::Json& row);

}  // namespace till::reducer

// ReplayOp: what the order reducer takes of one operation (kind, payload, display hints, client
// time), read from an outbox row's JSON form or from an operation envelope. A plain value; any
// thread may build and read it. ReplayOpRef is the same operation borrowed in place, so that a
// replay reads the operations where they lie instead of copying them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// An operation borrowed from JSON held elsewhere (an outbox row, an envelope or a ReplayOp), which
// must outlive it. Every step takes this form; a ReplayOp converts to it in place.
struct ReplayOpRef {
  std::string_view kind;
  const json::Json& payload;
  const json::Json& display;
  std::int64_t client_time = 0;

  ReplayOpRef(std::string_view kind_, const json::Json& payload_, const json::Json& display_,
              std::int64_t client_time_)
      : kind(kind_), payload(payload_), display(display_), client_time(client_time_) {}
  // NOLINTNEXTLINE(google-explicit-constructor): a ReplayOp is usable wherever a step takes one.
  ReplayOpRef(const ReplayOp& op)
      : kind(op.kind), payload(op.payload), display(op.display), client_time(op.client_time) {}
};

// replay_op_from_row without copies: the same fields, read in place from the row.
ReplayOpRef replay_op_ref_from_row(const json::Json& row);

}  // namespace till::reducer

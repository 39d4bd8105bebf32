/*
 * Holds the SQL text that builds the local database step by step and hands it out in version
 * order. migrate_local_db starts at the step after the file's stored version and works upward, so
 * a file at 3 gets kVersion4 and then kVersion5. Later scripts alter tables made by earlier ones,
 * which makes the order binding. A file that has committed a script does not run it again, so a
 * schema change belongs in a new script at the end, with kSchemaVersion raised alongside.
 */
#include "localdb/schema.h"

namespace till::localdb {

namespace {

// AUTOINCREMENT keeps outbox.seq rising: a number is not reused even after its row is deleted, so
// seq can stand for queue order. The CHECK on state is part of the table, so a new state word
// needs a migration as well as code.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE meta (
  key TEXT PRIMARY KEY,
  value TEXT
);
CREATE TABLE ref_cache (
  kind TEXT PRIMARY KEY,
  fetched_at INTEGER NOT NULL,
  payload TEXT NOT NULL
);
CREATE TABLE orders_mirror (
  id TEXT PRIMARY KEY,
  location_id TEXT NOT NULL,
  number INTEGER NOT NULL,
  kind TEXT NOT NULL,
  table_id TEXT,
  status TEXT NOT NULL,
  closed INTEGER NOT NULL DEFAULT 0,
  server_snapshot TEXT,
  server_revision INTEGER,
  view TEXT NOT NULL,
  pending_ops INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);
CREATE INDEX orders_mirror_location ON orders_mirror (location_id, closed);
CREATE TABLE outbox (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  op_id TEXT NOT NULL UNIQUE,
  idempotency_key TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL,
  v INTEGER NOT NULL,
  entity_keys TEXT NOT NULL,
  payload TEXT NOT NULL,
  actor_membership_id TEXT NOT NULL,
  actor_proof TEXT NOT NULL,
  approver_membership_id TEXT,
  approver_proof TEXT,
  client_time INTEGER NOT NULL,
  server_time_estimate INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending'
    CHECK (state IN ('pending', 'sending', 'done', 'issues', 'rejected', 'blocked', 'dismissed')),
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  result TEXT,
  created_at INTEGER NOT NULL,
  done_at INTEGER
);
CREATE INDEX outbox_state ON outbox (state, seq);
CREATE TABLE print_journal (
  key TEXT PRIMARY KEY,
  order_id TEXT,
  printed_at INTEGER NOT NULL,
  printers TEXT NOT NULL,
  ok INTEGER NOT NULL
);
CREATE TABLE staff_offline (
  membership_id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  grants TEXT NOT NULL,
  pass_id TEXT NOT NULL,
  sealed_secret BLOB NOT NULL,
  salt BLOB NOT NULL,
  kdf_params TEXT NOT NULL,
  pin_version INTEGER,
  issued_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  failed_attempts INTEGER NOT NULL DEFAULT 0,
  locked_until INTEGER,
  last_online_login_at INTEGER
);
CREATE TABLE device_login_failures (
  at INTEGER NOT NULL
);
CREATE INDEX device_login_failures_at ON device_login_failures (at);
CREATE TABLE local_counters (
  business_day TEXT PRIMARY KEY,
  last_n INTEGER NOT NULL
);
CREATE TABLE table_drafts (
  table_id TEXT PRIMARY KEY,
  lines TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE sync_issues (
  op_id TEXT NOT NULL,
  code TEXT NOT NULL,
  message TEXT NOT NULL,
  details TEXT,
  seen_at INTEGER
);
CREATE INDEX sync_issues_op ON sync_issues (op_id);
)sql";

// Rows already stored get NULL in both columns; SQLite refuses an added NOT NULL column that has
// no default.
constexpr const char* kVersion2 = R"sql(
ALTER TABLE staff_offline ADD COLUMN device_id TEXT;
ALTER TABLE staff_offline ADD COLUMN key_check BLOB;
)sql";

// The order_id and shift_id columns must exist before the indexes that name them. Rows queued
// earlier read NULL in the new columns.
constexpr const char* kVersion3 = R"sql(
ALTER TABLE outbox ADD COLUMN actor_pass_id TEXT;
ALTER TABLE outbox ADD COLUMN approver_pass_id TEXT;
ALTER TABLE outbox ADD COLUMN order_id TEXT;
ALTER TABLE outbox ADD COLUMN shift_id TEXT;
CREATE INDEX outbox_order ON outbox (order_id, seq);
CREATE INDEX outbox_shift ON outbox (shift_id, seq);
ALTER TABLE outbox ADD COLUMN display TEXT;
ALTER TABLE sync_issues ADD COLUMN created_at INTEGER;
)sql";

// Neither index is unique, so several rows may share a ticket_key.
constexpr const char* kVersion4 = R"sql(
CREATE TABLE print_queue (
  id TEXT PRIMARY KEY,
  source TEXT NOT NULL,
  claim_id TEXT,
  lease_until INTEGER,
  ticket_key TEXT NOT NULL,
  kind TEXT NOT NULL,
  order_id TEXT NOT NULL,
  number INTEGER,
  station_name TEXT,
  ticket TEXT NOT NULL,
  state TEXT NOT NULL,
  reprint INTEGER NOT NULL DEFAULT 0,
  results TEXT,
  error TEXT,
  created_at INTEGER NOT NULL,
  claimed_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX print_queue_state ON print_queue (state, updated_at);
CREATE INDEX print_queue_key ON print_queue (ticket_key);
)sql";

// The composite key admits number 7 on two business days, but once within one day.
constexpr const char* kVersion5 = R"sql(
ALTER TABLE outbox ADD COLUMN check_mode INTEGER;
CREATE TABLE number_blocks (
  business_day TEXT NOT NULL,
  number INTEGER NOT NULL,
  block_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (business_day, number)
);
)sql";

}  // namespace

// The length must match kSchemaVersion: the migration loop reads scripts[k - 1] up to that
// version, so a raised version without a script would index past the end.
const std::array<const char*, 5>& migration_scripts() {
  static const std::array<const char*, 5> scripts = {kVersion1, kVersion2, kVersion3, kVersion4,
                                                     kVersion5};
  return scripts;
}

}  // namespace till::localdb

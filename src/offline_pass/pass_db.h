// The offline pass store's view of the shared database connection: `SharedDb` is the local
// store's one connection to till.sqlite, locked for the whole of each pass-store operation. The
// bodies of the pass store work on the raw connection of a held lock (lock->conn().raw()); their
// statements bypass the guarded runner, whose authorizer keeps everybody else away from the pass
// tables. Any thread may lock it; blocking-pool threads are the intended users.
#pragma once

#include "localdb/shared_db.h"

namespace till::offline_pass {

using SharedDb = localdb::SharedDb;

}  // namespace till::offline_pass

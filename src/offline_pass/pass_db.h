// The offline pass store's view of the shared database connection: `SharedDb` is the one
// connection to till.sqlite, locked for the whole of each pass-store operation. The bodies of the
// pass store work on the raw connection of a held lock. Any thread may lock it; blocking-pool
// threads are the intended users.
#pragma once

#include <sqlite3.h>

#include <memory>

#include "core/poisonable_mutex.h"
#include "core/result.h"

namespace till::offline_pass {

// Until the local store's connection is available to this module, a connection of the same
// shape: lock() answers the connection to the holder, or the poisoned-lock text.
class InterimSharedDb {
 public:
  explicit InterimSharedDb(sqlite3* db) : db_(db) {}
  ~InterimSharedDb() { sqlite3_close(db_); }
  InterimSharedDb(const InterimSharedDb&) = delete;
  InterimSharedDb& operator=(const InterimSharedDb&) = delete;

  class Connection {
   public:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* raw() const { return db_; }

   private:
    sqlite3* db_;
  };

  class Lock {
   public:
    Connection& conn() { return *conn_; }

   private:
    friend class InterimSharedDb;
    Lock(PoisonableMutex::Guard g, Connection* c) : guard_(std::move(g)), conn_(c) {}
    PoisonableMutex::Guard guard_;
    Connection* conn_;
  };

  Result<Lock> lock() {
    auto g = mu_.lock();
    if (!g) return fail(g.error());
    return Lock(std::move(g).value(), &conn_);
  }
  void poison() { mu_.poison(); }

 private:
  sqlite3* db_;
  Connection conn_{db_};
  PoisonableMutex mu_;
};

using SharedDb = InterimSharedDb;

}  // namespace till::offline_pass

// A real till.sqlite file in a fresh temporary folder, opened and migrated by the local store, for
// tests of the pass store and its users; removed with the folder. Tests only; one thread.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "localdb/shared_db.h"
#include "offline_pass/pass_db.h"

namespace till::offline_pass::testing {

class PassTestDb {
 public:
  PassTestDb() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "till-pass-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("no temporary folder");
    dir_ = tmpl;
    // The real till.sqlite: opened and migrated as the program does it.
    auto db = localdb::open_local_db(dir_ / "till.sqlite");
    if (!db) throw std::runtime_error(db.error());
    db_ = std::move(db).value();
  }
  ~PassTestDb() {
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PassTestDb(const PassTestDb&) = delete;
  PassTestDb& operator=(const PassTestDb&) = delete;

  SharedDb& shared() { return *db_; }
  std::shared_ptr<SharedDb> shared_ptr() { return db_; }
  const std::filesystem::path& dir() const { return dir_; }

  // The raw connection for direct checks and tampering; only while nobody else holds the lock.
  sqlite3* raw() {
    auto lock = db_->lock();
    return lock ? lock->conn().raw() : nullptr;
  }
  // Runs SQL directly (test set-up and tampering).
  void exec(const std::string& text) {
    char* msg = nullptr;
    if (sqlite3_exec(raw(), text.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string m = msg ? msg : "?";
      sqlite3_free(msg);
      throw std::runtime_error(m);
    }
  }
  // The first column of the first row as an integer (0 when NULL or no row).
  long long scalar(const std::string& text) {
    sqlite3_stmt* st = nullptr;
    long long v = 0;
    if (sqlite3_prepare_v2(raw(), text.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      v = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    return v;
  }
  bool is_null(const std::string& text) {
    sqlite3_stmt* st = nullptr;
    bool n = true;
    if (sqlite3_prepare_v2(raw(), text.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_type(st, 0) == SQLITE_NULL;
    }
    sqlite3_finalize(st);
    return n;
  }
  std::string blob(const std::string& text) {
    sqlite3_stmt* st = nullptr;
    std::string v;
    if (sqlite3_prepare_v2(raw(), text.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(st, 0));
      v.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
    }
    sqlite3_finalize(st);
    return v;
  }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<SharedDb> db_;
};

}  // namespace till::offline_pass::testing

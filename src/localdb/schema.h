// The schema of till.sqlite as numbered migrations: migration k brings a file from user_version
// k-1 to k. Pure data; any thread.
#pragma once

#include <array>

namespace till::localdb {

// The script of each migration, index 0 for version 1. Each runs as one batch inside its own
// transaction.
const std::array<const char*, 5>& migration_scripts();

}  // namespace till::localdb

/*
 * Renames data folders from the former application identifier to the current one, base by base,
 * and reports the results as notes instead of stopping at a failure. It has to run before anything
 * puts files into the current folder, because a current folder with content blocks the move.
 * Nothing is logged while moving; the caller passes the notes to write_migration_notes afterwards.
 */
#include "settings/legacy_move.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "applog/applog.h"
#include "applog/private_folder.h"
#include "settings/folders.h"

namespace till {
namespace {

namespace fs = std::filesystem;

LegacyMoveOutcome failed(std::string text) { return {LegacyMoveKind::Failed, std::move(text)}; }

}  // namespace

LegacyMoveOutcome move_legacy_folder(const fs::path& former, const fs::path& current) {
  std::error_code ec;
  if (!fs::is_directory(former, ec)) return {};
  // symlink_status does not follow links, so a dangling link under the current name also counts as
  // existing.
  if (fs::exists(fs::symlink_status(current, ec))) {
    fs::directory_iterator it(current, ec);
    // An error here means a plain file or an unreadable folder; either way the name is taken and
    // both sides stay untouched.
    if (ec || it != fs::directory_iterator()) return {LegacyMoveKind::BothExist, {}};
    // This removes a folder only while it is empty, so a file that appears after the check makes
    // it fail instead of being lost.
    if (!fs::remove(current, ec) || ec) {
      return failed(fmt::format("{}: {}", current.string(), ec.message()));
    }
  }
  const fs::path parent = current.parent_path();
  if (auto err = create_private_folders(parent)) {
    return failed(fmt::format("{}: {}", parent.string(), err.message()));
  }
  // A rename does not copy: between two file systems it fails and the former folder stays
  // complete.
  fs::rename(former, current, ec);
  if (ec) {
    return failed(fmt::format("{} \u2192 {}: {}", former.string(), current.string(), ec.message()));
  }
  return {LegacyMoveKind::Moved, {}};
}

std::vector<MigrationNote> move_legacy_data_folders(std::string_view identifier,
                                                    const std::vector<fs::path>& bases) {
  std::vector<MigrationNote> notes;
  if (identifier == kFormerAppIdentifier) return notes;
  std::vector<fs::path> seen;
  for (const auto& base : bases) {
    // Paths are compared as written. Without this check, a base where both folders exist or the
    // move fails would be reported twice.
    if (std::find(seen.begin(), seen.end(), base) != seen.end()) continue;
    seen.push_back(base);
    auto outcome = move_legacy_folder(base / kFormerAppIdentifier, base / identifier);
    switch (outcome.kind) {
      case LegacyMoveKind::NothingToMove:
        break;
      case LegacyMoveKind::Moved:
        notes.push_back(
            {LogLevel::Info, fmt::format("moved {} \u2192 {} in {}", kFormerAppIdentifier,
                                         identifier, base.string())});
        break;
      case LegacyMoveKind::BothExist:
        notes.push_back(
            {LogLevel::Warn, fmt::format("{} has both {} and {}; the old folder is left as it is",
                                         base.string(), kFormerAppIdentifier, identifier)});
        break;
      case LegacyMoveKind::Failed:
        notes.push_back({LogLevel::Error, "the data was not moved: " + outcome.failure});
        break;
    }
  }
  return notes;
}

std::vector<MigrationNote> move_legacy_data_folders(std::string_view identifier) {
  std::vector<fs::path> bases;
  // A base that cannot be resolved is left out without a note.
  if (auto data = xdg_data_base()) {
    bases.push_back(*data);  // the shell's configuration base
    bases.push_back(*data);  // and its data base: the same folder here
  }
  if (auto cache = xdg_cache_base()) bases.push_back(*cache);
  return move_legacy_data_folders(identifier, bases);
}

void write_migration_notes(const std::vector<MigrationNote>& notes) {
  for (const auto& note : notes) write_log(note.level, "migrate", note.text);
}

}  // namespace till

// Moving the data folders of earlier versions (identifier "kz.plenix.desktop") to the current
// identifier at start-up, before the log is started. Never merges and never deletes data: when
// the current folder holds anything, the former one is left alone. The notes it answers are
// written to the log with source "migrate" once the log is started. Called once, on the main
// thread, by the start-up.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "applog/log_text.h"

namespace till {

struct MigrationNote {
  LogLevel level = LogLevel::Info;
  std::string text;
  bool operator==(const MigrationNote&) const = default;
};

enum class LegacyMoveKind { NothingToMove, Moved, BothExist, Failed };

struct LegacyMoveOutcome {
  LegacyMoveKind kind = LegacyMoveKind::NothingToMove;
  std::string failure;  // only for Failed
};

// Moves former to current when former is a folder and current is missing or an empty folder.
LegacyMoveOutcome move_legacy_folder(const std::filesystem::path& former,
                                     const std::filesystem::path& current);

// Runs move_legacy_folder for each base (duplicates skipped) with the former and the given
// identifier, and answers the notes in the order they arose.
std::vector<MigrationNote> move_legacy_data_folders(
    std::string_view identifier, const std::vector<std::filesystem::path>& bases);

// The same over the XDG data base (the settings and data base, asked twice as the shell does)
// and the XDG cache base; a base that cannot be resolved is skipped.
std::vector<MigrationNote> move_legacy_data_folders(std::string_view identifier);

// Writes each note at its level with source "migrate" (nothing while the log is not started).
void write_migration_notes(const std::vector<MigrationNote>& notes);

}  // namespace till

// The bodies of the three attendance commands: units of blocking work over AttendanceStore (run
// them on the blocking pool; their not-completed texts are below). They do not need the local
// database. No answer carries the secret.
#pragma once

#include <cstdint>

#include "attendance/attendance.h"
#include "offline_pass/command_unit.h"
#include "offline_pass/texts.h"

namespace till::attendance_commands {

using pass_commands::Answer;

inline constexpr const char* kAttendanceCodeNotCompleted = pass_texts::kCodeNotCompleted;
inline constexpr const char* kAttendanceSecretInfoNotCompleted = pass_texts::kInfoNotCompleted;
inline constexpr const char* kAttendanceSecretClearNotCompleted =
    pass_texts::kAttendanceClearNotCompleted;

// The code text for the step, or null without a usable key.
Answer attendance_code(attendance::AttendanceStore& store, std::uint64_t step);
// {"publicId", "version"} of the held key, or null.
Answer attendance_secret_info(attendance::AttendanceStore& store);
// null.
Answer attendance_secret_clear(attendance::AttendanceStore& store);

}  // namespace till::attendance_commands

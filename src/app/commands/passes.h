// The bodies of the pass and attendance commands once their inputs are read: each answers the
// command's JSON or a failure text, and the secret of an opened pass or of the attendance key is
// never part of an answer. The pass-store bodies (pass_seal, pass_open, pass_list, pass_forget,
// pass_clear, pass_apply_roster) and the attendance bodies are units of the blocking pool;
// passes.cpp wires them behind the check that the local database opened (pass store only).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "attendance/attendance.h"
#include "core/result.h"
#include "json/json.h"
#include "offline_pass/pass_db.h"
#include "offline_pass/pass_pepper.h"
#include "offline_pass/pass_store.h"
#include "pass_keys/pass_keys.h"

namespace till::app {

// A body's answer: the JSON the page receives, or a failure text.
using JsonAnswer = Result<json::OrderedJson>;

// null once sealed. The options' clock is read by the store after it takes the lock.
JsonAnswer pass_seal(offline_pass::SharedDb& db, pass_keys::PassKeys& keys,
                     offline_pass::PassPepper& pepper, const offline_pass::SealInput& input,
                     std::string_view pin, std::string_view handle);
// The check's record; an Ok check carries the new handle in place of the secret.
JsonAnswer pass_open(offline_pass::SharedDb& db, pass_keys::PassKeys& keys,
                     offline_pass::PassPepper& pepper, std::string_view membership_id,
                     std::string_view pin, std::string_view device_id,
                     const offline_pass::PassStoreConfig& config = {});
JsonAnswer pass_list(offline_pass::SharedDb& db);
JsonAnswer pass_forget(offline_pass::SharedDb& db, std::string_view membership_id);
JsonAnswer pass_clear(offline_pass::SharedDb& db);
// The number of passes removed.
JsonAnswer pass_apply_roster(offline_pass::SharedDb& db,
                             const std::vector<offline_pass::RosterEntry>& roster);

// The code text for the step, or null without a usable key.
JsonAnswer attendance_code(attendance::AttendanceStore& store, std::uint64_t step);
// {"publicId", "version"} of the held key, or null.
JsonAnswer attendance_secret_info(attendance::AttendanceStore& store);
// null.
JsonAnswer attendance_secret_clear(attendance::AttendanceStore& store);

}  // namespace till::app

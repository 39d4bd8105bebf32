// The bodies of the eight pass commands. pass_seal, pass_open, pass_list, pass_forget, pass_clear
// and pass_apply_roster are units of blocking work (run them on the blocking pool, after the check
// that the local database opened; their not-completed texts are below); pass_sign and pass_release
// answer at once on the window's thread. Each answers the command's JSON or a failure text; the
// secret of an opened pass is never part of an answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "offline_pass/command_unit.h"
#include "offline_pass/pass_db.h"
#include "offline_pass/pass_pepper.h"
#include "offline_pass/pass_store.h"
#include "offline_pass/texts.h"
#include "pass_keys/pass_keys.h"

namespace till::pass_commands {

// Texts of a unit that ended without an outcome.
inline constexpr const char* kPassSealNotCompleted = pass_texts::kSealNotCompleted;
inline constexpr const char* kPassOpenNotCompleted = pass_texts::kOpenNotCompleted;
inline constexpr const char* kPassListNotCompleted = pass_texts::kListNotCompleted;
inline constexpr const char* kPassForgetNotCompleted = pass_texts::kForgetNotCompleted;
inline constexpr const char* kPassClearNotCompleted = pass_texts::kClearNotCompleted;
inline constexpr const char* kPassApplyRosterNotCompleted = pass_texts::kRosterNotCompleted;

// Units (blocking pool). The options' clock is read by the store after it takes the lock.
Answer pass_seal(offline_pass::SharedDb& db, pass_keys::PassKeys& keys,
                 offline_pass::PassPepper& pepper, const offline_pass::SealInput& input,
                 std::string_view pin, std::string_view handle);
Answer pass_open(offline_pass::SharedDb& db, pass_keys::PassKeys& keys,
                 offline_pass::PassPepper& pepper, std::string_view membership_id,
                 std::string_view pin, std::string_view device_id,
                 const offline_pass::PassStoreConfig& config = {});
Answer pass_list(offline_pass::SharedDb& db);
Answer pass_forget(offline_pass::SharedDb& db, std::string_view membership_id);
Answer pass_clear(offline_pass::SharedDb& db);
Answer pass_apply_roster(offline_pass::SharedDb& db,
                         const std::vector<offline_pass::RosterEntry>& roster);

// Window-thread bodies.
Result<std::string> pass_sign(pass_keys::PassKeys& keys, std::string_view handle,
                              std::string_view message);
void pass_release(pass_keys::PassKeys& keys, std::string_view handle);

}  // namespace till::pass_commands

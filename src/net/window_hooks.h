// WindowHooks: what the device and proxy commands need from neighbouring subsystems (the opened
// offline passes, the attendance key and the sync engine), handed in by the setup as plain
// functions so that this subsystem does not depend on theirs. Built once; the functions must
// accept calls from any thread. The blocking ones run on the blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"
#include "core/secret.h"
#include "net/app_error.h"

namespace till::net {

struct WindowHooks {
  // Drops every opened offline pass.
  std::function<void()> clear_pass_handles;
  // Takes the offline-pass secret out of a successful login answer; the new body or the failure.
  std::function<Result<std::string, AppError>(const std::string& body)> hold_login_pass_secret;
  // Blocking: marks the attendance key absent and deletes its entry; failure: the text.
  std::function<Status()> clear_attendance_key;
  // Blocking: keeps the attendance key of a GET /attendance/device answer; failure: the text.
  std::function<Status(const std::string& public_id, const SecretString& secret,
                       std::uint32_t version)>
      apply_attendance_key;
  // When the till has a sync engine: forgets its revoked state and wakes its push loop.
  std::function<void()> clear_revoked_and_wake_sync;
};

}  // namespace till::net

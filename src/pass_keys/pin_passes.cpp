/*
 * Joins the pepper, the sealed-pass store and PassKeys for the two PIN steps. Both functions start
 * with the pepper and give up if it cannot be read; sealing then continues under the PassKeys
 * lock, while opening runs the store's check first and installs the secret afterwards.
 */
#include "pass_keys/pin_passes.h"

#include <utility>

namespace till::pass_keys {

Status seal_pass_with_pin(offline_pass::SharedDb& db, PassKeys& keys,
                          offline_pass::PassPepper& pepper, const offline_pass::SealInput& input,
                          std::string_view pin, std::string_view handle) {
  // Fetched before seal_pass_with_handle takes the PassKeys lock, so waiting for it does not hold
  // up signing.
  auto p = pepper.get_pass_pepper_with_timeout();
  if (!p) return fail(std::move(p).error());
  return seal_pass_with_handle(keys, handle, input, pin, *p, db);
}

Result<PinOpening> open_pass_with_pin(offline_pass::SharedDb& db, PassKeys& keys,
                                      offline_pass::PassPepper& pepper,
                                      std::string_view membership_id, std::string_view pin,
                                      std::string_view device_id,
                                      const offline_pass::PassStoreConfig& config) {
  auto p = pepper.get_pass_pepper_with_timeout();
  if (!p) return fail(std::move(p).error());
  auto check =
      offline_pass::open_offline_pass_locked(db, *p, membership_id, pin, device_id, config);
  if (!check) return fail(std::move(check).error());
  PinOpening opening{std::move(check).value(), {}};
  if (opening.check.status != offline_pass::PassCheck::Status::Ok) return opening;
  // open_offline_pass_locked has released the connection by now.
  auto handle = install_pass_secret(keys, opening.check.pass_id, opening.check.secret.view());
  // install_pass_secret reads the secret through a view, so the wipe has to follow it; placed
  // before the failure check, it covers both outcomes.
  opening.check.secret.wipe();
  if (!handle) return fail(std::move(handle).error());
  opening.handle = std::move(handle).value();
  return opening;
}

}  // namespace till::pass_keys

// op_submit: signs the window's operation with the opened pass named by its handle (PassKeys,
// "keys") and writes it to the outbox of the Till's store, then kicks the native sync (with reset)
// when it runs.
#include "app/commands/ops.h"

#include <map>
#include <memory>
#include <mutex>

#include "app/commands/areas.h"
#include "app/commands/states.h"
#include "ops/store_enqueuer.h"
#include "pass_keys/pass_keys.h"
#include "sync/sync_engine.h"

namespace till::app {

namespace {

// The opened passes as op_submit's signer.
class PassKeysSigner : public ops::PassSigner {
 public:
  explicit PassKeysSigner(pass_keys::PassKeys& keys) : keys_(keys) {}
  Result<ops::PassSignature> sign_with_pass(std::string_view handle,
                                            std::string_view message) const override {
    auto signed_ = pass_keys::sign_as_pass(keys_, handle, message);
    if (!signed_) return fail(signed_.error());
    return ops::PassSignature{std::move(signed_->pass_id), std::move(signed_->signature)};
  }

 private:
  pass_keys::PassKeys& keys_;
};

// The engine as op_submit's kicker.
class EngineKicker : public ops::SyncKicker {
 public:
  explicit EngineKicker(std::shared_ptr<sync::SyncEngine> engine) : engine_(std::move(engine)) {}
  void kick_sync(bool reset_failures) override { sync::kick_sync(engine_, reset_failures); }

 private:
  std::shared_ptr<sync::SyncEngine> engine_;
};

// One signer per PassKeys state (there is one per run), kept as long as the table.
struct Signers {
  std::mutex mu;
  std::map<const pass_keys::PassKeys*, std::unique_ptr<PassKeysSigner>> by_keys;
};

}  // namespace

void register_ops_records(CommandTable& table) {
  table.record_type<ops::Submit>("Submit", [](const json::Json& v) { return ops::read_submit(v); });
}

void wire_ops_commands(CommandTable& table) {
  auto signers = std::make_shared<Signers>();
  OpSubmitAccess<Till, pass_keys::PassKeys> access;
  access.passes = [signers](pass_keys::PassKeys& keys) -> const ops::PassSigner& {
    std::lock_guard<std::mutex> l(signers->mu);
    auto& s = signers->by_keys[&keys];
    if (!s) s = std::make_unique<PassKeysSigner>(keys);
    return *s;
  };
  access.store = [](Till& till) -> std::shared_ptr<ops::OpEnqueuer> {
    if (!till.store) return nullptr;
    return std::make_shared<ops::StoreEnqueuer>(till.store);
  };
  access.sync = [](Till& till) -> std::shared_ptr<ops::SyncKicker> {
    if (!till.sync) return nullptr;
    return std::make_shared<EngineKicker>(till.sync);
  };
  wire_op_submit(table, std::move(access));
}

}  // namespace till::app

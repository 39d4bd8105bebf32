// The page's op_submit argument read into a Submit and built into the signed operation envelope.
// A built envelope has its fifteen members, a known kind, an object payload, and signing texts
// that cannot be shared by two operations.
#include "fuzz/check.h"
#include "json/json.h"
#include "ops/envelope.h"
#include "ops/submit_reader.h"

using namespace till;
using namespace till::ops;

namespace {

// Every handle holds the pass it is named after, except "closed", which holds none.
class HandleSigner : public PassSigner {
 public:
  Result<PassSignature> sign_with_pass(std::string_view handle,
                                       std::string_view message) const override {
    if (handle == "closed") return fail("closed");
    return PassSignature{std::string(handle), std::to_string(message.size())};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::parse(fuzz::as_text(data, size));
  if (!value) return 0;
  (void)read_signer_ref(*value);
  auto submit = read_submit(*value);
  if (!submit) return 0;
  // Let the signer accept the caller's pass ids as its handles' passes.
  submit->actor.handle = submit->actor.pass_id;
  if (submit->approver) submit->approver->handle = submit->approver->pass_id;
  auto envelope = build_submitted_op(*submit, HandleSigner());
  if (!envelope) return 0;
  FUZZ_CHECK(envelope->is_object() && envelope->size() == 15, "an envelope without 15 members");
  FUZZ_CHECK(is_op_kind((*envelope)["kind"].get<std::string>()), "an envelope of unknown kind");
  FUZZ_CHECK((*envelope)["payload"].is_object(), "an envelope whose payload is not an object");
  const std::string key = (*envelope)["idempotencyKey"].get<std::string>();
  FUZZ_CHECK(key.find('|') == std::string::npos, "a key that splits the signing text");
  FUZZ_CHECK(submit->op_id.find('|') == std::string::npos, "an opId that splits the signing text");
  (void)op_order_and_shift(submit->kind, submit->payload);
  return 0;
}

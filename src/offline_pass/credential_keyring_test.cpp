// The pass pepper and the attendance key through the program's credential-store layer (its
// in-memory backend): the adapter passes texts, absences and failures through as the layer words
// them.
#include "offline_pass/credential_keyring.h"

#include <gtest/gtest.h>

#include "attendance/attendance.h"
#include "offline_pass/codec.h"
#include "offline_pass/labels.h"
#include "offline_pass/pass_pepper.h"
#include "offline_pass/texts.h"
#include "platform/credentials/memory_backend.h"

namespace till::pass_keyring {
namespace {

using namespace std::chrono_literals;
using credentials::MemoryCredentialBackend;
namespace labels = pass_labels;
namespace texts = pass_texts;

// The tests keep hold of the same backend that the store under the keyring uses, so they can plant
// entries, faults or a hold behind the adapter and see what was stored. backend_ has to be
// declared before keyring_, whose initializer reads it.
class CredentialKeyringTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryCredentialBackend> backend_ = std::make_shared<MemoryCredentialBackend>();
  std::shared_ptr<CredentialKeyring> keyring_ =
      std::make_shared<CredentialKeyring>(std::make_shared<credentials::CredentialStore>(backend_));
};

TEST_F(CredentialKeyringTest, PepperIsCreatedMovedAndKept) {
  offline_pass::PassPepper pepper(keyring_, 2000ms);
  auto p = pepper.get_pass_pepper_with_timeout();
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(backend_->get(labels::kTillService, labels::kPepperEntry), pass_codec::hex_lower(*p));

  // A second, empty backend is needed here: the first now has a pepper under the till's service,
  // which would be found before any move from the former one.
  auto other = std::make_shared<MemoryCredentialBackend>();
  // 64 hex digits stand for 32 bytes, the length a pepper must have.
  const std::string hex(64, 'a');
  other->put(labels::kFormerService, labels::kPepperEntry, hex);
  offline_pass::PassPepper moved(
      std::make_shared<CredentialKeyring>(std::make_shared<credentials::CredentialStore>(other)),
      2000ms);
  auto m = moved.get_pass_pepper_with_timeout();
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(pass_codec::hex_lower(*m), hex);
  EXPECT_EQ(other->get(labels::kTillService, labels::kPepperEntry), hex);
  EXPECT_FALSE(other->get(labels::kFormerService, labels::kPepperEntry).has_value());
}

// The same failed open is worded in two ways: the pepper puts its own read prefix before the
// store-unavailable prefix, the attendance key uses the latter alone.
TEST_F(CredentialKeyringTest, FailuresKeepTheLayersWords) {
  backend_->set_fault([](MemoryCredentialBackend::Op op, auto, auto) -> std::optional<std::string> {
    if (op == MemoryCredentialBackend::Op::Open) return "Platform secure storage failure: no bus";
    return std::nullopt;
  });
  offline_pass::PassPepper pepper(keyring_, 2000ms);
  EXPECT_EQ(pepper.get_pass_pepper_with_timeout().error(),
            std::string(texts::kPepperReadFailedPrefix) + texts::kStoreUnavailablePrefix +
                "Platform secure storage failure: no bus");
  attendance::AttendanceStore store(keyring_);
  EXPECT_EQ(
      attendance::load_attendance_key(store).error(),
      std::string(texts::kStoreUnavailablePrefix) + "Platform secure storage failure: no bus");

  // The same AttendanceStore is asked again once the fault is gone, so a failure kept from the
  // first load would show up here.
  backend_->set_fault(nullptr);
  backend_->put(labels::kTillService, labels::kAttendanceEntry, "\xff\xfe");
  EXPECT_EQ(attendance::load_attendance_key(store).error(),
            std::string(texts::kAttendanceReadFailedPrefix) + "Data is not UTF-8 encoded");
}

TEST_F(CredentialKeyringTest, AHangingStoreCostsTheWaitOnly) {
  // Reads now block until released, so only the 30 ms limit can end the call.
  backend_->hold_reads();
  offline_pass::PassPepper pepper(keyring_, 30ms);
  EXPECT_EQ(pepper.get_pass_pepper_with_timeout().error(), offline_pass::pepper_timeout_text(30ms));
  // A read that outlived the timeout may still be blocked in the backend, so it is let go before
  // the test ends.
  backend_->release_reads();
}

}  // namespace
}  // namespace till::pass_keyring
